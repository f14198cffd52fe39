#pragma once

#include <cstddef>

// The plug-in's parameters as hosts and users must find them, written out here rather than read
// from the plug-in's own layout: in creation order, with the name, the range and default in the
// parameter's units, the default in the plug-in's own (skewed) normalisation, the unit label, and
// the version hint (1 for those added after the first seventeen, 0 before).
namespace ExpectedParameters
{
struct Row
{
    const char* id;
    const char* name;
    float start, end, defaultValue;
    float normalisedDefault;
    const char* label;
    int versionHint;
};

inline constexpr Row kRows[] = {
    { "decayTime", "Decay Time", 0.1f, 60.0f, 2.5f, 0.4474f, "s", 0 },
    { "preDelay", "Pre-Delay", 0.0f, 200.0f, 20.0f, 0.3162f, "ms", 0 },
    { "earlyReflMix", "Early Refl Mix", 0.0f, 100.0f, 50.0f, 0.5f, "%", 0 },
    { "diffusion", "Diffusion", 0.0f, 100.0f, 50.0f, 0.5f, "%", 0 },
    { "stereoWidth", "Stereo Width", 0.0f, 100.0f, 100.0f, 1.0f, "%", 0 },
    { "hfDamping", "HF Damping", 0.0f, 100.0f, 40.0f, 0.4f, "%", 0 },
    { "lfDamping", "LF Damping", 0.0f, 100.0f, 20.0f, 0.2f, "%", 0 },
    { "wetDryMix", "Wet/Dry", 0.0f, 100.0f, 40.0f, 0.4f, "%", 0 },
    { "outputGain", "Output Gain", -24.0f, 12.0f, 0.0f, 0.6667f, "dB", 0 },
    { "imageInfluence", "Image Influence", 0.0f, 100.0f, 0.0f, 0.0f, "%", 0 },
    { "analysisMode", "Analysis Mode", 0.0f, 3.0f, 0.0f, 0.0f, "", 0 },
    { "shimmerAmount", "Shimmer Amount", 0.0f, 100.0f, 0.0f, 0.0f, "%", 0 },
    { "shimmerPitch", "Shimmer Pitch", -24.0f, 24.0f, 12.0f, 0.75f, "st", 0 },
    { "shimmerDecay", "Shimmer Decay", 0.5f, 2.0f, 1.0f, 0.3333f, "x", 0 },
    { "shimmerHarmonicLock", "Harmonic Lock", 0.0f, 1.0f, 0.0f, 0.0f, "", 0 },
    { "modDepth", "Mod Depth", 0.0f, 100.0f, 20.0f, 0.2f, "%", 0 },
    { "modRate", "Mod Rate", 0.1f, 10.0f, 0.5f, 0.2010f, "Hz", 0 },
    { "lowCut", "Low Cut", 20.0f, 1000.0f, 20.0f, 0.0f, "Hz", 1 },
    { "highCut", "High Cut", 1000.0f, 20000.0f, 20000.0f, 1.0f, "Hz", 1 },
    { "freeze", "Freeze", 0.0f, 1.0f, 0.0f, 0.0f, "", 1 },
    { "duckAmount", "Ducking", 0.0f, 30.0f, 0.0f, 0.0f, "dB", 1 },
    { "duckRelease", "Duck Release", 50.0f, 2000.0f, 300.0f, 0.4857f, "ms", 1 },
    { "preDelaySync", "Pre-Delay Sync", 0.0f, 7.0f, 0.0f, 0.0f, "", 1 },
};
} // namespace ExpectedParameters
