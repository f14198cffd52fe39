/*
 * Exercises the text edits that complete an LV2 Turtle description: symbols and units on
 * parameters, a control port for each parameter, and port values for presets. Each edit is
 * compared with the whole expected string and then applied to its own output, which must come back
 * unchanged, so that repeated runs do not pile up statements. Other tests cover the mapping from
 * labels to units, the detection of logarithmic ranges and the refusal of port lists that do not
 * fit. Some work on small parameters built in place and others on the real PrismoraProcessor, so
 * changing a parameter there can make them fail.
 */
#include "plugin/Lv2TurtleCompletion.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

// Matching is exact and case-sensitive: "s" gives units:s, while "S" and "sec" give an empty
// string, as an empty label does.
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
    // The list holds more than the text declares: undeclared has no block in it, so nothing may be
    // added on its behalf. lock is declared but has no label, so it gains a symbol and no unit.
    juce::Array<juce::AudioProcessorParameter*> parameters { &time, &lock, &undeclared };

    const juce::String written =
        "plug:decayTime\n\ta lv2:Parameter ;\n\trdfs:label \"Decay Time\" ;\n\tlv2:default 2.5 .\n\n"
        "plug:shimmerHarmonicLock\n\ta lv2:Parameter ;\n\trdfs:label \"Harmonic Lock\" .\n";
    // The additions go directly after the type line, ahead of the statements already there, so the
    // full stop that ends each block stays where it was.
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
            // A float parameter whose label is empty or absent from the mapping, such as "bpm",
            // fails here, and the message shows its name and label.
            EXPECT_TRUE (Lv2TurtleCompletion::unitForLabel (parameter->getLabel()).isNotEmpty())
                << parameter->getName (64) << " '" << parameter->getLabel() << "'";
        }
}

// A skewed range is not enough to be called logarithmic. The cases set a plain linear range, a
// skewed one and one starting at zero, where octaves cannot be counted from the lower end, against
// parameters of the processor itself.
TEST (Lv2TurtleCompletion, CallsARangeLogarithmicOnlyWhenEveryOctaveTakesEqualTravel)
{
    const auto processor = std::make_unique<PrismoraProcessor>();
    // Gives null for an ID the processor does not have; the ASSERT_NE in the loop below turns that
    // into a failure before the pointer is used.
    const auto processorParameter = [&] (const char* id)
    {
        for (auto* parameter : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
                ranged != nullptr && ranged->paramID == id)
                return ranged;
        return static_cast<juce::RangedAudioParameter*> (nullptr);
    };
    juce::AudioParameterFloat linear ({ "linear", 0 }, "Linear", { 20.0f, 1000.0f }, 20.0f);
    // The skew of 0.25 resembles a logarithmic range but is not one: from 0.1 to 0.2 it takes
    // about 0.20 of the travel, and from 0.2 to 0.4 only about 0.06.
    juce::AudioParameterFloat skewed ({ "skewed", 0 }, "Skewed", { 0.1f, 60.0f, 0.0f, 0.25f }, 2.5f);
    juce::AudioParameterFloat fromZero ({ "fromZero", 0 }, "From Zero", { 0.0f, 100.0f, 0.0f, 0.3f }, 0.0f);
    const std::pair<const juce::RangedAudioParameter*, bool> cases[] = {
        { &linear, false },
        { &skewed, false },
        { &fromZero, false },
        { processorParameter ("lowCut"), true },
        { processorParameter ("duckRelease"), true },
        { processorParameter ("decayTime"), false },
    };
    for (const auto& [parameter, logarithmic] : cases)
    {
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (Lv2TurtleCompletion::isLogarithmic (*parameter), logarithmic) << parameter->paramID;
    }
}

// The wrapper's layout: its port list, then the plug-in's other statements.
const juce::String kWrittenPorts = "<urn:plugin>\n"
                                   "\tpatch:writable\n\t\tplug:gain ,\n\t\tplug:mode ;\n"
                                   "\tpatch:readable\n\t\tplug:gain ,\n\t\tplug:mode ;\n"
                                   "\tlv2:port [\n"
                                   "\t\ta lv2:InputPort , lv2:AudioPort ;\n\t\tlv2:index 0 ;\n"
                                   "\t] , [\n"
                                   "\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index 1 ;\n"
                                   "\t] ;\n"
                                   "\topts:supportedOption\n\t\tbufs:maxBlockLength .\n";

// The parameters cover the three kinds of port. A float keeps its own range and unit, a choice
// becomes an integer enumeration from 0 to its last index with a scale point per item, and a bool
// becomes a toggle from 0 to 1. The quotes in the name of lock check that text is escaped for
// Turtle.
TEST (Lv2TurtleCompletion, AppendsAControlPortForEachParameterAfterTheWrappersAndDropsThePropertyLists)
{
    juce::AudioParameterFloat gain ({ "gain", 0 }, "Gain", { -24.0f, 12.0f }, 0.0f,
                                    juce::AudioParameterFloatAttributes().withLabel ("dB"));
    juce::AudioParameterChoice mode ({ "mode", 0 }, "Mode", { "One", "Two" }, 1);
    juce::AudioParameterBool lock ({ "lock", 0 }, "Lock \"L\"", true);
    const juce::Array<juce::AudioProcessorParameter*> parameters { &gain, &mode, &lock };

    // Ports 0 and 1 stay as written and the parameters follow in array order, gain at 2, mode at 3
    // and lock at 4. Both patch lists are gone, while the statement after the port list has to
    // survive.
    const juce::String expected = "<urn:plugin>\n"
                                  "\tlv2:port [\n"
                                  "\t\ta lv2:InputPort , lv2:AudioPort ;\n\t\tlv2:index 0 ;\n"
                                  "\t] , [\n"
                                  "\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index 1 ;\n"
                                  "\t] , [\n"
                                  "\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index 2 ;\n"
                                  "\t\tlv2:symbol \"gain\" ;\n\t\tlv2:name \"Gain\" ;\n"
                                  "\t\tlv2:default 0.0 ;\n\t\tlv2:minimum -24.0 ;\n\t\tlv2:maximum 12.0 ;\n"
                                  "\t\tunits:unit units:db ;\n"
                                  "\t] , [\n"
                                  "\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index 3 ;\n"
                                  "\t\tlv2:symbol \"mode\" ;\n\t\tlv2:name \"Mode\" ;\n"
                                  "\t\tlv2:default 1.0 ;\n\t\tlv2:minimum 0.0 ;\n\t\tlv2:maximum 1.0 ;\n"
                                  "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n"
                                  "\t\tlv2:scalePoint [\n\t\t\trdfs:label \"One\" ;\n\t\t\trdf:value 0 ;\n\t\t] , [\n"
                                  "\t\t\trdfs:label \"Two\" ;\n\t\t\trdf:value 1 ;\n\t\t] ;\n"
                                  "\t] , [\n"
                                  "\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index 4 ;\n"
                                  "\t\tlv2:symbol \"lock\" ;\n\t\tlv2:name \"Lock \\\"L\\\"\" ;\n"
                                  "\t\tlv2:default 1.0 ;\n\t\tlv2:minimum 0.0 ;\n\t\tlv2:maximum 1.0 ;\n"
                                  "\t\tlv2:portProperty lv2:toggled ;\n"
                                  "\t] ;\n"
                                  "\topts:supportedOption\n\t\tbufs:maxBlockLength .\n";

    // The last argument is the index of the first parameter port, which must equal the number of
    // ports already written, here two.
    const auto completed = Lv2TurtleCompletion::addControlPorts (kWrittenPorts, parameters, 2);
    EXPECT_EQ (completed, expected);
    // The completed text lists five ports, yet a first port of 2 must still be accepted for it and
    // not refused as a mismatch.
    EXPECT_EQ (Lv2TurtleCompletion::addControlPorts (completed, parameters, 2), expected);
}

// A mismatch yields an empty string, not a partly edited description. kWrittenPorts has two ports,
// so 1 and 3 are wrong on either side of the right number.
TEST (Lv2TurtleCompletion, RefusesADescriptionWhosePortsAreNotWhereTheEntryPointNumbersItsOwn)
{
    juce::AudioParameterFloat gain ({ "gain", 0 }, "Gain", { -24.0f, 12.0f }, 0.0f);
    const juce::Array<juce::AudioProcessorParameter*> parameters { &gain };
    // The wrapper wrote more ports or fewer than the entry point counts on, or no port list.
    for (const int firstPort : { 1, 3 })
        EXPECT_TRUE (Lv2TurtleCompletion::addControlPorts (kWrittenPorts, parameters, firstPort).isEmpty())
            << firstPort;
    // A first port of 0 agrees with a text that has no ports at all, so here the missing list
    // itself must cause the refusal.
    EXPECT_TRUE (Lv2TurtleCompletion::addControlPorts ("<urn:plugin>\n\ta lv2:Plugin .\n", parameters, 0).isEmpty());
}

TEST (Lv2TurtleCompletion, GivesAPresetItsPortValuesOnce)
{
    const juce::String written =
        "<urn:p:preset1>\n\ta pset:Preset ;\n\tstate:state [ <urn:p:Program> \"0\"^^xsd:int ; ] .\n\n"
        "<urn:p:preset2>\n\ta pset:Preset ;\n\tstate:state [ <urn:p:Program> \"1\"^^xsd:int ; ] .\n";
    // Only preset2 changes: its closing full stop becomes a semicolon so that the port list can
    // follow, and the new full stop comes after the list. Whole values keep a decimal, as in 3.0.
    const juce::String expected =
        "<urn:p:preset1>\n\ta pset:Preset ;\n\tstate:state [ <urn:p:Program> \"0\"^^xsd:int ; ] .\n\n"
        "<urn:p:preset2>\n\ta pset:Preset ;\n\tstate:state [ <urn:p:Program> \"1\"^^xsd:int ; ] ;\n"
        "\tlv2:port [\n\t\tlv2:symbol \"decayTime\" ;\n\t\tpset:value 0.6 ;\n\t] , [\n"
        "\t\tlv2:symbol \"analysisMode\" ;\n\t\tpset:value 3.0 ;\n\t] .\n";
    // 0.59999996 is 0.6 after a trip through a normalised range.
    const std::vector<Lv2TurtleCompletion::PortValue> values { { "decayTime", 0.59999996f }, { "analysisMode", 3.0f } };

    const auto completed = Lv2TurtleCompletion::addPresetPortValues (written, "urn:p:preset2", values);
    EXPECT_EQ (completed, expected);
    EXPECT_EQ (Lv2TurtleCompletion::addPresetPortValues (completed, "urn:p:preset2", values), expected);
    // A preset the text does not contain is no error; the text comes back as it was.
    EXPECT_EQ (Lv2TurtleCompletion::addPresetPortValues (written, "urn:p:preset3", values), written);
}
