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
    // either damping by at most 15 points above the knob, and lower it freely.
    void blendAnalysis (const ImageAnalysisResult& r, float influence) noexcept
    {
        const float a = influence;
        const float b = 1.0f - a;

        hasFeedbackMatrix = r.hasFeedbackMatrix;
        if (hasFeedbackMatrix)
        {
            for (int i = 0; i < 8; ++i)
            {
                delayTimesMs[(std::size_t) i] = r.delayTimesMs[(std::size_t) i] * a + kDefaultDelayTimesMs[(std::size_t) i] * b;
                for (int c = 0; c < 8; ++c)
                    feedbackMatrix[i][c] = r.feedbackMatrix[(std::size_t) (i * 8 + c)];
            }
        }

        for (std::size_t i = 0; i < 8; ++i)
            lineGains[i] = r.lineGains[i] * a + b;

        modDepth = modDepth * b + r.modDepth * 100.0f * a;
        modRate = modRate * b + r.modRate * 10.0f * a;
        diffusion = diffusion * b + r.diffusion * 100.0f * a;
        stereoWidth = stereoWidth * b + r.stereoWidth * 100.0f * a;
        hfDamping = std::min (hfDamping + 15.0f, hfDamping * b + r.hfDamping * 100.0f * a);
        lfDamping = std::min (lfDamping + 15.0f, lfDamping * b + r.lfDamping * 100.0f * a);
    }
};
