#pragma once

#include "dsp/BlockParameters.h"
#include "dsp/NetworkKernel.h"
#include "dsp/SmoothRamp.h"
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
    // New line lengths, line gains or matrix are reached together by a raised-cosine crossfade from
    // reads at the old lengths mixed by the old matrix to reads at the new ones mixed by the new one,
    // which keeps the pitch of what the lines hold (a glide of the lengths would bend it). A steady
    // tone's phase at the output moves from the old network's to the new one's as the old pattern
    // decays and the new one builds; the slower that move, the less the tone's frequency deviates
    // (a fade of 80 ms left 20 to 90 cents; one of 1.2 s up to 28 on a 300 Hz tone, one of 1.8 s up
    // to 17), and the power keeping of the mix (NetworkKernel::mixKeepingPower) lets the tail ring on
    // at its level meanwhile.
    static constexpr double kLengthFadeSeconds = 1.8;
    // A crossfade starts once what it would bring has held still this long: a knob turned over a
    // second makes one fade from where it started to where it stopped, not a chain of fades to the
    // sets it passed through (each a new pattern for a steady tone's phase to move to: a 300 Hz tone
    // moved by 90 cents). A jump waits no more than this before its fade.
    static constexpr double kLengthSettleSeconds = 0.12;
    // How long the crossfade's power trackers listen (NetworkKernel::mixKeepingPower): a few periods
    // of a low tone, so that the gain does not follow the waveform.
    static constexpr double kFadePowerSeconds = 0.02;
    // No line passes more than this at any frequency: enough for a 60 s decay on lines down to 2 ms,
    // and with the orthogonal mixing it keeps the loop's gain below 1.
    static constexpr float kMaxFeedbackGain = 0.99995f;
    static constexpr float kMinDecaySeconds = 0.05f;
    // The decay glides in its logarithm, where equal steps change the lines' gains per pass by equal
    // factors: in seconds, a move from 2.5 to 60 s changed them almost all in its first steps, and
    // each 32-sample piece's step of the absorption clicked (-75 dBFS above 3 kHz on a tone).
    static constexpr double kDecayGlideSeconds = 0.4;
    // The high damping's shelf moves over a piece-by-piece design too: a large move glides long enough
    // that no piece steps it audibly.
    static constexpr double kHfDampingGlideSeconds = 0.25;
    // The logarithm the decay glides in, of a knob value (seconds); any thread.
    static float logDecay (float decaySeconds) noexcept
    {
        return std::log (std::max (kMinDecaySeconds, std::min (kMaxDecaySeconds, decaySeconds)));
    }
    // A line's own decay, the knob's times the picture's weight (up to 1.5), may run past the knob's 60 s.
    static constexpr float kMaxDecaySeconds = 100.0f;
    static constexpr float kReferenceDecaySeconds = 4.0f;
    static constexpr float kModulationDepthSeconds = 0.005f;
    // The largest relative pitch change one pass through a modulated line may make (about 1.4 cents; a
    // sound circulating through many lines adds their bends up): at fast rates the depth shrinks so
    // that the lines chorus instead of warbling.
    static constexpr float kMaxPitchDeviation = 0.0008f;
    static constexpr float kInvSqrt8 = lanes::kInvSqrt8;
    // How long the lines take to become lossless when frozen, and to return to the decay after.
    static constexpr double kFreezeSeconds = 0.03;
    // Each line's input passes an allpass of its own before the line (the in-loop diffuser): the loop
    // then holds more delay, so more resonances share the spectrum and the late tail's spectrum is
    // smoother, and each pass smears in time. The delays are off the millisecond grid of the default
    // lengths (a shared grid makes the spectrum repeat); the coefficient is small because the
    // allpass's group delay swings with frequency by (1 +- g) / (1 -+ g), and with it how long a
    // frequency stays in the loop, so a large one would give the decay a ripple across frequency.
    static constexpr float kLoopDiffuserMs[NetworkKernel::kNumLines] = { 11.3554f, 13.7671f, 17.9877f, 19.696f,
                                                                         25.223f,  28.4387f, 33.8651f, 37.5833f };
    static constexpr float kLoopDiffuserCoefficient = 0.1f;

    // One circulating line's position and the state of its absorption filters (LineAbsorption). The
    // samples themselves live in the network's shared line memory, one line after the other (slot p
    // of line i at i * lineStride + p), so that consecutive samples of a line can be read and written
    // as vectors.
    struct FdnLine
    {
        int size = 0;
        int writePos = 0;
        float shelfState1 = 0.0f;
        float shelfState2 = 0.0f;
        float lowpassState = 0.0f;
    };

    FeedbackNetwork();

    // The lines' lengths and their in-loop diffusers' delays are whole samples, coprime to each other
    // and to the numFixed delays given (the input diffusers' in the engine), so that no two delays of
    // the reverb share a comb.
    void prepare (double sampleRate, int maximumBlockSize, const int* fixedDelays = nullptr, int numFixed = 0);
    // Clears the lines, their filters and phases, the send, the taps' DC blockers and the crossfade;
    // leaves smoothers, line lengths and gains alone.
    void reset() noexcept;
    // The control ramps back at their start values, as after prepare.
    void resetSmoothers() noexcept;
    // Forgets what the shimmer's return left in its DC blocker, for a shimmer that starts again.
    void resetShimmerReturn() noexcept { shimmerDcBlocker.previousInput = shimmerDcBlocker.previousOutput = 0.0f; }
    // Puts non-finite ramps and line lengths back to their defaults after a fault.
    void heal() noexcept;

    // Decay, damping, modulation and line lengths (the picture's, blended, when it has a matrix).
    // While params.freeze is on the lines glide to lossless and hold their lengths, their matrix and
    // a modulation depth of 0 (see isFrozen).
    void setTargets (const BlockParameters& params) noexcept;

    // One block: the diffused input goes in, the shimmer's return and the early path's output (either
    // may be nullptr while off) join it, and the send and the stereo taps come out.
    void process (const float* diffused, const float* shimmerReturn, const float* earlyLeft, const float* earlyRight,
                  int numSamples, const BlockParameters& params, float influence) noexcept;

    // What the last block sent to the shimmer, and its taps.
    const float* send() const noexcept { return sendBuffer.data(); }
    const float* tapLeft() const noexcept { return tapBuffer.getReadPointer (0); }
    const float* tapRight() const noexcept { return tapBuffer.getReadPointer (1); }
    // Whether the lines are held (set by setTargets from the block's freeze).
    bool isFrozen() const noexcept { return frozen; }
    // True when the last block wrote a non-finite value to the lines.
    bool faulted() const noexcept { return lastBlockFaulted; }

    // Resting through silence (see ReverbEngine), audio thread. -150 dBFS: 30 dB below what resting
    // may change the output by, which covers the sums of lines, the filters' overshoot and +12 dB of
    // output gain between a line and the output.
    static constexpr float kRestLevel = 3.0e-8f;
    // Whether nothing the network holds can come out louder than kRestLevel: every line wrote at most
    // that for a whole line's length, and the filters and DC blockers hold no more.
    bool holdsOnlyQuiet() const noexcept;
    // Whether the lines lose on every pass, so that a tail dies away on its own.
    bool tailCanDecay() const noexcept;
    // Clears the lines, the filters, the send and the taps to exact zeros once resting starts.
    void clearForRest() noexcept;
    // A block in which the lines hold exact zeros and nothing is fed: every ramp, the matrix crossfade,
    // the LFO phases and the write position move on exactly as process would have moved them, so the
    // next sound meets the network as if it had run on.
    void passSilence (int numSamples, const BlockParameters& params, float influence) noexcept;
    // The phase after steps of lanes::advancePhase by increment, without taking them one by one.
    static float advancedPhase (float phase, float increment, int steps) noexcept;

    // Before processing (prepare picks the fastest loop this processor can run): whether the
    // per-sample loop runs its AVX2 build, so that tests can check both.
    void setWideVectors (bool useWide) noexcept
    {
        kernel = useWide ? &NetworkKernel::runAvx2 : &NetworkKernel::runPortable;
    }

    // The last block's mid-band gains per pass, and its absorption filters (one set per line).
    const float* getFeedbackGains() const noexcept { return feedbackGains; }
    const NetworkKernel::LineFilters& getLineFilters() const noexcept { return steadyFilters; }
    float getInputScale() const noexcept { return inputScale; }
    // The length the lines read at (during a crossfade, the new one), and the one asked for last.
    float getLineLength (int line) const noexcept { return lengthsNow[line]; }
    // A line's in-loop diffuser's delay in samples: a pass round the loop through the line takes the
    // line's length and this, on average over frequency.
    int getLoopDiffuserDelay (int line) const noexcept { return loopDelays[line]; }
    float getLineTarget (int line) const noexcept { return (float) snappedTargets[line]; }
    bool lengthsFading() const noexcept { return fading; }
    static constexpr int kMaxFixedDelays = 8;

    // The RT60 law: the gain per pass through a line of lengthMs that loses 60 dB in decaySeconds
    // (limited to 0.05 .. 100 s), never above the ceiling.
    static float feedbackGainFor (float lengthMs, float decaySeconds) noexcept;
    // Gains of all lines for the given lengths of their loops (samples: a line's length and its in-loop
    // diffuser's delay) and weights, and the matching input scale.
    // The weights spread the lines' decays around decaySeconds without moving it: they are scaled so
    // that the loss per second, averaged over the time a sound spends in each line, is the knob's.
    // Decays longer than the 4 s reference are fed less, so a long tail does not pile up energy.
    static float computeFeedbackGains (const float lengthsInSamples[kNumLines], const float lineGains[kNumLines],
                                       float decaySeconds, double sampleRate, float gains[kNumLines]) noexcept;
    // Each line's share of the common input for its loop's length (samples), its weight and the decay:
    // its sign times the loss its own decay gives over the time its loop takes beyond the shortest,
    // all scaled to keep the power fed. A decay much shorter than the loops would otherwise start with
    // a burst of equally loud first passes, one per line, that outlasts the decay itself.
    // gains are the lines' gains per pass (computeFeedbackGains).
    static void injectionWeightsFor (const float loopsInSamples[kNumLines], const float gains[kNumLines],
                                     float out[kNumLines]) noexcept;
    // The modulation's depth in seconds at 100 % for an LFO rate: 5 ms, less where that would bend
    // the pitch by more than kMaxPitchDeviation.
    static float modulationDepthSeconds (float rateHz) noexcept;
    // The modulation's depth in samples for the knobs' depth (percent) and rate at sampleRate.
    static float depthInSamples (float modDepthPercent, float rateHz, double sampleRate) noexcept;
    // How much of the loss of reads between samples the absorption counts in (0 .. 1), for a depth in
    // samples.
    static float interpolatedShare (float depthSamples) noexcept;
    // The whole-sample lengths the lines take at sampleRate for the wanted ones (ms), beside the fixed
    // delays given and the in-loop diffusers' (loopDiffuserDelays): those prepare and setTargets settle
    // on. Any thread; no allocation.
    static void snapLengths (const float wantedMs[kNumLines], double sampleRate, const int* fixed, int numFixed,
                             int out[kNumLines]) noexcept;
    // The in-loop diffusers' delays in samples at sampleRate, coprime to each other and to the fixed
    // delays given. Any thread; no allocation.
    static void loopDiffuserDelays (double sampleRate, const int* fixed, int numFixed, int out[kNumLines]) noexcept;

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
    void updateMatrices (const BlockParameters& params, float influence) noexcept;
    void prepareControlTracks (NetworkKernel::Block& block, int numSamples) noexcept;
    void runKernel (NetworkKernel::Block& block) noexcept;

    double sampleRate = 44100.0;
    std::array<FdnLine, kNumLines> lines;
    std::vector<float> lineMemory;
    float* lineMemoryBase = nullptr; // lineMemory's first 32-byte boundary
    int lineStride = 0;              // floats from one line to the next, at least the line size
    float lfoPhases[kNumLines] {};
    int fixedDelays[kMaxFixedDelays] {};
    int numFixedDelays = 0;
    float lastWantedMs[kNumLines] {};
    bool lastWantedValid = false;
    int snappedTargets[kNumLines] {};
    int defaultLengths[kNumLines] {};
    int loopDelays[kNumLines] {};
    float* loopMemoryBase = nullptr; // the in-loop diffusers' memory, after the lines' in lineMemory

    std::vector<float> sendBuffer;
    juce::AudioBuffer<float> tapBuffer;

    // The gain law and the absorption filters of the lines, worked out again only when what they
    // depend on moves; while it glides, once per chunk of the kernel.
    struct AbsorptionInputs
    {
        GainLawInputs gainLaw;
        float hfDamping = 0.0f;
        float lfDamping = 0.0f;
        float interpolated = 0.0f;
        float weightDecaySeconds = 0.0f; // what the input's weights are made for

        bool operator== (const AbsorptionInputs& other) const noexcept
        {
            return gainLaw == other.gainLaw && hfDamping == other.hfDamping && lfDamping == other.lfDamping &&
                   interpolated == other.interpolated && weightDecaySeconds == other.weightDecaySeconds;
        }
    };
    void designAbsorption (const AbsorptionInputs& inputs, NetworkKernel::LineFilters& out) noexcept;

    float feedbackGains[kNumLines] {};
    float inputScale = lanes::kInvSqrt8;

    AbsorptionInputs steadyInputs;
    bool steadyValid = false;
    NetworkKernel::LineFilters steadyFilters;
    std::vector<NetworkKernel::LineFilters> chunkFilters;
    std::vector<float> pieceScales;
    std::vector<float> scaledInput;
    float appliedInputScale = lanes::kInvSqrt8;
    void scaleInput (NetworkKernel::Block& block, int numSamples, int pieces) noexcept;
    float depthInSamples (float modDepthPercent, float rateHz) const noexcept
    {
        return depthInSamples (modDepthPercent, rateHz, sampleRate);
    }
    // The picture's weights of the lines' decays: the ones asked for by the block, the ones the gain
    // law uses, and while fading the old ones (the gains crossfade with the lengths).
    float lineGainsWanted[kNumLines] {};
    float lineGainsNow[kNumLines] {};
    float lineGainsFrom[kNumLines] {};

    // The matrix the block asks for (the picture's blended towards H8 by influence), the one mixing
    // now and, while the lines crossfade, the one before it.
    float wantedMatrix[kNumLines][kNumLines] {};
    bool wantedIsHadamard = true;
    float newMatrix[kNumLines][kNumLines] {};
    float oldMatrix[kNumLines][kNumLines] {};
    bool newIsHadamard = true;
    bool oldIsHadamard = true;

    DcBlocker shimmerDcBlocker;
    StereoDcBlocker outputDcBlocker;

    SmoothRamp smoothedDecay; // the logarithm of the decay in seconds (logDecay)
    // The same for the input's weights (injectionWeightsFor), gliding faster: a decay moved from short to
    // long has its first passes weighted for it soon, and the weights still never step.
    SmoothRamp smoothedWeightDecay;
    static constexpr double kWeightGlideSeconds = 0.2;
    float decayWanted = 2.5f; // the knob's decay, which the glide arrives at
    SmoothRamp smoothedHfDamping;
    SmoothRamp smoothedLfDamping;
    SmoothRamp smoothedDepthSamples;
    SmoothRamp smoothedModRate;
    // 0 .. 1: how far the lines have gone towards lossless; while it is above 0 the kernel gets the
    // share of the absorption kept, sample by sample (NetworkKernel::Block::absorptionKept).
    SmoothRamp smoothedFrozen;
    bool frozen = false;
    std::vector<float> keptTrack;

    // Per-sample values for the loop while controls glide, and the new reads' weight while lengths
    // crossfade.
    std::vector<float> depthTrack;
    std::vector<float> fadeTrack;
    // The lengths the lines read at, and while fading, the old ones and how far the fade has come.
    float lengthsNow[kNumLines] {};
    float fadeFrom[kNumLines] {};
    int fadeDone = 0;
    int fadeSamples = 1;
    NetworkKernel::Block::FadePower fadeReadPower, fadeMixPower;
    float fadePowerCoefficient = 0.0f;
    bool fading = false;
    // Nothing was written to the lines since prepare or reset: new settings are taken at once.
    bool linesEmpty = true;
    // What the last block asked the crossfade for, and for how many samples it has asked the same.
    int settleTargets[kNumLines] {};
    float settleGains[kNumLines] {};
    float settleMatrix[kNumLines][kNumLines] {};
    bool settleIsHadamard = true;
    int settledSamples = 0;
    int settleSamples = 1;
    // Whether what the block asks for has held still for settleSamples before this block of n.
    bool fadeTargetsSettled (int n) noexcept;
    // The block-rate steps every block takes first, processed or resting.
    void beginBlock (int numSamples, const BlockParameters& params, float influence) noexcept;
    void takeLineGains (const BlockParameters& params) noexcept;
    void startLengthFade (int n) noexcept;
    NetworkKernel::Function kernel = &NetworkKernel::runPortable;
    NetworkKernel::Block kernelBlock;
    float wholeTurn = juce::MathConstants<float>::twoPi;
    float phaseIncrement = 0.0f;
    bool lastBlockFaulted = false;
    float lastModDepth = -1.0f, lastModRate = -1.0f, lastDepthSamples = 0.0f;
    // Resting blocks whose LFO steps are still to be taken, all at pendingIncrement.
    int pendingPhaseSteps = 0;
    float pendingIncrement = 0.0f;
    void catchUpPhases() noexcept;
    // How many samples in a row (up to a line's size) every line wrote at most kRestLevel.
    int quietSamples = 0;

    JUCE_DECLARE_NON_COPYABLE (FeedbackNetwork)
};
