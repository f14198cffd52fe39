#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

// Phase-vocoder pitch shifter of the feedback path: 2048-point frames, hop 512, Hann window.
class ShimmerProcessor
{
public:
    ShimmerProcessor();

    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;

private:
    juce::dsp::FFT fft;

    JUCE_DECLARE_NON_COPYABLE (ShimmerProcessor)
};
