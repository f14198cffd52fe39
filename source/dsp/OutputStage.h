#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The engine's way out: the network's taps softly clipped, set to the stereo width (mid/side), mixed
// with the dry signal and brought to the output gain. It has no state but its three ramps, which
// move once per block. prepare allocates nothing; process runs on the audio thread.
class OutputStage
{
public:
    OutputStage() = default;

    void prepare (double sampleRate);
    // The ramps back at their start values, as after prepare.
    void resetSmoothers() noexcept;
    // Puts non-finite ramps back to their defaults after a fault.
    void heal() noexcept;

    void setTargets (float wetDryMixPercent, float outputGainDb, float stereoWidthPercent) noexcept;

    // Writes numSamples of output (one or two channels) from the taps and the dry signal.
    void process (const float* tapLeft, const float* tapRight, const float* dryLeft, const float* dryRight,
                  juce::AudioBuffer<float>& output, int numSamples) noexcept;

    // Replaces the output of the block just processed by its dry part alone, at the mix and gain that
    // block used: what goes out when the wet signal cannot be trusted.
    void passDryOnly (const float* dryLeft, const float* dryRight, juce::AudioBuffer<float>& output,
                      int numSamples) noexcept;

    // Before processing (prepare picks it where the processor has AVX2): whether the stage runs eight
    // samples at a time, so that tests can compare both builds.
    void setWideVectors (bool useWide) noexcept { wide = useWide; }

private:
    // The AVX2 build (OutputStageAvx2.cpp), eight samples at a time with the operations of the
    // four-wide code, so both give the same bits. Returns how many leading samples it did, a multiple
    // of 8; 0 where AVX2 cannot exist.
    static int renderAvx2 (const float* tapL, const float* tapR, const float* dryL, const float* dryR, float* outL,
                           float* outR, int numSamples, float wet, float gain, float width) noexcept;

    double sampleRate = 44100.0;
    juce::SmoothedValue<float> smoothedWet;
    juce::SmoothedValue<float> smoothedGain;
    juce::SmoothedValue<float> smoothedWidth;
    float lastDryGain = 0.6f;
    bool wide = false;

    JUCE_DECLARE_NON_COPYABLE (OutputStage)
};
