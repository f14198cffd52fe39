#pragma once

#include "dsp/BlockParameters.h"
#include "dsp/NetworkKernel.h"
#include "dsp/simd/LaneMaths.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// Eight modulated, damped lines mixed by an orthogonal matrix, with the DC-blocked stereo taps: the
// block-rate work (the gain law, the matrix and its crossfade, the per-sample control tracks) around
// the per-sample loop of NetworkKernel. prepare allocates; reset clears; process runs on the audio
// thread.
class FeedbackNetwork
{
public:
    static constexpr int kNumLines = NetworkKernel::kNumLines;
    static constexpr int kCrossfadeLength = 512;
    static constexpr float kMaxFeedbackGain = 0.9905f;
    static constexpr float kMinDecaySeconds = 0.05f;
    static constexpr float kMaxDecaySeconds = 60.0f;
    static constexpr float kReferenceDecaySeconds = 4.0f;
    static constexpr float kModulationDepthSeconds = 0.005f;
    static constexpr float kInvSqrt8 = lanes::kInvSqrt8;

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

    FeedbackNetwork();

    // The lines' lengths are whole samples, coprime to each other and to the numFixed delays given
    // (the diffusers' in the engine), so that no two delays of the reverb share a comb.
    void prepare (double sampleRate, int maximumBlockSize, const int* fixedDelays = nullptr, int numFixed = 0);
    // Clears the lines, their filters and phases, the send, the taps' DC blockers and the crossfade;
    // leaves smoothers, line lengths and gains alone.
    void reset() noexcept;
    // The control ramps back at their start values, as after prepare.
    void resetSmoothers() noexcept;
    // Puts non-finite ramps and line lengths back to their defaults after a fault.
    void heal() noexcept;

    // Decay, damping, modulation and line lengths (the picture's, blended, when it has a matrix).
    void setTargets (const BlockParameters& params) noexcept;

    // One block: the diffused input goes in, the shimmer's return and the early path's output (either
    // may be nullptr while off) join it, and the send and the stereo taps come out.
    void process (const float* diffused, const float* shimmerReturn, const float* earlyLeft, const float* earlyRight,
                  int numSamples, const BlockParameters& params, float influence) noexcept;

    // What the last block sent to the shimmer, and its taps.
    const float* send() const noexcept { return sendBuffer.data(); }
    const float* tapLeft() const noexcept { return tapBuffer.getReadPointer (0); }
    const float* tapRight() const noexcept { return tapBuffer.getReadPointer (1); }
    // True when the last block wrote a non-finite value to the lines.
    bool faulted() const noexcept { return lastBlockFaulted; }

    // Before processing (prepare picks the fastest loop this processor can run): whether the
    // per-sample loop runs its AVX2 build, so that tests can check both.
    void setWideVectors (bool useWide) noexcept
    {
        kernel = useWide ? &NetworkKernel::runAvx2 : &NetworkKernel::runPortable;
    }

    const float* getFeedbackGains() const noexcept { return feedbackGains; }
    float getInputScale() const noexcept { return inputScale; }
    float getLineLength (int line) const noexcept { return lineLengths[(size_t) line].getCurrentValue(); }
    float getLineTarget (int line) const noexcept { return lineLengths[(size_t) line].getTargetValue(); }
    static constexpr int kMaxFixedDelays = 8;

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
        lanes::hadamardOfLines (in, out);
    }
    static void fillHadamardMatrix (float out[kNumLines][kNumLines]) noexcept;
    // Blends H8 towards the analysis matrix and orthonormalises the rows (modified Gram-Schmidt);
    // a row that collapses becomes the unit row on the diagonal.
    static void buildOrthoBlendedMatrix (const float analysis[kNumLines][kNumLines], float blend,
                                         float out[kNumLines][kNumLines]) noexcept;

    // The modulation LFO (a rational sine approximation) of a phase in 0 .. 2 pi, as the kernels
    // work it out.
    static float lfoValue (float theta) noexcept { return lanes::bhaskaraSine (theta); }

    // How far back a line reads for its current length, LFO value, depth (0..1) and buffer size, as the
    // kernels work it out: never beyond 1.5 times the length or the buffer, never closer than one
    // sample; even a non-finite length or modulation yields a position inside the buffer.
    static float modulatedReadDelay (float length, float lfo, float depth, float sampleRate, int bufferSize) noexcept
    {
        return lanes::readDelay (length, lfo, depth * kModulationDepthSeconds * sampleRate,
                                 lanes::readDelayLimit (length, (float) (bufferSize - 2)));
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
                if (!(lengths[i] == other.lengths[i] && lineGains[i] == other.lineGains[i]))
                    return false;
            return decaySeconds == other.decaySeconds;
        }
    };

    // The snapped lengths (samples) for the wanted ones (ms); only worked out when these change.
    void snapLineTargets (const float wantedMs[kNumLines]) noexcept;

    // The block-rate steps, in the order process takes them.
    void updateGainLaw (const BlockParameters& params) noexcept;
    void updateMatrices (const BlockParameters& params, float influence) noexcept;
    void prepareControlTracks (NetworkKernel::Block& block, int numSamples) noexcept;
    void runKernel (NetworkKernel::Block& block) noexcept;
    void storeMatrix (const BlockParameters& params) noexcept;

    double sampleRate = 44100.0;
    std::array<FdnLine, kNumLines> lines;
    std::vector<float> lineMemory;
    float* lineMemoryBase = nullptr; // lineMemory's first 32-byte boundary
    int lineStride = 0;              // floats from one line to the next, at least the line size
    float lfoPhases[kNumLines] {};
    std::array<juce::SmoothedValue<float>, kNumLines> lineLengths;
    int fixedDelays[kMaxFixedDelays] {};
    int numFixedDelays = 0;
    int maxLineLength = 1;
    float lastWantedMs[kNumLines] {};
    bool lastWantedValid = false;
    int snappedTargets[kNumLines] {};
    int defaultLengths[kNumLines] {};

    std::vector<float> sendBuffer;
    juce::AudioBuffer<float> tapBuffer;

    float feedbackGains[kNumLines] {};
    float inputScale = lanes::kInvSqrt8;
    GainLawInputs gainLawInputs;
    bool gainLawValid = false;

    // The old matrix is held for the whole crossfade, however many blocks it spans, so a long
    // crossfade really moves from the previous matrix to the new one.
    float storedMatrix[kNumLines][kNumLines] {};
    bool storedHasMatrix = false;
    float crossfadePosition = 1.0f;
    float newMatrix[kNumLines][kNumLines] {};
    float oldMatrix[kNumLines][kNumLines] {};
    bool newIsHadamard = true;
    bool oldIsHadamard = true;

    DcBlocker shimmerDcBlocker;
    StereoDcBlocker outputDcBlocker;

    juce::SmoothedValue<float> smoothedDecay;
    juce::SmoothedValue<float> smoothedHfDamping;
    juce::SmoothedValue<float> smoothedLfDamping;
    juce::SmoothedValue<float> smoothedModDepth;
    juce::SmoothedValue<float> smoothedModRate;

    // Per-sample values for the loop while lengths or controls glide (the lengths eight per sample).
    std::vector<float> lengthTrack;
    std::vector<float> depthTrack;
    std::vector<float> lowpassCoeffTrack;
    std::vector<float> lowpassGainTrack;
    std::vector<float> highpassCoeffTrack;
    float steadyLengths[kNumLines] {};
    NetworkKernel::Function kernel = &NetworkKernel::runPortable;
    float wholeTurn = juce::MathConstants<float>::twoPi;
    float phaseIncrement = 0.0f;
    bool lastBlockFaulted = false;

    JUCE_DECLARE_NON_COPYABLE (FeedbackNetwork)
};
