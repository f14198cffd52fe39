#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

// What a host must find: the plug-in's parameters in creation order with their ranges. The
// validator checks the plug-in against this table; it never reads the plug-in's own code.
struct ParameterRow
{
    enum class Kind
    {
        Float,
        Choice,
        Bool
    };

    const char* id;
    Kind kind;
    float start, end, interval, skew;
    bool logarithmic = false; // normalised position = log (value / start) / log (end / start)

    juce::NormalisableRange<float> range() const
    {
        if (!logarithmic)
            return { start, end, interval, skew };
        const double ratio = std::log ((double) end / (double) start);
        return { start, end,
                 [ratio] (float s, float, float p) { return (float) ((double) s * std::exp (ratio * (double) p)); },
                 [ratio] (float s, float, float v) { return (float) (std::log ((double) v / (double) s) / ratio); },
                 [] (float s, float e, float v) { return juce::jlimit (s, e, v); } };
    }
    bool isStepped() const { return kind != Kind::Float; }

    // A value in the parameter's units as the host's normalised value: VST3 keeps the plug-in's own
    // (skewed) normalisation, LV2 scales linearly between the ends.
    float toHost (float value, bool lv2) const
    {
        const float snapped = range().snapToLegalValue (value);
        return lv2 ? (snapped - start) / (end - start) : range().convertTo0to1 (snapped);
    }

    // The value a host-set normalised value lands on in the plug-in, in the parameter's units.
    float fromHost (float normalised, bool lv2) const
    {
        const float clamped = juce::jlimit (0.0f, 1.0f, normalised);
        if (kind == Kind::Bool)
            return clamped >= 0.5f ? 1.0f : 0.0f;
        // A choice is an integer control port in the LV2 description, which JUCE's LV2 hosting sets
        // as a continuous value between its ends; the plug-in takes the nearest choice.
        if (lv2 && kind == Kind::Choice)
            return std::min (end, std::round (start + (end - start) * clamped));
        return range().snapToLegalValue (lv2 ? start + (end - start) * clamped : range().convertFrom0to1 (clamped));
    }

    // The largest difference, in the parameter's units, that two readings of one value may show (the
    // decimal text of a saved state rounds a little).
    float tolerance() const { return isStepped() ? 1.0e-6f : 1.0e-5f * (end - start); }
};

inline constexpr ParameterRow kParameterTable[] = {
    { "decayTime", ParameterRow::Kind::Float, 0.1f, 60.0f, 0.0f, 0.25f },
    { "preDelay", ParameterRow::Kind::Float, 0.0f, 200.0f, 0.0f, 0.5f },
    { "earlyReflMix", ParameterRow::Kind::Float, 0.0f, 100.0f, 0.1f, 1.0f },
    { "diffusion", ParameterRow::Kind::Float, 0.0f, 100.0f, 0.1f, 1.0f },
    { "stereoWidth", ParameterRow::Kind::Float, 0.0f, 100.0f, 0.1f, 1.0f },
    { "hfDamping", ParameterRow::Kind::Float, 0.0f, 100.0f, 0.1f, 1.0f },
    { "lfDamping", ParameterRow::Kind::Float, 0.0f, 100.0f, 0.1f, 1.0f },
    { "wetDryMix", ParameterRow::Kind::Float, 0.0f, 100.0f, 0.1f, 1.0f },
    { "outputGain", ParameterRow::Kind::Float, -24.0f, 12.0f, 0.1f, 1.0f },
    { "imageInfluence", ParameterRow::Kind::Float, 0.0f, 100.0f, 0.1f, 1.0f },
    { "analysisMode", ParameterRow::Kind::Choice, 0.0f, 3.0f, 1.0f, 1.0f },
    { "shimmerAmount", ParameterRow::Kind::Float, 0.0f, 100.0f, 0.1f, 1.0f },
    { "shimmerPitch", ParameterRow::Kind::Float, -24.0f, 24.0f, 0.1f, 1.0f },
    { "shimmerDecay", ParameterRow::Kind::Float, 0.5f, 2.0f, 0.01f, 1.0f },
    { "shimmerHarmonicLock", ParameterRow::Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f },
    { "modDepth", ParameterRow::Kind::Float, 0.0f, 100.0f, 0.1f, 1.0f },
    { "modRate", ParameterRow::Kind::Float, 0.1f, 10.0f, 0.0f, 0.5f },
    { "lowCut", ParameterRow::Kind::Float, 20.0f, 1000.0f, 0.0f, 1.0f, true },
    { "highCut", ParameterRow::Kind::Float, 1000.0f, 20000.0f, 0.0f, 1.0f, true },
    { "freeze", ParameterRow::Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f },
    { "duckAmount", ParameterRow::Kind::Float, 0.0f, 30.0f, 0.1f, 1.0f },
    { "duckRelease", ParameterRow::Kind::Float, 50.0f, 2000.0f, 0.0f, 1.0f, true },
    { "preDelaySync", ParameterRow::Kind::Choice, 0.0f, 7.0f, 1.0f, 1.0f },
};
inline constexpr size_t kNumParameters = sizeof (kParameterTable) / sizeof (kParameterTable[0]);
