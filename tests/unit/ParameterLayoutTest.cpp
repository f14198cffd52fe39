#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <iterator>

namespace
{
struct ParameterRow
{
    const char* id;
    const char* name;
    float defaultValue;
    float normalisedDefault;
    const char* label;
    int versionHint = 0;
};

// The host's view, in creation order.
constexpr ParameterRow kRows[] = {
    { "decayTime", "Decay Time", 2.5f, 0.4474f, "s" },
    { "preDelay", "Pre-Delay", 20.0f, 0.3162f, "ms" },
    { "earlyReflMix", "Early Refl Mix", 50.0f, 0.5f, "%" },
    { "diffusion", "Diffusion", 50.0f, 0.5f, "%" },
    { "stereoWidth", "Stereo Width", 100.0f, 1.0f, "%" },
    { "hfDamping", "HF Damping", 40.0f, 0.4f, "%" },
    { "lfDamping", "LF Damping", 20.0f, 0.2f, "%" },
    { "wetDryMix", "Wet/Dry", 40.0f, 0.4f, "%" },
    { "outputGain", "Output Gain", 0.0f, 0.6667f, "dB" },
    { "imageInfluence", "Image Influence", 0.0f, 0.0f, "%" },
    { "analysisMode", "Analysis Mode", 0.0f, 0.0f, "" },
    { "shimmerAmount", "Shimmer Amount", 0.0f, 0.0f, "%" },
    { "shimmerPitch", "Shimmer Pitch", 12.0f, 0.75f, "st" },
    { "shimmerDecay", "Shimmer Decay", 1.0f, 0.3333f, "x" },
    { "shimmerHarmonicLock", "Harmonic Lock", 0.0f, 0.0f, "" },
    { "modDepth", "Mod Depth", 20.0f, 0.2f, "%" },
    { "modRate", "Mod Rate", 0.5f, 0.2010f, "Hz" },
    // Added later: after the first seventeen, with the hint that tells hosts so.
    { "preDelaySync", "Pre-Delay Sync", 0.0f, 0.0f, "", 1 },
};
} // namespace

TEST (ParameterLayout, HostSeesTheParametersInOrderWithDefaults)
{
    PrismoraProcessor processor;
    const auto& params = processor.getParameters();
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
    auto snap = [&] (const char* id, float plain)
    {
        auto* p = processor.getValueTreeState().getParameter (id);
        return p->convertFrom0to1 (p->convertTo0to1 (plain));
    };

    EXPECT_NEAR (value ("decayTime", 0.5f), 3.84375f, 1.0e-4f);
    EXPECT_NEAR (value ("preDelay", 0.5f), 50.0f, 1.0e-4f);
    EXPECT_NEAR (value ("modRate", 0.5f), 2.575f, 1.0e-4f);
    EXPECT_NEAR (value ("shimmerPitch", 0.875f), 18.0f, 1.0e-4f);
    EXPECT_NEAR (value ("outputGain", 0.0f), -24.0f, 1.0e-5f);
    EXPECT_NEAR (value ("outputGain", 1.0f), 12.0f, 1.0e-5f);
    EXPECT_NEAR (snap ("earlyReflMix", 12.34f), 12.3f, 1.0e-4f);
    EXPECT_NEAR (snap ("shimmerDecay", 1.234f), 1.23f, 1.0e-4f);

    EXPECT_FLOAT_EQ (value ("analysisMode", 1.0f), 3.0f);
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
    EXPECT_EQ (sync->choices, juce::StringArray ({ "Off", "1/64", "1/32", "1/16T", "1/16", "1/8T", "1/8", "1/4" }));
}
