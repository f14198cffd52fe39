#pragma once

#include "dsp/BlockParameters.h"
#include "dsp/ShimmerProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The reverb engine: pre-delay, four allpass diffusers, eight modulated damped lines mixed by an
// orthogonal matrix, the shimmer in the feedback path, and the stereo output stage up to the gain.
class FeedbackDelayNetwork
{
public:
    explicit FeedbackDelayNetwork (double nominalSampleRate = 44100.0);

    // Allocates every buffer for the sample rate and the largest block, clears them, resets the smoothers.
    void prepare (double newSampleRate, int maximumBlockSize);
    // Clears lines, filters and the shimmer; leaves smoothers and gains alone.
    void reset() noexcept;

    // Audio thread. Processes buffer in place (at most the prepared block size); params already carry
    // the analysis blend; influence is imageInfluence in 0..1.
    void process (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence) noexcept;

    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

    static void buildOrthoBlendedMatrix (const float analysis[8][8], float blend, float out[8][8]) noexcept;

private:
    double sampleRate;
    int maximumBlockSize = 0;
    ShimmerProcessor shimmer;

    JUCE_DECLARE_NON_COPYABLE (FeedbackDelayNetwork)
};
