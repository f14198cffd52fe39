#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

// The parameter snapshot of one audio block, taken with one atomic load per parameter, after the
// picture's analysis has been blended in (see AnalysisBlend).
struct BlockParameters
{
    static constexpr std::array<float, 8> kDefaultDelayTimesMs {
        23.0f, 29.0f, 37.0f, 41.0f, 53.0f, 61.0f, 71.0f, 79.0f
    };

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
    float lowCut = 20.0f;     // Hz; 20 = off
    float highCut = 20000.0f; // Hz; 20000 = off
    // Holds the sounding tail: no new input enters it and the lines lose nothing (see ReverbEngine).
    bool freeze = false;
    float duckAmount = 0.0f;    // dB; 0 = off
    float duckRelease = 300.0f; // ms
    std::array<float, 8> lineGains { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<float, 8> delayTimesMs = kDefaultDelayTimesMs;
    float feedbackMatrix[8][8] {};
    bool hasFeedbackMatrix = false;
};
