#pragma once

#include "dsp/EarlyReflectionPath.h"

#include <juce_dsp/juce_dsp.h>

// The picture's impulse response as early reflections: the processor's convolution run over the
// pre-delayed stereo input (the mono response applied alike to both channels), scaled by a smoothed
// gain. The gain is normalised by the response's energy, so pictures of any loudness sit at the same
// level against the network.
class ConvolutionEarlyReflections : public EarlyReflectionPath
{
public:
    // Makes the convolution's part as loud (RMS) as the network's wet output for pink noise when the
    // early-reflection mix and the image influence are both at 100 %.
    static constexpr float kCalibration = 0.174f;

    explicit ConvolutionEarlyReflections (juce::dsp::Convolution& convolutionToUse) : convolution (convolutionToUse) {}

    // Not concurrent with render. Allocates the scratch block; the gain starts silent.
    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;

    // Audio thread (or while not processing): a response is now loaded into the convolution, whose
    // energy (sum of squared samples) sets the normalising gain.
    void responseLoaded (double responseEnergy) noexcept;
    // Audio thread, once per block: mix and influence in 0..1.
    void setMix (float earlyReflMix, float influence) noexcept;
    // True while there is something to add: a response and a gain that is or will be above zero.
    bool isActive() const noexcept;

    bool render (const float* preDelayedLeft, const float* preDelayedRight, float* outLeft, float* outRight,
                 int n) noexcept override;

    static double energyOf (const float* samples, int n) noexcept;

private:
    juce::dsp::Convolution& convolution;
    juce::SmoothedValue<float> gain;
    juce::AudioBuffer<float> scratch;
    bool hasResponse = false;
    float energyNormaliser = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (ConvolutionEarlyReflections)
};
