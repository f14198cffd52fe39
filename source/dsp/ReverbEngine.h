#pragma once

#include "dsp/BlockParameters.h"
#include "dsp/EarlyReflectionPath.h"
#include "dsp/FeedbackNetwork.h"
#include "dsp/InputStage.h"
#include "dsp/OutputStage.h"
#include "dsp/ShimmerProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The reverb: the input stage (sanitising, pre-delay, diffusers), the feedback network with the
// shimmer in its feedback path and the early path joining its taps, and the output stage up to the
// gain. prepare and reset run while no block is processed; process runs on the audio thread.
class ReverbEngine
{
public:
    static constexpr int kNumLines = FeedbackNetwork::kNumLines;

    ReverbEngine() = default;

    // Allocates every buffer for the sample rate and the largest block, clears them, resets the smoothers.
    void prepare (double sampleRate, int maximumBlockSize);
    // Clears lines, filters and the shimmer; leaves smoothers, line lengths and gains alone.
    void reset() noexcept;

    // Audio thread. Processes buffer in place; params already carry the analysis blend; influence is
    // imageInfluence in 0..1. Longer blocks than prepared are taken in prepared-size pieces. An early
    // path, when given, hears the pre-delayed input and its output joins the wet taps.
    void process (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence,
                  EarlyReflectionPath* early = nullptr) noexcept;

    // Before processing (prepare picks the AVX2 builds where the processor has them): whether every
    // stage runs its AVX2 build or its portable one, so that tests can compare both.
    void setWideVectors (bool useWide) noexcept
    {
        input.setWideVectors (useWide);
        network.setWideVectors (useWide);
        shimmer.setWideVectors (useWide);
        output.setWideVectors (useWide);
    }

    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    const FeedbackNetwork& getNetwork() const noexcept { return network; }
    const InputStage& getInput() const noexcept { return input; }

private:
    void processBlock (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence,
                       EarlyReflectionPath* early) noexcept;
    // The shifter's output for this block, from what the lines sent it in the last; nullptr while off.
    const float* shimmerReturn (const BlockParameters& params, int numSamples) noexcept;
    // The block's output becomes its dry part alone, mixed as usual, and the engine starts again.
    void recoverFromFault (juce::AudioBuffer<float>& buffer) noexcept;

    double sampleRate = 44100.0;
    int maximumBlockSize = 0;

    InputStage input;
    FeedbackNetwork network;
    ShimmerProcessor shimmer;
    OutputStage output;

    juce::SmoothedValue<float> smoothedShimmerAmount;
    std::vector<float> returnBuffer;
    juce::AudioBuffer<float> earlyBuffer;

    JUCE_DECLARE_NON_COPYABLE (ReverbEngine)
};
