#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>

// The last stage before the host: a peak limiter that holds the output near 0 dBFS (instant attack,
// 150 ms release, a soft knee above 0.9), a hard ceiling no sane signal reaches, and the short
// fade-in after each prepare. prepare and reset run while no block is processed; process runs on
// the audio thread.
class OutputLimiter
{
public:
    // Nothing leaves above this. The gain floor (0.01) would let a peak above about 108 through; the
    // limiter's own curve never goes past 1.08, so only broken signals ever reach the ceiling.
    static constexpr float kCeiling = 2.0f;

    OutputLimiter() = default;

    // Sets the release for the rate, rests the gain at 1 and arms the 10 ms fade-in.
    void prepare (double sampleRate) noexcept;
    // Limits the first two channels in place, then applies what is left of the fade-in. knownPeak is
    // the largest magnitude of the two (NaNs aside) where the caller knows it, else infinity.
    void process (juce::AudioBuffer<float>& buffer, float knownPeak = std::numeric_limits<float>::infinity()) noexcept;

private:
    void limit (float* left, float* right, int numSamples, float knownPeak) noexcept;
    void fadeIn (float* left, float* right, int numSamples) noexcept;

    float gain = 1.0f;
    float release = 0.99f;
    int fadeRemaining = 0;
    int fadeLength = 0;

    JUCE_DECLARE_NON_COPYABLE (OutputLimiter)
};
