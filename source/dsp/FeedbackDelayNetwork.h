#pragma once

#include "dsp/BlockParameters.h"
#include "dsp/EarlyReflectionPath.h"
#include "dsp/NetworkKernel.h"
#include "dsp/ShimmerProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <vector>

// The reverb engine: pre-delay, four allpass diffusers, eight modulated damped lines mixed by an
// orthogonal matrix, the shimmer in the feedback path, and the stereo output stage up to the gain.
// prepare and reset run while no block is processed; process runs on the audio thread.
class FeedbackDelayNetwork
{
public:
    static constexpr int kNumLines = 8;
    static constexpr int kNumDiffusers = 4;
    static constexpr int kCrossfadeLength = 512;
    static constexpr float kMaxFeedbackGain = 0.9905f;
    static constexpr float kMinDecaySeconds = 0.05f;
    static constexpr float kMaxDecaySeconds = 60.0f;
    static constexpr float kReferenceDecaySeconds = 4.0f;
    static constexpr float kModulationDepthSeconds = 0.005f;
    static constexpr float kInvSqrt8 = 0.353553385f;

    // One circulating line with its damping filters. The coefficient caches remember the damping
    // values they were computed for (-1 = none). The samples themselves live in the network's shared
    // line memory, one line after the other (slot p of line i at i * lineStride + p), so that
    // consecutive samples of a line can be read and written as vectors.
    struct FdnLine
    {
        int size = 0;
        int writePos = 0;
        float lowpassState = 0.0f;
        float highpassOut = 0.0f;
        float highpassIn = 0.0f;
        float lineSampleRate = 44100.0f;
        float lowpassCoeff = 0.0f;
        float lowpassGain = 1.0f;
        float highpassCoeff = 0.0f;
        float cachedHf = -1.0f;
        float cachedLf = -1.0f;
    };

    struct Diffuser
    {
        std::vector<float> line;
        int length = 0;
        int writePos = 0;
        int delay = 0;
        float coefficient = 0.7f;
    };

    explicit FeedbackDelayNetwork (double nominalSampleRate = 44100.0);

    // Allocates every buffer for the sample rate and the largest block, clears them, resets the smoothers.
    void prepare (double newSampleRate, int maximumBlockSize);
    // Clears lines, filters and the shimmer; leaves smoothers, line lengths and gains alone.
    void reset() noexcept;

    // Audio thread. Processes buffer in place; params already carry the analysis blend; influence is
    // imageInfluence in 0..1. Longer blocks than prepared are taken in prepared-size pieces. An early
    // path, when given, hears the pre-delayed input and its output joins the wet taps.
    void process (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence,
                  EarlyReflectionPath* early = nullptr) noexcept;

    // Before processing (prepare picks the fastest loop this processor can run): the per-sample loop
    // to use, so that tests can check every build of it.
    void setKernel (NetworkKernel::Function k) noexcept { kernel = k; }
    // Before processing (prepare picks them where the processor has AVX2): whether the diffusers and
    // the output stage run eight samples at a time, so that tests can compare both builds.
    void setWideStages (bool useWide) noexcept { wideStages = useWide; }

    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    const float* getFeedbackGains() const noexcept { return feedbackGains; }
    float getInputScale() const noexcept { return inputScale; }
    float getLineLength (int line) const noexcept { return lineLengths[(size_t) line].getCurrentValue(); }

    // The RT60 law: the gain per pass through a line of lengthMs that loses 60 dB in decaySeconds
    // (limited to 0.05 .. 60 s), never above the ceiling.
    static float feedbackGainFor (float lengthMs, float decaySeconds) noexcept;
    // Gains of all lines for the given lengths (samples) and weights, and the matching input scale:
    // decays longer than the 4 s reference are fed less, so a long tail does not pile up energy.
    static float computeFeedbackGains (const float lengthsInSamples[kNumLines], const float lineGains[kNumLines],
                                       float decaySeconds, double sampleRate, float gains[kNumLines]) noexcept;

    // H8 x: the normalised Sylvester Hadamard product as a butterfly.
    static void hadamard (const float in[kNumLines], float out[kNumLines]) noexcept
    {
        const float a0 = in[0] + in[1], a1 = in[0] - in[1], a2 = in[2] + in[3], a3 = in[2] - in[3];
        const float a4 = in[4] + in[5], a5 = in[4] - in[5], a6 = in[6] + in[7], a7 = in[6] - in[7];
        const float b0 = a0 + a2, b1 = a1 + a3, b2 = a0 - a2, b3 = a1 - a3;
        const float b4 = a4 + a6, b5 = a5 + a7, b6 = a4 - a6, b7 = a5 - a7;
        out[0] = (b0 + b4) * kInvSqrt8;
        out[1] = (b1 + b5) * kInvSqrt8;
        out[2] = (b2 + b6) * kInvSqrt8;
        out[3] = (b3 + b7) * kInvSqrt8;
        out[4] = (b0 - b4) * kInvSqrt8;
        out[5] = (b1 - b5) * kInvSqrt8;
        out[6] = (b2 - b6) * kInvSqrt8;
        out[7] = (b3 - b7) * kInvSqrt8;
    }
    static void fillHadamardMatrix (float out[kNumLines][kNumLines]) noexcept;
    // Blends H8 towards the analysis matrix and orthonormalises the rows (modified Gram-Schmidt);
    // a row that collapses becomes the unit row on the diagonal.
    static void buildOrthoBlendedMatrix (const float analysis[kNumLines][kNumLines], float blend,
                                         float out[kNumLines][kNumLines]) noexcept;

    // The modulation LFO (a rational sine approximation) of a phase in 0 .. 2 pi.
    static float lfoValue (float theta) noexcept
    {
        constexpr float pi = juce::MathConstants<float>::pi;
        const bool secondHalf = theta > pi;
        const float folded = theta - pi;
        const float u = secondHalf ? folded : theta;
        const float p = u * (pi - u);
        const float s = 16.0f * p / (49.348026f - 4.0f * p);
        return secondHalf ? -s : s;
    }

    // How far back a line reads for its current length, LFO value, depth (0..1) and buffer size: never
    // beyond 1.5 times the length or the buffer, never closer than one sample. Written so that even a
    // non-finite length or modulation yields a position inside the buffer.
    static float modulatedReadDelay (float length, float lfo, float depth, float sampleRate, int bufferSize) noexcept
    {
        const float m = length + lfo * depth * kModulationDepthSeconds * sampleRate;
        float v = m >= 1.0f ? m : 1.0f;
        v = std::min (v, 1.5f * length);
        v = std::min (v, (float) (bufferSize - 1));
        v = std::min (v, (float) (bufferSize - 2));
        return v > 0.0f ? v : 0.0f;
    }

private:
    struct DcBlocker
    {
        float previousOutput = 0.0f;
        float previousInput = 0.0f;
        float coefficient = 0.0f;
    };

    struct StereoDcBlocker
    {
        float previousOutput[2] {};
        float previousInput[2] {};
        float coefficient = 0.0f;
    };

    void processBlock (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence,
                       EarlyReflectionPath* early) noexcept;
    void prepareControlTracks (NetworkKernel::Block& block, int numSamples) noexcept;
    void renderInput (int numSamples, int preDelaySamples, bool keepPreDelayed) noexcept;
    void renderOutput (juce::AudioBuffer<float>& buffer, int numSamples, float wet, float gain, float width) noexcept;
    // The AVX2 builds of the diffuser and output loops (FeedbackDelayNetworkAvx2.cpp), eight samples at
    // a time with the operations of the four-wide code, so both give the same bits. Each returns how
    // many leading samples it did, a multiple of 8; the portable loops finish the block. 0 where AVX2
    // cannot exist, and from the diffusers while a stage's delay is below 8 samples.
    static int diffuseAvx2 (Diffuser* stages, float* x, const float* g, int numSamples) noexcept;
    static int renderOutputAvx2 (const float* tapL, const float* tapR, const float* dryL, const float* dryR,
                                 float* outL, float* outR, int numSamples, float wet, float gain, float width) noexcept;
    static bool isFinite (const juce::AudioBuffer<float>& buffer) noexcept;
    void resetSmoothers() noexcept;
    // The block's output becomes its dry part alone, mixed as usual, and the engine starts again.
    void recoverFromFault (juce::AudioBuffer<float>& buffer, float wet, float gain) noexcept;

    double sampleRate;

    std::vector<float> preDelayLeft;
    std::vector<float> preDelayRight;
    int preDelayLength = 0;
    int preDelayWritePos = 0;

    std::array<Diffuser, kNumDiffusers> diffusers;
    std::array<FdnLine, kNumLines> lines;
    std::vector<float> lineMemory;
    float* lineMemoryBase = nullptr; // lineMemory's first 32-byte boundary
    int lineStride = 0;              // floats from one line to the next, at least the line size
    float lfoPhases[kNumLines] {};
    std::array<juce::SmoothedValue<float>, kNumLines> lineLengths;

    ShimmerProcessor shimmer;

    std::vector<float> sendBuffer;
    std::vector<float> returnBuffer;
    juce::AudioBuffer<float> dryBuffer;

    float feedbackGains[kNumLines] {};
    // What feedbackGains and inputScale were last worked out from.
    struct GainLawInputs
    {
        float lengths[kNumLines] {};
        float lineGains[kNumLines] {};
        float decaySeconds = 0.0f;

        bool operator== (const GainLawInputs& other) const noexcept
        {
            // Exact comparison on purpose: any change, however small, recomputes (a NaN never matches).
            for (int i = 0; i < kNumLines; ++i)
                if (! (lengths[i] == other.lengths[i] && lineGains[i] == other.lineGains[i]))
                    return false;
            return decaySeconds == other.decaySeconds;
        }
    };
    GainLawInputs gainLawInputs;
    bool gainLawValid = false;

    float storedMatrix[kNumLines][kNumLines] {};
    float crossfadePosition = 1.0f;
    bool storedHasMatrix = false;

    DcBlocker shimmerDcBlocker;
    StereoDcBlocker outputDcBlocker;

    juce::SmoothedValue<float> smoothedDecay;
    juce::SmoothedValue<float> smoothedDiffusion;
    juce::SmoothedValue<float> smoothedHfDamping;
    juce::SmoothedValue<float> smoothedLfDamping;
    juce::SmoothedValue<float> smoothedShimmerAmount;
    juce::SmoothedValue<float> smoothedModDepth;
    juce::SmoothedValue<float> smoothedModRate;
    juce::SmoothedValue<float> smoothedWet;
    juce::SmoothedValue<float> smoothedGain;
    juce::SmoothedValue<float> smoothedWidth;

    // Block-rate state of this implementation: the prepared block size, the input scale of the gain law,
    // and the two mixing matrices. The old matrix is held for the whole crossfade, however many blocks
    // it spans, so a long crossfade really moves from the previous matrix to the new one.
    int maximumBlockSize = 0;
    std::vector<float> diffusedInput;
    std::vector<float> diffusionCoefficients;
    juce::AudioBuffer<float> wetBuffer;
    // The pre-delayed stereo input and the early path's output, used only while a path is active.
    juce::AudioBuffer<float> preDelayedBuffer;
    juce::AudioBuffer<float> earlyBuffer;
    // Per-sample values for the loop while lengths or controls glide (the lengths eight per sample).
    std::vector<float> lengthTrack;
    std::vector<float> depthTrack;
    std::vector<float> lowpassCoeffTrack;
    std::vector<float> lowpassGainTrack;
    std::vector<float> highpassCoeffTrack;
    float steadyLengths[kNumLines] {};
    NetworkKernel::Function kernel = &NetworkKernel::runPortable;
    bool wideStages = false;
    float wholeTurn = juce::MathConstants<float>::twoPi;
    float inputScale = kInvSqrt8;
    float newMatrix[kNumLines][kNumLines] {};
    float oldMatrix[kNumLines][kNumLines] {};
    bool newIsHadamard = true;
    bool oldIsHadamard = true;

    JUCE_DECLARE_NON_COPYABLE (FeedbackDelayNetwork)
};
