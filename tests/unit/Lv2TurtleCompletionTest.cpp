#include "plugin/Lv2TurtleCompletion.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

TEST (Lv2TurtleCompletion, NamesTheLv2UnitOfEveryLabelItKnowsAndNoneForTheRest)
{
    const struct
    {
        const char* label;
        const char* unit;
    } cases[] = {
        { "s", "units:s" },
        { "ms", "units:ms" },
        { "%", "units:pc" },
        { "dB", "units:db" },
        { "Hz", "units:hz" },
        { "kHz", "units:khz" },
        { "st", "units:semitone12TET" },
        { "x", "units:coef" },
        { "", "" },
        { "S", "" },
        { "sec", "" },
        { "bpm", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Lv2TurtleCompletion::unitForLabel (c.label), juce::String (c.unit)) << "'" << c.label << "'";
}

TEST (Lv2TurtleCompletion, AddsASymbolAndTheUnitAfterEachDeclaredParameterOnce)
{
    juce::AudioParameterFloat time ({ "decayTime", 0 }, "Decay Time", { 0.1f, 60.0f }, 2.5f,
                                    juce::AudioParameterFloatAttributes().withLabel ("s"));
    juce::AudioParameterBool lock ({ "shimmerHarmonicLock", 0 }, "Harmonic Lock", false);
    juce::AudioParameterFloat undeclared ({ "notWritten", 0 }, "Not Written", { 0.0f, 1.0f }, 0.0f);
    juce::Array<juce::AudioProcessorParameter*> parameters { &time, &lock, &undeclared };

    const juce::String written =
        "plug:decayTime\n\ta lv2:Parameter ;\n\trdfs:label \"Decay Time\" ;\n\tlv2:default 2.5 .\n\n"
        "plug:shimmerHarmonicLock\n\ta lv2:Parameter ;\n\trdfs:label \"Harmonic Lock\" .\n";
    const juce::String expected =
        "plug:decayTime\n\ta lv2:Parameter ;\n\tlv2:symbol \"decayTime\" ;\n\tunits:unit units:s ;\n"
        "\trdfs:label \"Decay Time\" ;\n\tlv2:default 2.5 .\n\n"
        "plug:shimmerHarmonicLock\n\ta lv2:Parameter ;\n\tlv2:symbol \"shimmerHarmonicLock\" ;\n"
        "\trdfs:label \"Harmonic Lock\" .\n";

    const auto completed = Lv2TurtleCompletion::addSymbolsAndUnits (written, parameters);
    EXPECT_EQ (completed, expected);
    EXPECT_EQ (Lv2TurtleCompletion::addSymbolsAndUnits (completed, parameters), expected);
}

// The processor's own labels: every float parameter reaches hosts with a unit.
TEST (Lv2TurtleCompletion, EveryFloatParameterOfTheProcessorHasAUnit)
{
    const auto processor = std::make_unique<PrismoraProcessor>();
    for (auto* parameter : processor->getParameters())
        if (dynamic_cast<juce::AudioParameterFloat*> (parameter) != nullptr)
        {
            EXPECT_TRUE (Lv2TurtleCompletion::unitForLabel (parameter->getLabel()).isNotEmpty())
                << parameter->getName (64) << " '" << parameter->getLabel() << "'";
        }
}
