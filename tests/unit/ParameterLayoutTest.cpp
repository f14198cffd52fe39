/*
 * Pins down the parameters as a host meets them: their order, names, labels, defaults and version
 * hints, the curves of their ranges, and the order of the pre-delay notes. Each test builds its
 * own processor and reads the real parameters, so a change to the layout has to be matched by a
 * change to the expected values here.
 */
#include "plugin/PluginProcessor.h"
#include "support/ExpectedParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

namespace
{
// The host's view, in creation order.
constexpr auto& kRows = ExpectedParameters::kRows;
} // namespace

TEST (ParameterLayout, HostSeesTheParametersInOrderWithDefaults)
{
    PrismoraProcessor processor;
    const auto& params = processor.getParameters();
    // Stops here on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ (params.size(), (int) std::size (kRows));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = kRows[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr) << row.id;
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label) << row.id;
        EXPECT_NEAR (ranged->getDefaultValue(), row.normalisedDefault, 1.0e-4f) << row.id;
        // The default is checked three ways: normalised, converted back to plain units, and as the
        // raw value the state holds.
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue, 1.0e-5f) << row.id;
        EXPECT_NEAR (processor.getValueTreeState().getRawParameterValue (row.id)->load(), row.defaultValue, 1.0e-5f)
            << row.id;
        EXPECT_EQ (ranged->getVersionHint(), row.versionHint) << row.id;
    }
}

TEST (ParameterLayout, SkewedAndSteppedRangesMapAsTheHostExpects)
{
    PrismoraProcessor processor;
    auto value = [&] (const char* id, float normalised)
    { return processor.getValueTreeState().getParameter (id)->convertFrom0to1 (normalised); };
    // A round trip through the normalised value, which leaves the plain value on the parameter's
    // step.
    auto snap = [&] (const char* id, float plain)
    {
        auto* p = processor.getValueTreeState().getParameter (id);
        return p->convertFrom0to1 (p->convertTo0to1 (plain));
    };

    // A skewed range: 0.1 + 59.9 * 0.5^4 = 3.84375, where a linear one would give 30.05 in the
    // middle. The next two square the position instead, as in 200 * 0.5^2 = 50.
    EXPECT_NEAR (value ("decayTime", 0.5f), 3.84375f, 1.0e-4f);
    EXPECT_NEAR (value ("preDelay", 0.5f), 50.0f, 1.0e-4f);
    EXPECT_NEAR (value ("modRate", 0.5f), 2.575f, 1.0e-4f);
    // Linear: -24 + 48 * 0.875 = 18.
    EXPECT_NEAR (value ("shimmerPitch", 0.875f), 18.0f, 1.0e-4f);
    EXPECT_NEAR (value ("outputGain", 0.0f), -24.0f, 1.0e-5f);
    EXPECT_NEAR (value ("outputGain", 1.0f), 12.0f, 1.0e-5f);
    EXPECT_NEAR (snap ("earlyReflMix", 12.34f), 12.3f, 1.0e-4f);
    EXPECT_NEAR (snap ("shimmerDecay", 1.234f), 1.23f, 1.0e-4f);

    // The cuts and the release give each octave the same travel: the middle is the geometric mean.
    EXPECT_NEAR (value ("lowCut", 0.5f), std::sqrt (20.0f * 1000.0f), 1.0e-2f);
    EXPECT_NEAR (value ("highCut", 0.5f), std::sqrt (1000.0f * 20000.0f), 1.0e-1f);
    EXPECT_NEAR (value ("duckRelease", 0.5f), std::sqrt (50.0f * 2000.0f), 1.0e-2f);
    EXPECT_NEAR (value ("lowCut", 1.0f), 1000.0f, 1.0e-2f);
    EXPECT_NEAR (snap ("duckAmount", 12.34f), 12.3f, 1.0e-4f);

    EXPECT_FLOAT_EQ (value ("analysisMode", 1.0f), 3.0f);
    // Positions between modes round to the nearest index: 0.5 * 3 = 1.5 gives 2, and 0.1 * 3 = 0.3
    // gives 0.
    EXPECT_FLOAT_EQ (value ("analysisMode", 0.5f), 2.0f);
    EXPECT_FLOAT_EQ (value ("analysisMode", 0.1f), 0.0f);
}

TEST (ParameterLayout, PreDelaySyncOffersItsNotesInOrder)
{
    // Saved states and automation hold the index, so the order is fixed.
    PrismoraProcessor processor;
    auto* sync =
        dynamic_cast<juce::AudioParameterChoice*> (processor.getValueTreeState().getParameter ("preDelaySync"));
    ASSERT_NE (sync, nullptr);
    // An entry put in before "1/16" would make a saved index 4 mean another note.
    EXPECT_EQ (sync->choices, juce::StringArray ({ "Off", "1/64", "1/32", "1/16T", "1/16", "1/8T", "1/8", "1/4" }));
}
