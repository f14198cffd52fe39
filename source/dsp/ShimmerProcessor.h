#pragma once

#include "dsp/RealFft.h"

#include <juce_core/juce_core.h>

#include <vector>

// Phase-vocoder pitch shifter of the feedback path: 2048-point frames, hop 512, Hann window, one mono
// stream. Input enters the FIFO at position frame - hop = 1536 and leaves with the first frame that
// holds it, one frame later: the latency is 2048 samples. All processing runs on the audio thread.
class ShimmerProcessor
{
public:
    static constexpr int kFftOrder = 11;
    static constexpr int kFrameSize = 1 << kFftOrder;
    static constexpr int kHopSize = kFrameSize / 4;
    static constexpr int kNumBins = kFrameSize / 2 + 1;
    static constexpr int kFifoStart = kFrameSize - kHopSize;
    static constexpr int kLatency = kFrameSize;

    ShimmerProcessor();

    // Sizes and clears every buffer and builds the window. The block size is not needed: the shifter
    // works on fixed frames whatever the block length.
    void prepare (double sampleRate, int maximumBlockSize);
    // Clears the FIFOs, the accumulator and the phase memories; the window is kept.
    void reset() noexcept;

    // After prepare, which picks the eight-bin loops where the processor has AVX2: whether to use
    // them, so that tests can compare both builds.
    void setWideVectors (bool useWide) noexcept { useAvx2 = useWide; }

    // Reads numSamples from input and adds the shifted signal times gain into output.
    void process (const float* input, float* output, int numSamples, float ratio, float gain) noexcept;

    // Resting through silence (see ReverbEngine), audio thread. A frame whose input stays within this
    // (-140 dBFS) is quiet: its output is far below hearing, and the phase memories start again after
    // it, as after a reset, so that a shifter that ran through a silence and one that rested shift the
    // next sound alike.
    static constexpr float kQuietLevel = 1.0e-7f;
    // Whether the last four frames (all that the accumulator and the output FIFO hold) and the input
    // since were quiet.
    bool isQuiet() const noexcept;
    // Clears the FIFOs, the accumulator and the phase memories to zeros once resting starts; the
    // frame timing stays.
    void clearForRest() noexcept;
    // A block of silence while resting: the frame timing moves on as process would have moved it.
    void passSilence (int numSamples) noexcept;

    // The interval the shifter uses for a pitch setting: with the lock on, the nearest octave, fifth or
    // fourth within two octaves, a tie going to the lower one.
    static float quantiseToHarmonic (float semitones) noexcept;
    // 2^(p / 12) of the (optionally locked) pitch, limited to two octaves either way.
    static float pitchRatio (float semitones, bool harmonicLock) noexcept;

private:
    void processFrame (float ratio) noexcept;
    // Bins 0 .. numBins - 1 (a multiple of eight) of the analysis and the synthesis, eight at a time;
    // only on processors with AVX2 (ShimmerBinsAvx2.cpp).
    void analyseBinsAvx2 (const float* data, int numBins, float toFrequencyScale) noexcept;
    void synthesiseBinsAvx2 (float* data, int numBins, float toPhaseScale) noexcept;

    RealFft fft;
    float shimmerSampleRate = 44100.0f;
    float binHz = 0.0f;
    float expectedPhaseStep = 0.0f;
    float overlapScale = 1.0f;
    std::vector<float> window;
    std::vector<float> synthesisWindow;
    std::vector<float> lastPhase;
    std::vector<float> sumPhase;
    std::vector<float> analysisMagnitude;
    std::vector<float> analysisFrequency;
    std::vector<float> synthesisMagnitude;
    std::vector<float> synthesisFrequency;
    std::vector<float> inputFifo;
    std::vector<float> outputFifo;
    std::vector<float> outputAccumulator;
    int fifoPosition = kFifoStart;
    bool useAvx2 = false;
    // Bit i: whether the i-th newest hop of the last frame's input was quiet; and how many frames in
    // a row (up to four) were quiet throughout.
    unsigned quietHops = 0xfu;
    int quietFrames = 4;

    JUCE_DECLARE_NON_COPYABLE (ShimmerProcessor)
};
