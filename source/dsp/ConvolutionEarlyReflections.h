#pragma once

#include "dsp/EarlyReflectionPath.h"
#include "dsp/PartitionedConvolution.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

// The picture's impulse response as early reflections: the processor's convolution run over the
// pre-delayed stereo input (the mono response applied alike to both channels), scaled by a smoothed
// gain. Responses are levelled by their energy, so pictures of any loudness sit at the
// same level against the network, and a crossfade between two responses blends levelled outputs.
class ConvolutionEarlyReflections : public EarlyReflectionPath
{
public:
    // Makes the convolution's part as loud (RMS) as the network's wet output for pink noise when the
    // early-reflection mix and the image influence are both at 100 %.
    static constexpr float kCalibration = 0.067f;

    explicit ConvolutionEarlyReflections (PartitionedConvolution& convolutionToUse) : convolution (convolutionToUse) {}

    // Not concurrent with render. The gain starts silent.
    void prepare (double sampleRate);
    void reset() noexcept;

    // Any thread but the audio thread (allocates and plans): the convolution's response for these
    // samples at the host rate, levelled by their energy (energyOf).
    std::unique_ptr<PartitionedConvolution::Response> makeLevelledResponse (const std::vector<float>& samples) const;
    // Audio thread, once per block: mix and influence in 0..1. A path that comes back after being
    // silent starts from an empty history: the convolution is not fed while silent, so what it holds
    // is audio from before, which would otherwise come back as a ghost of the old input.
    void setMix (float earlyReflMix, float influence) noexcept;
    // True while there is something to add: a response and a gain that is or will be above zero.
    bool isActive() const noexcept;

    bool render (const float* preDelayedLeft, const float* preDelayedRight, float* outLeft, float* outRight,
                 int n) noexcept override;

    static double energyOf (const float* samples, int n) noexcept;

private:
    PartitionedConvolution& convolution;
    juce::SmoothedValue<float> gain;
    bool wasActive = false;
    bool historyIsStale = false;

    JUCE_DECLARE_NON_COPYABLE (ConvolutionEarlyReflections)
};
