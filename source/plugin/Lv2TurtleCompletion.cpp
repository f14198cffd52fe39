#include "plugin/Lv2TurtleCompletion.h"

juce::String Lv2TurtleCompletion::unitForLabel (const juce::String& label)
{
    static const std::pair<const char*, const char*> kUnits[] = {
        { "s", "units:s" },
        { "ms", "units:ms" },
        { "%", "units:pc" },
        { "dB", "units:db" },
        { "Hz", "units:hz" },
        { "kHz", "units:khz" },
        { "st", "units:semitone12TET" },
        { "x", "units:coef" },
    };
    for (const auto& [name, unit] : kUnits)
        if (label == name)
            return unit;
    return {};
}

juce::String Lv2TurtleCompletion::addSymbolsAndUnits (const juce::String& dspTurtle,
                                                      const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    auto result = dspTurtle;
    for (const auto* parameter : parameters)
    {
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameter);
        if (withId == nullptr)
            continue;
        const auto header = "plug:" + withId->paramID + "\n\ta lv2:Parameter ;\n";
        const int at = result.indexOf (header);
        if (at < 0 || result.substring (at + header.length()).startsWith ("\tlv2:symbol"))
            continue;

        auto added = "\tlv2:symbol \"" + withId->paramID + "\" ;\n";
        if (const auto unit = unitForLabel (parameter->getLabel()); unit.isNotEmpty())
            added << "\tunits:unit " << unit << " ;\n";
        result = result.replaceSection (at + header.length(), 0, added);
    }
    return result;
}
