#pragma once

#include <array>
#include <cstdint>
#include <vector>

// What one analysis of a picture yields: control targets in 0..1, the network's line gains, lengths and
// mixing matrix, and a synthesised mono impulse response. A plain value: copyable and movable.
struct ImageAnalysisResult
{
    static constexpr int kNumLines = 8;

    // What the analysis can produce, beyond the 0..1 of the control targets and descriptors: the
    // topology stage keeps the gains in 0.5..1.5 and the raw delays in 12..240 ms, which pitch
    // avoidance, stepping off one note period after another, takes to 10.47..239.6 ms at the most;
    // the stages normalise the response to a peak of 0.5.
    static constexpr float kMinLineGain = 0.5f;
    static constexpr float kMaxLineGain = 1.5f;
    static constexpr float kMinDelayMs = 10.0f;
    static constexpr float kMaxDelayMs = 250.0f;
    static constexpr float kMaxResponsePeak = 0.5f;

    float brightness = 0.5f;
    float diffusion = 0.5f;
    float hfDamping = 0.5f;
    float lfDamping = 0.3f;
    float modDepth = 0.2f;
    float modRate = 0.2f;
    float earlyReflections = 0.1f;
    float stereoWidth = 0.7f;
    float shimmerAmount = 0.0f;
    float roomSize = 0.5f;
    std::array<float, kNumLines> lineGains { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<float, kNumLines> featureVector { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    std::array<float, kNumLines> delayTimesMs { 23.0f, 29.0f, 37.0f, 41.0f, 53.0f, 61.0f, 71.0f, 79.0f };
    std::array<float, kNumLines * kNumLines> feedbackMatrix {};
    bool hasFeedbackMatrix = false;
    std::vector<float> impulseResponse;
    double impulseResponseSampleRate = 44100.0;
    int32_t mode = 0;
    bool valid = false;

    // Every field alike, the response sample by sample.
    bool operator== (const ImageAnalysisResult& o) const noexcept
    {
        return brightness == o.brightness && diffusion == o.diffusion && hfDamping == o.hfDamping &&
               lfDamping == o.lfDamping && modDepth == o.modDepth && modRate == o.modRate &&
               earlyReflections == o.earlyReflections && stereoWidth == o.stereoWidth &&
               shimmerAmount == o.shimmerAmount && roomSize == o.roomSize && lineGains == o.lineGains &&
               featureVector == o.featureVector && delayTimesMs == o.delayTimesMs &&
               feedbackMatrix == o.feedbackMatrix && hasFeedbackMatrix == o.hasFeedbackMatrix &&
               impulseResponse == o.impulseResponse && impulseResponseSampleRate == o.impulseResponseSampleRate &&
               mode == o.mode && valid == o.valid;
    }
    bool operator!= (const ImageAnalysisResult& o) const noexcept { return !(*this == o); }
};
