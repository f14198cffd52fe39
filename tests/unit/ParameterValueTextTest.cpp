/*
 * Checks the text a host shows for a parameter and the value it gets back from typed text. Most
 * checks go through the real parameters of a processor, using hostText and hostValue to convert
 * between plain and normalised values, so range limits and steps take part in the result. The
 * tests cover the formatting, the round trip from value to text and back, tolerant reading of
 * typed units, and the rejection of text that is not a value.
 */
#include "plugin/ParameterValueText.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Looks a parameter up by its id; the reference lives as long as the processor. The check is an
// EXPECT because gtest allows ASSERT only in functions that return void.
juce::RangedAudioParameter& parameter (PrismoraProcessor& processor, const char* id)
{
    auto* p = processor.getValueTreeState().getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

// The host's view: text for a plain value, and the plain value the host gets back for a text.
juce::String hostText (juce::RangedAudioParameter& p, float plain) { return p.getText (p.convertTo0to1 (plain), 100); }
// The parser answers with a normalised value, so it is converted back to let the tests compare in
// plain units.
float hostValue (juce::RangedAudioParameter& p, const juce::String& text)
{
    return p.convertFrom0to1 (p.getValueForText (text));
}

struct FloatRow
{
    const char* id;
    // Plain units, with the low end of the range first; the round-trip test uses that first entry
    // for its label check.
    std::vector<float> values;
};

// Every float parameter at its ends, its default and values between, including the float noise
// that hosts used to show (2.4999995 s, 19.9999981 ms, 0.5000001 Hz).
const FloatRow kFloatRows[] = {
    { "decayTime", { 0.1f, 0.123f, 2.4999995f, 2.5f, 9.994f, 9.996f, 10.0f, 12.34f, 59.99f, 60.0f } },
    { "preDelay", { 0.0f, 0.04f, 2.5f, 9.94f, 9.96f, 19.9999981f, 20.0f, 123.4f, 200.0f } },
    { "earlyReflMix", { 0.0f, 12.3f, 50.0f, 99.9f, 100.0f } },
    { "diffusion", { 0.0f, 0.1f, 50.0f, 100.0f } },
    { "stereoWidth", { 0.0f, 66.6f, 100.0f } },
    { "hfDamping", { 0.0f, 40.0f, 100.0f } },
    { "lfDamping", { 0.0f, 20.0f, 100.0f } },
    { "wetDryMix", { 0.0f, 40.0f, 100.0f } },
    { "outputGain", { -24.0f, -6.0f, -0.1f, 0.0f, 0.1f, 3.5f, 12.0f } },
    { "imageInfluence", { 0.0f, 0.1f, 100.0f } },
    { "shimmerAmount", { 0.0f, 33.3f, 100.0f } },
    { "shimmerPitch", { -24.0f, -7.5f, -0.1f, 0.0f, 0.1f, 7.0f, 12.0f, 23.9f, 24.0f } },
    { "shimmerDecay", { 0.5f, 0.99f, 1.0f, 1.23f, 2.0f } },
    { "modDepth", { 0.0f, 20.0f, 100.0f } },
    { "modRate", { 0.1f, 0.5000001f, 0.5f, 2.575f, 9.99f, 10.0f } },
    { "lowCut", { 20.0f, 20.4f, 141.42f, 999.6f, 1000.0f } },
    { "highCut", { 1000.0f, 4472.1f, 19999.7f, 20000.0f } },
    { "duckAmount", { 0.0f, 0.1f, 12.3f, 30.0f } },
    { "duckRelease", { 50.0f, 300.0f, 316.2f, 2000.0f } },
};
} // namespace

TEST (ParameterValueText, HostTextReadsWithUnitAndSensiblePrecision)
{
    PrismoraProcessor processor;
    struct Case
    {
        const char* id;
        float plain;
        // UTF-8 bytes, because the multiplication sign is not ASCII; the comparison decodes them
        // with fromUTF8.
        const char* text;
    };
    // Decay time shows two decimals below 10 and one from there on, and the choice is made on the
    // rounded value: 9.996 reads "10.0 s", not "10.00 s". Pre-delay likewise drops its decimal for
    // larger values, while the modulation rate keeps two even at 10. Gain and pitch carry a plus
    // sign above zero but none at zero, and whole semitones lose their decimal.
    const Case cases[] = {
        { "decayTime", 2.4999995f, "2.50 s" },
        { "decayTime", 0.1f, "0.10 s" },
        { "decayTime", 9.996f, "10.0 s" },
        { "decayTime", 12.34f, "12.3 s" },
        { "decayTime", 60.0f, "60.0 s" },
        { "preDelay", 19.9999981f, "20 ms" },
        { "preDelay", 2.5f, "2.5 ms" },
        { "preDelay", 200.0f, "200 ms" },
        { "preDelay", 0.0f, "0.0 ms" },
        { "earlyReflMix", 50.0f, "50.0 %" },
        { "stereoWidth", 100.0f, "100.0 %" },
        { "outputGain", -6.0f, "-6.0 dB" },
        { "outputGain", 0.0f, "0.0 dB" },
        { "outputGain", 3.5f, "+3.5 dB" },
        { "outputGain", -24.0f, "-24.0 dB" },
        { "shimmerPitch", 12.0f, "+12 st" },
        { "shimmerPitch", -24.0f, "-24 st" },
        { "shimmerPitch", 0.0f, "0 st" },
        { "shimmerPitch", 7.5f, "+7.5 st" },
        { "shimmerDecay", 1.0f, "1.00\xc3\x97" },
        { "shimmerDecay", 1.23f, "1.23\xc3\x97" },
        { "modRate", 0.5000001f, "0.50 Hz" },
        { "modRate", 10.0f, "10.00 Hz" },
        { "lowCut", 20.0f, "20 Hz" },
        { "lowCut", 141.42f, "141 Hz" },
        { "highCut", 20000.0f, "20000 Hz" },
        { "duckAmount", 12.0f, "12.0 dB" }, // an amount taken off: no plus sign
        { "duckAmount", 0.0f, "0.0 dB" },
        { "duckRelease", 300.0f, "300 ms" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (hostText (parameter (processor, c.id), c.plain), juce::String::fromUTF8 (c.text))
            << c.id << " at " << c.plain;

    // A host with a short field gets the text cut, never longer.
    EXPECT_EQ (parameter (processor, "decayTime").getText (parameter (processor, "decayTime").getValue(), 4), "2.50");
}

TEST (ParameterValueText, NoMinusSignOnAValueThatReadsAsZero)
{
    using Unit = ParameterValueText::Unit;
    // At one decimal -0.04 rounds to a negative zero, whose sign must not be printed. These checks
    // call format directly because a parameter would clamp or snap some of the values first: -0.01
    // % lies below its range.
    EXPECT_EQ (ParameterValueText::format (Unit::decibels, -0.04f), "0.0 dB");
    EXPECT_EQ (ParameterValueText::format (Unit::semitones, -0.04f), "0 st");
    EXPECT_EQ (ParameterValueText::format (Unit::percent, -0.01f), "0.0 %");
    // The decimal is dropped after rounding as well: 11.96 becomes 12.0 and so reads as a whole
    // number.
    EXPECT_EQ (ParameterValueText::format (Unit::semitones, 11.96f), "+12 st");
}

TEST (ParameterValueText, EveryFloatParameterRoundTripsThroughItsText)
{
    PrismoraProcessor processor;
    for (const auto& row : kFloatRows)
    {
        auto& p = parameter (processor, row.id);
        const auto label = p.getLabel();
        for (const float plain : row.values)
        {
            // Seven decimals, so that a value such as 2.4999995 can be told from 2.5 in a failure
            // message.
            SCOPED_TRACE (juce::String (row.id) + " at " + juce::String (plain, 7));
            const auto text = hostText (p, plain);

            // The text names the value to within half its last digit, and reads back to itself.
            const float back = hostValue (p, text);
            // Counts the digits after the point to learn the precision the text claims: two for
            // "2.50 s", none for "20 ms".
            const auto decimals = text.containsChar ('.') ? text.fromFirstOccurrenceOf (".", false, false)
                                                                .initialSectionContainingOnly ("0123456789")
                                                                .length()
                                                          : 0;
            // The value of one unit in the last shown digit. For 12.34 shown as "12.3 s" the step
            // is 0.1, so reading back may be off by 0.05 plus a small float allowance, and the
            // actual 0.04 passes.
            const float shownStep = std::pow (10.0f, (float) -decimals);
            EXPECT_LE (std::abs (back - plain), 0.5f * shownStep + 1.0e-4f) << text;
            // Showing the value that was read back must give the same text, otherwise a host that
            // stores what it reads would see the display drift.
            EXPECT_EQ (hostText (p, back), text);

            // The number alone, without its unit, reads back the same.
            const auto numberOnly =
                text.upToFirstOccurrenceOf (" ", false, false).replace (juce::String::fromUTF8 ("\xc3\x97"), "");
            // Here "2.50 s" has become "2.50", cut at the space, and "1.23×" has become "1.23" by
            // removing the sign, which has no space before it. A bare number is taken in the
            // parameter's own unit.
            EXPECT_NEAR (hostValue (p, numberOnly), back, 1.0e-5f) << numberOnly;
        }
        // The label the host shows beside the value is in the text too.
        const auto unitInText = label == "x" ? juce::String::fromUTF8 ("\xc3\x97") : label;
        // A label of plain "x" stands for the multiplication sign in the text, so it is translated
        // before the comparison; other labels must match as they are.
        EXPECT_TRUE (hostText (p, row.values.front()).endsWith (unitInText)) << row.id;
    }
}

TEST (ParameterValueText, TypedTextReadsBackWithOrWithoutUnitsAndClampsToTheRange)
{
    PrismoraProcessor processor;
    struct Case
    {
        const char* id;
        const char* typed;
        // The expected result in the parameter's own unit, after conversion, clamping and
        // stepping: "1 ms" for the decay time is 0.001 s, which clamps to 0.1.
        float plain;
    };
    const Case cases[] = {
        // Units optional, in any case, spaced or not, in the parameter's other time unit.
        { "decayTime", "3", 3.0f },
        { "decayTime", "3 s", 3.0f },
        { "decayTime", " 3S ", 3.0f },
        { "decayTime", "3sec", 3.0f },
        { "decayTime", "500 ms", 0.5f },
        { "decayTime", "2,5", 2.5f },
        { "decayTime", ".75", 0.75f },
        { "preDelay", "35 ms", 35.0f },
        { "preDelay", "0.1 s", 100.0f },
        { "wetDryMix", "25%", 25.0f },
        { "wetDryMix", "12.34", 12.3f }, // onto the parameter's grid
        { "outputGain", "-6 dB", -6.0f },
        { "outputGain", "+3db", 3.0f },
        { "outputGain",
          "\xe2\x88\x92"
          "6 dB",
          -6.0f }, // a typographic minus
        { "shimmerPitch", "+12 st", 12.0f },
        { "shimmerPitch", "-7 semitones", -7.0f },
        { "shimmerDecay", "1.5x", 1.5f },
        { "shimmerDecay", "1.5\xc3\x97", 1.5f },
        { "modRate", "2 Hz", 2.0f },
        { "modRate", "0.25hz", 0.25f },
        { "lowCut", "80 Hz", 80.0f },
        { "highCut", "2.5 kHz", 2500.0f },
        { "highCut", "8k", 8000.0f },
        { "duckAmount", "6 dB", 6.0f },
        { "duckRelease", "0.5 s", 500.0f },
        // Out of range: the nearest end.
        { "decayTime", "100 s", 60.0f },
        { "decayTime", "-5", 0.1f },
        { "decayTime", "1 ms", 0.1f },
        { "preDelay", "2 s", 200.0f },
        { "wetDryMix", "150 %", 100.0f },
        { "outputGain", "+40 dB", 12.0f },
        { "outputGain", "-100", -24.0f },
        { "shimmerPitch", "-48", -24.0f },
        { "shimmerDecay", "0", 0.5f },
        { "modRate", "100 Hz", 10.0f },
        { "lowCut", "5 Hz", 20.0f },
        { "highCut", "30 kHz", 20000.0f },
        { "duckAmount", "40 dB", 30.0f },
        { "duckRelease", "5 s", 2000.0f },
    };
    // The allowed error is 1e-4 for plain values up to 100 and grows in proportion above that, to
    // 0.02 at 20000.
    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        // The logarithmic ranges pass through a normalised float: a few parts in ten million.
        EXPECT_NEAR (hostValue (p, juce::String::fromUTF8 (c.typed)), c.plain, std::max (1.0e-4f, 1.0e-6f * c.plain))
            << c.id << " '" << c.typed << "'";
    }
}

// Rejected text must yield the current normalised value, so that a host applying the result
// changes nothing.
TEST (ParameterValueText, TextThatIsNotAValueLeavesTheParameterWhereItIs)
{
    PrismoraProcessor processor;
    struct Case
    {
        const char* id;
        const char* typed;
    };
    // Not a number, a unit another parameter has, a number buried in words, a second number.
    const Case cases[] = {
        { "decayTime", "" },        { "decayTime", "long" },  { "decayTime", "s" },    { "decayTime", "3 Hz" },
        { "decayTime", "about 3" }, { "decayTime", "3 s 4" }, { "decayTime", "1e3" },  { "preDelay", "-" },
        { "outputGain", "dB" },     { "outputGain", "6 %" },  { "shimmerPitch", "+" }, { "shimmerDecay", "x2" },
        { "modRate", "1.2.3" },     { "wetDryMix", "50 dB" }, { "lowCut", "80 ms" },   { "duckAmount", "+" },
    };
    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        // A position away from both ends, so a parser that turned bad text into zero or clamped it
        // to an end would be noticed.
        p.setValueNotifyingHost (0.37f);
        // Read back rather than assumed to be 0.37, since the parameter may have moved the value
        // onto its step.
        const float before = p.getValue();
        EXPECT_FLOAT_EQ (p.getValueForText (c.typed), before) << c.id << " '" << c.typed << "'";
    }
}
