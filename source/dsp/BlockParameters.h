#pragma once

#include "analysis/ImageAnalysisResult.h"

#include <algorithm>
#include <array>
#include <cstddef>

// The parameter snapshot of one audio block, taken with one atomic load per parameter, after the
// picture's analysis has been blended in.
struct BlockParameters
{
    static constexpr std::array<float, 8> kDefaultDelayTimesMs { 23.0f, 29.0f, 37.0f, 41.0f,
                                                                  53.0f, 61.0f, 71.0f, 79.0f };

    float decayTime = 2.5f;
    float preDelay = 20.0f;
    float earlyReflMix = 50.0f;
    float diffusion = 50.0f;
    float stereoWidth = 100.0f;
    float hfDamping = 40.0f;
    float lfDamping = 20.0f;
    float wetDryMix = 40.0f;
    float outputGain = 0.0f;
    float imageInfluence = 0.0f;
    int analysisMode = 0;
    float shimmerAmount = 0.0f;
    float shimmerPitch = 12.0f;
    float shimmerDecay = 1.0f;
    bool shimmerHarmonicLock = false;
    float modDepth = 20.0f;
    float modRate = 0.5f;
    std::array<float, 8> lineGains { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<float, 8> delayTimesMs = kDefaultDelayTimesMs;
    float feedbackMatrix[8][8] {};
    bool hasFeedbackMatrix = false;

    // Blends an installed analysis into the knob values by influence (0..1). The picture may raise
    // either damping by at most 15 points above the knob, and lower it freely. Whatever the record
    // holds, every blended value stays inside its knob's range (and the line values inside the
    // ranges the analysis produces), so a record that got past its checks cannot blow up the network.
    void blendAnalysis (const ImageAnalysisResult& r, float influence) noexcept
    {
        using R = ImageAnalysisResult;
        const float a = clampTo (influence, 0.0f, 1.0f);
        const float b = 1.0f - a;

        hasFeedbackMatrix = r.hasFeedbackMatrix;
        if (hasFeedbackMatrix)
        {
            for (int i = 0; i < 8; ++i)
            {
                const float ms = clampTo (r.delayTimesMs[(std::size_t) i], R::kMinDelayMs, R::kMaxDelayMs);
                delayTimesMs[(std::size_t) i] = ms * a + kDefaultDelayTimesMs[(std::size_t) i] * b;
                for (int c = 0; c < 8; ++c)
                    feedbackMatrix[i][c] = clampTo (r.feedbackMatrix[(std::size_t) (i * 8 + c)], -1.0f, 1.0f);
            }
        }

        for (std::size_t i = 0; i < 8; ++i)
            lineGains[i] = clampTo (r.lineGains[i], R::kMinLineGain, R::kMaxLineGain) * a + b;

        const auto target = [a, b] (float knob, float field, float scale, float low, float high)
        { return clampTo (knob * b + clampTo (field, 0.0f, 1.0f) * scale * a, low, high); };
        modDepth = target (modDepth, r.modDepth, 100.0f, 0.0f, 100.0f);
        modRate = target (modRate, r.modRate, 10.0f, 0.1f, 10.0f);
        diffusion = target (diffusion, r.diffusion, 100.0f, 0.0f, 100.0f);
        stereoWidth = target (stereoWidth, r.stereoWidth, 100.0f, 0.0f, 100.0f);
        hfDamping = std::min (hfDamping + 15.0f, target (hfDamping, r.hfDamping, 100.0f, 0.0f, 100.0f));
        lfDamping = std::min (lfDamping + 15.0f, target (lfDamping, r.lfDamping, 100.0f, 0.0f, 100.0f));
    }

    // NaN goes to the low end.
    static constexpr float clampTo (float value, float low, float high) noexcept
    {
        return value > low ? (value < high ? value : high) : low;
    }
};
