#pragma once

#include "dsp/BlockParameters.h"
#include "dsp/Ducker.h"
#include "dsp/EarlyReflectionPath.h"
#include "dsp/FeedbackNetwork.h"
#include "dsp/InputStage.h"
#include "dsp/OutputStage.h"
#include "dsp/ShimmerProcessor.h"
#include "dsp/SmoothRamp.h"
#include "dsp/WetToneFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The reverb: the input stage (sanitising, pre-delay, diffusers), the feedback network with the
// shimmer in its feedback path and the early path joining its taps, the wet cuts and the ducking, and
// the output stage up to the gain. prepare and reset run while no block is processed; process runs on
// the audio thread.
//
// Freeze holds the tail that sounds: the input stage's send to the lines and the early path fades
// out, the shimmer's return fades out, and the network turns lossless (unit gains, no damping, whole
// sample reads at held lengths through its orthogonal matrix); the dry signal passes as ever.
class ReverbEngine
{
public:
    static constexpr int kNumLines = FeedbackNetwork::kNumLines;
    // The shifter hears the lines' send this many samples late, whatever the host's blocks: the engine
    // works in pieces no longer than this, so the return of a whole piece is known before it runs.
    static constexpr int kShimmerSendDelay = ShimmerProcessor::kHopSize;
    static constexpr float kShimmerRampSeconds = 0.12f;
    // The shimmer gain law: amount x kShimmerGainAtDecayOne x shimmerDecay ^ kShimmerDecayExponent,
    // from 0.58 at a decay of 0.5 to 1.4 at 2, times a guard near unison (below).
    static constexpr float kShimmerGainAtDecayOne = 0.9f;
    static constexpr float kShimmerDecayExponent = 0.637f;
    // Within two semitones of unison the shifter barely moves the low bins, so the return is plain
    // feedback that would ring on; the gain falls linearly to this share at unison.
    static constexpr float kShimmerUnisonShare = 0.1f;
    static constexpr float kShimmerUnisonSemitones = 2.0f;

    ReverbEngine() = default;

    // Allocates every buffer for the sample rate and the largest block, clears them, resets the smoothers.
    void prepare (double sampleRate, int maximumBlockSize);
    // Clears lines, filters and the shimmer; leaves smoothers, line lengths and gains alone.
    void reset() noexcept;

    // Audio thread. Processes buffer in place; params already carry the analysis blend; influence is
    // imageInfluence in 0..1. Blocks are taken in pieces of at most the prepared size and at most
    // kShimmerSendDelay samples. An early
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
        lowCut.setWideVectors (useWide);
        highCut.setWideVectors (useWide);
    }

    // The shifter's gain for shimmerAmount (0..1), shimmerDecay (0.5..2) and the interval the shifter
    // uses (semitones, after the harmonic lock): rises strictly with the amount and the decay over
    // their whole travel, 0 for an amount at or below 0.001. Any thread.
    static float shimmerGainFor (float amount, float shimmerDecay, float semitones) noexcept;

    // Silence is cheap: once the input is silent and everything the engine holds has stayed within
    // FeedbackNetwork::kRestLevel (-150 dBFS) for its whole memory, the stages are cleared to exact
    // zeros and the engine rests. A resting block mixes the dry signal alone as usual and moves every
    // ramp, phase and position on exactly as a processed block would, so the next sound meets the
    // engine as if it had run on; it wakes with the first block whose input is louder.
    // Tests only (before processing): turns the shortcut off, so that every block runs in full.
    void setSilenceShortcut (bool enabled) noexcept
    {
        silenceShortcut = enabled;
        resting = resting && enabled;
    }
    // Audio thread (or between blocks): whether the last block rested, and how many did since prepare.
    bool isResting() const noexcept { return resting; }
    long long getRestingBlockCount() const noexcept { return restingBlocks; }
    // Audio thread, after process: the largest magnitude of the block's first two channels (NaNs
    // aside) where it is known without a scan (resting blocks), else infinity.
    float lastOutputPeak() const noexcept { return outputPeak; }

    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    const FeedbackNetwork& getNetwork() const noexcept { return network; }
    const InputStage& getInput() const noexcept { return input; }

private:
    void processBlock (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence,
                       EarlyReflectionPath* early) noexcept;
    // The shifter's output for this block, from what the lines sent it in the last; nullptr while off.
    const float* shimmerReturn (const BlockParameters& params, int numSamples) noexcept;
    // After a processed block: whether everything now holds only near-silence, then clears the stages
    // and rests from the next block.
    void watchForRest (float dryPeak, int numSamples, EarlyReflectionPath* early) noexcept;
    // A block of silent input while resting.
    void passSilence (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence,
                      EarlyReflectionPath* early) noexcept;
    // Whether the shimmer's gain is moving or about to (a resting block then runs in full instead).
    bool shimmerGainMoves (const BlockParameters& params) const noexcept;
    // The block's output becomes its dry part alone, mixed as usual, and the engine starts again.
    void recoverFromFault (juce::AudioBuffer<float>& buffer) noexcept;

    double sampleRate = 44100.0;
    int maximumBlockSize = 0;
    int pieceSize = 0;

    InputStage input;
    FeedbackNetwork network;
    ShimmerProcessor shimmer;
    OutputStage output;
    WetToneFilter lowCut { WetToneFilter::Kind::lowCut };
    WetToneFilter highCut { WetToneFilter::Kind::highCut };
    Ducker ducker;
    // The taps as the cuts and the ducking leave them, while any of them runs.
    juce::AudioBuffer<float> toneBuffer;

    // Keeps the last pieces' sends for the shifter, kShimmerSendDelay behind.
    void rememberSend (int numSamples) noexcept;

    SmoothRamp smoothedShimmerGain;
    bool shimmerRunning = false;
    std::vector<float> returnBuffer;
    std::vector<float> sendHistory; // a power of two, at least kShimmerSendDelay + the longest piece
    int sendHistoryWrite = 0;
    juce::AudioBuffer<float> earlyBuffer;

    bool silenceShortcut = true;
    bool resting = false;
    // Samples in a row of silent input.
    int silentInputSamples = 0;
    long long restingBlocks = 0;
    float outputPeak = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (ReverbEngine)
};
