/*
 * Completes the Turtle text the wrapper wrote by string search and insertion, not by parsing, so
 * it depends on the wrapper's exact tabs and line breaks. The dsp text goes through
 * addSymbolsAndUnits and then addControlPorts, and the manifest through addPresetPortValues once
 * per program. Text that already holds an addition is recognised and not given it twice. An empty
 * result from addControlPorts means the port list was not as expected, and the entry point then
 * fails the step.
 */
#include "plugin/Lv2TurtleCompletion.h"

#include <array>
#include <charconv>
#include <cmath>

namespace
{
juce::String quoted (const juce::String& text)
{
    // Backslashes go first: escaping quotes first would have their new backslashes doubled again.
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// Takes a statement "\tPREDICATE\n\t\tobject ,\n ... ;\n" (the wrapper's layout) out of the text.
juce::String withoutStatement (const juce::String& text, const juce::String& predicate)
{
    const auto head = "\t" + predicate + "\n";
    const int at = text.indexOf (head);
    if (at < 0)
        return text;
    // The search starts at the predicate, so the first ";\n" found closes this statement; end + 2
    // removes that pair as well.
    const int end = text.indexOf (at, ";\n");
    return end < 0 ? text : text.replaceSection (at, end + 2 - at, {});
}

// The parameter must have an ID, because withId is used unchecked; addControlPorts skips those
// without one.
juce::String portFor (const juce::AudioProcessorParameter& parameter, int index)
{
    const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter);
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter);
    const auto start = ranged != nullptr ? ranged->getNormalisableRange().start : 0.0f;
    const auto end = ranged != nullptr ? ranged->getNormalisableRange().end : 1.0f;
    // getDefaultValue is normalised, while the minimum and maximum are in plain units, so the
    // default is converted to match them.
    const auto plainDefault =
        ranged != nullptr ? ranged->convertFrom0to1 (parameter.getDefaultValue()) : parameter.getDefaultValue();

    juce::String port;
    port << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
         << "\t\tlv2:index " << index << " ;\n"
         << "\t\tlv2:symbol " << quoted (withId->paramID) << " ;\n"
         << "\t\tlv2:name " << quoted (parameter.getName (256)) << " ;\n"
         << "\t\tlv2:default " << Lv2TurtleCompletion::number (plainDefault) << " ;\n"
         << "\t\tlv2:minimum " << Lv2TurtleCompletion::number (start) << " ;\n"
         << "\t\tlv2:maximum " << Lv2TurtleCompletion::number (end) << " ;\n";
    if (const auto unit = Lv2TurtleCompletion::unitForLabel (parameter.getLabel()); unit.isNotEmpty())
        port << "\t\tunits:unit " << unit << " ;\n";

    if (parameter.isBoolean())
        port << "\t\tlv2:portProperty lv2:toggled ;\n";
    else if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        // Integer first: the description's later steps look for "lv2:portProperty lv2:enumeration",
        // which the wrapper writes on the parameters.
        port << "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint ";
        // Each scale point's value is the choice's index, so three choices get 0, 1 and 2.
        for (int i = 0; i < choice->choices.size(); ++i)
            port << (i == 0 ? "[\n" : " , [\n") << "\t\t\trdfs:label " << quoted (choice->choices[i]) << " ;\n"
                 << "\t\t\trdf:value " << i << " ;\n\t\t]";
        port << " ;\n";
    }
    else if (ranged != nullptr && Lv2TurtleCompletion::isLogarithmic (*ranged))
        port << "\t\tlv2:portProperty pprop:logarithmic ;\n";
    return port;
}
} // namespace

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
    // The match is exact, case included; for any other label the callers write no unit.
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
        // The line break after the ID keeps "gain" from matching the entry of "gain2".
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

juce::String Lv2TurtleCompletion::number (float value)
{
    std::array<char, 32> text {};
    // Six significant digits, whatever the locale: 0.1f gives "0.1", not its longer binary
    // expansion.
    const auto written = std::to_chars (text.data(), text.data() + text.size(), value, std::chars_format::general, 6);
    juce::String result (text.data(), (size_t) (written.ptr - text.data()));
    // A bare "20000" would be a Turtle integer, so it becomes "20000.0"; "1e+06" already reads as
    // a floating-point number.
    if (!result.containsAnyOf (".eE"))
        result << ".0";
    return result;
}

bool Lv2TurtleCompletion::isLogarithmic (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    // A logarithm needs a positive start, and the negated comparisons turn away NaN too.
    if (!(range.start > 0.0f) || !(range.end > range.start))
        return false;
    const double ratio = std::log ((double) range.end / (double) range.start);
    // Only inner positions tell the curves apart, as a linear range has the same ends. From 20 to
    // 20000, the middle must be about 632.46 (20 times the root of 1000) within 0.01 %; a linear
    // range gives 10010.
    for (const double position : { 0.1, 0.25, 0.5, 0.75, 0.9 })
    {
        const double expected = (double) range.start * std::exp (ratio * position);
        if (std::abs ((double) range.convertFrom0to1 ((float) position) - expected) > 1.0e-4 * expected)
            return false;
    }
    return true;
}

juce::String Lv2TurtleCompletion::addControlPorts (const juce::String& dspTurtle,
                                                   const juce::Array<juce::AudioProcessorParameter*>& parameters,
                                                   int firstPort)
{
    const int listAt = dspTurtle.indexOf ("\tlv2:port [\n");
    const int listEnd = listAt < 0 ? -1 : dspTurtle.indexOf (listAt, "\n\t] ;\n");
    if (listEnd < 0)
        return {};
    const auto list = dspTurtle.substring (listAt, listEnd);

    // The wrapper's ports are numbered 0 to firstPort - 1; ports of ours that are already there
    // follow them.
    int lastIndex = -1;
    // The 10 skips "lv2:index " itself, leaving the number at the front for getIntValue.
    for (int at = list.indexOf ("lv2:index "); at >= 0; at = list.indexOf (at + 1, "lv2:index "))
        lastIndex = juce::jmax (lastIndex, list.substring (at + 10).getIntValue());

    juce::String ports;
    int index = firstPort;
    for (const auto* parameter : parameters)
    {
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameter);
        if (withId == nullptr)
            continue;
        // One symbol of ours in the list means the ports were added before. This returns ahead of
        // the index check below, which would fail because our ports have raised lastIndex.
        if (list.contains ("\t\tlv2:symbol " + quoted (withId->paramID) + " ;\n"))
            return withoutStatement (withoutStatement (dspTurtle, "patch:writable"), "patch:readable");
        // Each piece closes the port before it and opens its own; the list's original "\t] ;"
        // closes the last one.
        ports << "\t] , [\n" << portFor (*parameter, index++);
    }
    // With four audio channels firstPort is 9, so the wrapper's highest index must be 8. Otherwise
    // the description would number our ports differently from the entry point, which uses the same
    // firstPort at run time.
    if (lastIndex != firstPort - 1)
        return {};

    // listEnd is the line break before the closing bracket, so the ports go in just after it.
    const auto withPorts = dspTurtle.replaceSection (listEnd + 1, 0, ports);
    return withoutStatement (withoutStatement (withPorts, "patch:writable"), "patch:readable");
}

juce::String Lv2TurtleCompletion::addPresetPortValues (const juce::String& manifestTurtle,
                                                       const juce::String& presetUri,
                                                       const std::vector<PortValue>& values)
{
    // The closing ">" keeps preset1 from matching preset10.
    const int at = manifestTurtle.indexOf ("<" + presetUri + ">\n");
    const int end = at < 0 ? -1 : manifestTurtle.indexOf (at, " .\n");
    if (end < 0 || values.empty())
        return manifestTurtle;
    const auto preset = manifestTurtle.substring (at, end);
    if (preset.contains ("lv2:port"))
        return manifestTurtle;

    // The text goes in before the preset's final " .", so it opens with " ;" to continue the same
    // subject, and the old full stop ends the longer statement.
    juce::String ports = " ;\n\tlv2:port ";
    for (size_t i = 0; i < values.size(); ++i)
        ports << (i == 0 ? "[\n" : " , [\n") << "\t\tlv2:symbol " << quoted (values[i].first) << " ;\n"
              << "\t\tpset:value " << number (values[i].second) << " ;\n\t]";
    return manifestTurtle.replaceSection (end, 0, ports);
}
