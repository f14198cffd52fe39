#pragma once

#include "dsp/SmoothRamp.h"
#include "dsp/simd/LaneMaths.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The engine's way out: the network's taps softly clipped, set to the stereo width (mid/side), mixed
// with the dry signal and brought to the output gain. It has no state but its three ramps, which
// move sample by sample while they glide. prepare allocates; process runs on the audio thread.
class OutputStage
{
public:
    OutputStage() = default;

    void prepare (double sampleRate, int maximumBlockSize);
    // The ramps back at their start values, as after prepare.
    void resetSmoothers() noexcept;
    // Puts non-finite ramps back to their defaults after a fault.
    void heal() noexcept;

    void setTargets (float wetDryMixPercent, float outputGainDb, float stereoWidthPercent) noexcept;

    // Writes numSamples of output (one or two channels) from the taps and the dry signal.
    void process (const float* tapLeft, const float* tapRight, const float* dryLeft, const float* dryRight,
                  juce::AudioBuffer<float>& output, int numSamples) noexcept;

    // process for taps that are exact zeros (a resting engine's): the same bits, without the taps' work.
    // Returns the largest magnitude written (NaNs aside), or infinity while a ramp glides.
    float processSilentTaps (const float* zeroTapLeft, const float* zeroTapRight, const float* dryLeft,
                             const float* dryRight, juce::AudioBuffer<float>& output, int numSamples) noexcept;
    // Replaces the output of the block just processed by its dry part alone, at the mix and gain that
    // block used: what goes out when the wet signal cannot be trusted.
    void passDryOnly (const float* dryLeft, const float* dryRight, juce::AudioBuffer<float>& output,
                      int numSamples) noexcept;

    // Before processing (prepare picks it where the processor has AVX2): whether the stage runs eight
    // samples at a time, so that tests can compare both builds.
    void setWideVectors (bool useWide) noexcept { wide = useWide; }

private:
    // Clip, width, mix and gain of one sample or a group of them (float, lanes::V4 or lanes::V8), with
    // the block's gains G as floats or, for the vector builds, already in lanes: the same operations at
    // every width, so every build gives the same bits.
    template <typename L, typename G>
    static PRISMORA_LANE_INLINE void mixSamples (L tapL, L tapR, L dryL, L dryR, G wet, G dryGain, G gain, G width,
                                                 L& left, L& right) noexcept
    {
        const L l = lanes::wetClip (tapL);
        const L r = lanes::wetClip (tapR);
        const L mid = 0.5f * (l + r);
        const L side = 0.5f * (l - r) * width;
        left = ((mid + side) * wet + dryL * dryGain) * gain;
        right = ((mid - side) * wet + dryR * dryGain) * gain;
    }

    // The AVX2 build (OutputStageAvx2.cpp), eight samples at a time. Returns how many leading samples
    // it did, a multiple of 8; 0 where AVX2 cannot exist.
    static int renderAvx2 (const float* tapL, const float* tapR, const float* dryL, const float* dryR, float* outL,
                           float* outR, int numSamples, float wet, float gain, float width) noexcept;
    // processSilentTaps' mix the same way (outR nullptr for one channel), raising peak to the largest
    // magnitude written.
    static int silentTapsAvx2 (const float* dryL, const float* dryR, float* outL, float* outR, int numSamples,
                               float dryGain, float gain, float& peak) noexcept;

    // While a ramp glides: the wet, dry and overall gains and the width of every sample.
    void processGliding (const float* tapL, const float* tapR, const float* dryL, const float* dryR, float* outL,
                         float* outR, int numSamples) noexcept;

    double sampleRate = 44100.0;
    std::vector<float> wetTrack, dryTrack, gainTrack, widthTrack;
    SmoothRamp smoothedWet;
    SmoothRamp smoothedGain;
    SmoothRamp smoothedWidth;
    float lastDryGain = 0.6f;
    float lastGainDb = 0.0f, lastGainTarget = 1.0f; // the gain knob as last seen, and its factor
    bool wide = false;

    JUCE_DECLARE_NON_COPYABLE (OutputStage)
};
