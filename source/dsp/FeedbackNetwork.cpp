#include "dsp/FeedbackNetwork.h"

#include "dsp/CoprimeDelays.h"
#include "dsp/LineAbsorption.h"
#include "dsp/NetworkKernelSteps.h"
#include "dsp/simd/Cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr float kPi = juce::MathConstants<float>::pi;
constexpr float kTwoPi = juce::MathConstants<float>::twoPi;
constexpr double kMaxLineSeconds = 0.341;

// The farthest a line may reach back at a rate: its memory less the interpolation's two samples.
int maxLineLengthFor (double sampleRate) noexcept { return std::max (1, (int) (kMaxLineSeconds * sampleRate) + 5 - 2); }
// The lines go to the ends of their tolerance, alternately longer and shorter. Lengths given in whole
// milliseconds (the default table) sit on a millisecond grid that whole samples alone leave them on
// within a sample, and an unmodulated tail then repeats its spectrum every 1 kHz; leaning them apart
// moves them as far off any shared grid as the tolerance allows.
constexpr int kLineLean[FeedbackNetwork::kNumLines] = { 1, -1, 1, -1, 1, -1, 1, -1 };

float dcBlockerCoefficient (double sampleRate, double cutoffHz)
{
    const double rc = 1.0 / (juce::MathConstants<double>::twoPi * cutoffHz);
    return (float) (rc / (rc + 1.0 / sampleRate));
}

// Floats from one line's start to the next. The eight lines are read and written at nearby slots at
// the same time; lines a multiple of 64 KiB apart would put those slots into the same cache sets and
// evict each other, so each line starts 8 KiB and one cache line further round than the last.
int lineStrideFor (int lineSize) noexcept
{
    constexpr int kWay = 65536, kShift = 8192 + 64;
    const int bytes = (lineSize * 4 + 63) / 64 * 64;
    if (bytes <= kWay / 2)
        return bytes / 4 + 16;
    return ((bytes - kShift + kWay - 1) / kWay * kWay + kShift) / 4;
}

// The smallest phase whose float quotient by 2 pi rounds to 1: when every phase lies in [0, 2 pi)
// and the increment is too, the turn count floor (phase / 2 pi) is 1 exactly from this phase on and
// 0 below, so the kernel needs no division.
float firstPhaseOfSecondTurn() noexcept
{
    float phase = kTwoPi;
    while (std::nextafter (phase, 0.0f) / kTwoPi >= 1.0f)
        phase = std::nextafter (phase, 0.0f);
    return phase;
}

template <typename Ramp> void healRamp (Ramp& s, float fallback) noexcept
{
    if (!std::isfinite (s.getCurrentValue()) || !std::isfinite (s.getTargetValue()))
        s.setCurrentAndTargetValue (fallback);
}
} // namespace

FeedbackNetwork::FeedbackNetwork()
{
    fillHadamardMatrix (newMatrix);
    fillHadamardMatrix (oldMatrix);
}

void FeedbackNetwork::prepare (double newSampleRate, int maximumBlockSize, const int* fixed, int numFixed)
{
    sampleRate = newSampleRate;

    const int lineSize = (int) (kMaxLineSeconds * sampleRate) + 5;
    numFixedDelays = fixed != nullptr ? juce::jlimit (0, kMaxFixedDelays, numFixed) : 0;
    std::copy (fixed, fixed + numFixedDelays, fixedDelays);
    loopDiffuserDelays (sampleRate, fixedDelays, numFixedDelays, loopDelays);
    lastWantedValid = false;
    snapLineTargets (BlockParameters::kDefaultDelayTimesMs.data());
    std::copy (snappedTargets, snappedTargets + kNumLines, defaultLengths);
    for (int i = 0; i < kNumLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line = FdnLine {};
        line.size = lineSize;
        lfoPhases[i] = (float) i * kPi * 0.25f;
        lengthsNow[i] = fadeFrom[i] = (float) defaultLengths[i];
        lineGainsWanted[i] = lineGainsNow[i] = lineGainsFrom[i] = 1.0f;
    }
    fading = false;
    linesEmpty = true;
    fadeDone = 0;
    fadePowerCoefficient = (float) (1.0 - std::exp (-1.0 / (kFadePowerSeconds * sampleRate)));
    fadeSamples = std::max (1, (int) std::floor (kLengthFadeSeconds * sampleRate));
    settleSamples = std::max (1, (int) std::floor (kLengthSettleSeconds * sampleRate));
    std::copy (defaultLengths, defaultLengths + kNumLines, settleTargets);
    std::fill (settleGains, settleGains + kNumLines, 1.0f);
    settleIsHadamard = true;
    settledSamples = settleSamples;

    // Eight floats of slack let the base move up to the next 32-byte boundary; every line starts on one.
    // The in-loop diffusers' memory follows the lines', laid out the same way and written at the same
    // positions (they use only their delay's worth of it).
    lineStride = lineStrideFor (lineSize);
    lineMemory.assign ((size_t) lineStride * kNumLines * 2 + kNumLines, 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t> (lineMemory.data());
    lineMemoryBase = lineMemory.data() + ((32 - address % 32) % 32) / sizeof (float);
    loopMemoryBase = lineMemoryBase + (size_t) lineStride * kNumLines;

    fadeTrack.assign ((size_t) maximumBlockSize, 0.0f);
    depthTrack.assign ((size_t) maximumBlockSize, 0.0f);
    keptTrack.assign ((size_t) maximumBlockSize, 1.0f);
    const auto pieces = (size_t) ((maximumBlockSize + NetworkKernel::kFilterChunk - 1) / NetworkKernel::kFilterChunk);
    chunkFilters.assign (pieces, {});
    pieceScales.assign (pieces, 0.0f);
    scaledInput.assign ((size_t) maximumBlockSize, 0.0f);
    setWideVectors (simd::avx2Available());
    steadyValid = false;
    appliedInputScale = lanes::kInvSqrt8;
    wholeTurn = firstPhaseOfSecondTurn();
    sendBuffer.assign ((size_t) maximumBlockSize, 0.0f);
    tapBuffer.setSize (2, maximumBlockSize);
    tapBuffer.clear();

    fillHadamardMatrix (newMatrix);
    fillHadamardMatrix (oldMatrix);
    newIsHadamard = oldIsHadamard = wantedIsHadamard = true;

    shimmerDcBlocker = {};
    shimmerDcBlocker.coefficient = dcBlockerCoefficient (sampleRate, 25.0);
    outputDcBlocker = {};
    outputDcBlocker.coefficient = dcBlockerCoefficient (sampleRate, 20.0);
    lastBlockFaulted = false;
    pendingPhaseSteps = 0;
    quietSamples = 0;
    resetSmoothers();
}

void FeedbackNetwork::resetSmoothers() noexcept
{
    struct Setting
    {
        SmoothRamp& smoother;
        double rampSeconds;
        float value;
    };
    const Setting settings[] = {
        // The defaults as setTargets works them out from the knobs, to the last bit: a start a rounding
        // away from the target would glide from one to the other.
        { smoothedDecay, kDecayGlideSeconds, std::log (2.5f) },
        { smoothedWeightDecay, kWeightGlideSeconds, std::log (2.5f) },
        { smoothedHfDamping, kHfDampingGlideSeconds, 40.0f * 0.01f },
        { smoothedLfDamping, 0.1, 20.0f * 0.01f },
        { smoothedDepthSamples, 0.2, depthInSamples (20.0f, 0.5f) },
        { smoothedModRate, 0.05, 0.5f },
        { smoothedFrozen, kFreezeSeconds, 0.0f },
    };
    decayWanted = 2.5f;
    for (const auto& s : settings)
    {
        s.smoother.reset ((int) std::floor (s.rampSeconds * sampleRate));
        s.smoother.setCurrentAndTargetValue (s.value);
    }
}

void FeedbackNetwork::reset() noexcept
{
    for (auto& line : lines)
    {
        line.writePos = 0;
        line.shelfState1 = line.shelfState2 = line.lowpassState = 0.0f;
    }
    std::fill (lineMemory.begin(), lineMemory.end(), 0.0f);
    // The lines' LFOs start an eighth of a turn apart, as after prepare: in unison, a sound passing
    // through line after line would have its pitch bent the same way at every pass.
    for (int i = 0; i < kNumLines; ++i)
        lfoPhases[i] = (float) i * kPi * 0.25f;
    pendingPhaseSteps = 0;
    std::fill (sendBuffer.begin(), sendBuffer.end(), 0.0f);
    // Empty lines sound the same at any length and matrix: a crossfade of them ends here, and the next
    // change is taken at once.
    fading = false;
    linesEmpty = true;

    resetShimmerReturn();
    for (int c = 0; c < 2; ++c)
        outputDcBlocker.previousInput[c] = outputDcBlocker.previousOutput[c] = 0.0f;
    quietSamples = 0;
}

void FeedbackNetwork::heal() noexcept
{
    if (!std::isfinite (appliedInputScale))
        appliedInputScale = lanes::kInvSqrt8;
    healRamp (smoothedDecay, std::log (2.5f));
    healRamp (smoothedWeightDecay, std::log (2.5f));
    if (!std::isfinite (decayWanted))
        decayWanted = 2.5f;
    healRamp (smoothedHfDamping, 0.4f);
    healRamp (smoothedLfDamping, 0.2f);
    healRamp (smoothedDepthSamples, depthInSamples (20.0f, 0.5f));
    healRamp (smoothedModRate, 0.5f);
    healRamp (smoothedFrozen, 0.0f);
    for (int i = 0; i < kNumLines; ++i)
        if (!std::isfinite (lengthsNow[i]) || !std::isfinite (fadeFrom[i]))
        {
            lengthsNow[i] = fadeFrom[i] = (float) defaultLengths[i];
            fading = false;
        }
}

//==============================================================================
float FeedbackNetwork::feedbackGainFor (float lengthMs, float decaySeconds) noexcept
{
    const float t = juce::jlimit (kMinDecaySeconds, kMaxDecaySeconds, decaySeconds);
    return std::min (kMaxFeedbackGain, std::pow (10.0f, -3.0f * lengthMs / (1000.0f * t)));
}

float FeedbackNetwork::computeFeedbackGains (const float lengthsInSamples[kNumLines], const float lineGains[kNumLines],
                                             float decaySeconds, double fs, float gains[kNumLines]) noexcept
{
    // A sound spends time in each line in proportion to its length, so the network loses, per second,
    // the length-weighted mean of the lines' losses per second; scaling the weights by spread makes
    // that mean the knob's.
    float lengthSum = 0.0f, weightedSum = 0.0f;
    for (int i = 0; i < kNumLines; ++i)
    {
        lengthSum += lengthsInSamples[i];
        weightedSum += lengthsInSamples[i] / std::max (1.0e-3f, lineGains[i]);
    }
    const float spread = lengthSum > 0.0f && std::isfinite (weightedSum) ? weightedSum / lengthSum : 1.0f;

    float gainSum = 0.0f;
    float referenceSum = 0.0f;
    for (int i = 0; i < kNumLines; ++i)
    {
        const float lengthMs = (float) (lengthsInSamples[i] / fs * 1000.0);
        const float weight = lineGains[i] * spread;
        gains[i] = feedbackGainFor (lengthMs, weight * decaySeconds);
        gainSum += gains[i];
        referenceSum += feedbackGainFor (lengthMs, weight * kReferenceDecaySeconds);
    }

    const float meanGain = gainSum / (float) kNumLines;
    const float meanReference = referenceSum / (float) kNumLines;
    const float ratio =
        std::max (1.0e-4f, 1.0f - meanGain * meanGain) / std::max (1.0e-4f, 1.0f - meanReference * meanReference);
    return lanes::kInvSqrt8 * std::min (1.0f, std::sqrt (ratio));
}

void FeedbackNetwork::injectionWeightsFor (const float loopsInSamples[kNumLines], const float gains[kNumLines],
                                           float out[kNumLines]) noexcept
{
    float shortest = loopsInSamples[0];
    for (int i = 1; i < kNumLines; ++i)
        shortest = std::min (shortest, loopsInSamples[i]);
    float weights[kNumLines];
    float power = 0.0f;
    for (int i = 0; i < kNumLines; ++i)
    {
        const float loop = loopsInSamples[i];
        weights[i] = loop > 0.0f && std::isfinite (loop) ? std::pow (gains[i], (loop - shortest) / loop) : 1.0f;
        power += weights[i] * weights[i];
    }
    const float scale = power > 0.0f && std::isfinite (power) ? std::sqrt ((float) kNumLines / power) : 1.0f;
    for (int i = 0; i < kNumLines; ++i)
        out[i] = networkSteps::kInjectionSigns[i] * weights[i] * scale;
}

float FeedbackNetwork::depthInSamples (float modDepthPercent, float rateHz, double fs) noexcept
{
    return modDepthPercent * 0.01f * modulationDepthSeconds (rateHz) * (float) fs;
}

float FeedbackNetwork::interpolatedShare (float depthSamples) noexcept
{
    // All of it where the modulation sweeps the fractions evenly; for a sine of depth A samples around
    // a whole length, the fraction is A |sin|, whose a (1 - a) averages 2A/pi - A^2/2 against 1/6 for
    // an even sweep. It grows from 0 with the depth, so that a depth moving from 0 does not step the
    // filters. (The lengths never glide: new ones are reached by a crossfade of whole-length reads.)
    const float a = std::max (0.0f, std::min (1.0f, depthSamples));
    return std::min (1.0f, 6.0f * (0.636619772f * a - 0.5f * a * a));
}

float FeedbackNetwork::modulationDepthSeconds (float rateHz) noexcept
{
    // A sine delay of depth D at rate f changes the pitch by up to 2 pi f D (the LFO's rational
    // approximation is 1.9 % steeper at its zero crossings than a sine). Below 5 Hz the bend is held
    // smaller still: a slow bend lasts over many passes, and the tail's interference pattern then
    // drifts slowly enough to be heard as a pitch.
    constexpr float kSlope = 1.0186f;
    constexpr float kSlowBelowHz = 5.0f;
    const float rate = std::max (1.0e-3f, std::isfinite (rateHz) ? rateHz : 1.0f);
    const float deviation = kMaxPitchDeviation * std::pow (std::min (1.0f, rate / kSlowBelowHz), 0.75f);
    return std::min (kModulationDepthSeconds, deviation / (kTwoPi * kSlope * rate));
}

void FeedbackNetwork::fillHadamardMatrix (float out[kNumLines][kNumLines]) noexcept
{
    // Column c of H8 is H8 applied to the unit vector e_c (H8 is symmetric, so rows follow too).
    for (int c = 0; c < kNumLines; ++c)
    {
        float unit[kNumLines] {};
        float column[kNumLines];
        unit[c] = 1.0f;
        hadamard (unit, column);
        for (int r = 0; r < kNumLines; ++r)
            out[r][c] = column[r];
    }
}

void FeedbackNetwork::buildOrthoBlendedMatrix (const float analysis[kNumLines][kNumLines], float blend,
                                               float out[kNumLines][kNumLines]) noexcept
{
    float h[kNumLines][kNumLines];
    fillHadamardMatrix (h);

    for (int r = 0; r < kNumLines; ++r)
        for (int c = 0; c < kNumLines; ++c)
            out[r][c] = (1.0f - blend) * h[r][c] + blend * analysis[r][c];

    for (int r = 0; r < kNumLines; ++r)
    {
        float* row = out[r];
        for (int q = 0; q < r; ++q)
        {
            float dot = 0.0f;
            for (int c = 0; c < kNumLines; ++c)
                dot += row[c] * out[q][c];
            for (int c = 0; c < kNumLines; ++c)
                row[c] -= dot * out[q][c];
        }

        float lengthSquared = 0.0f;
        for (int c = 0; c < kNumLines; ++c)
            lengthSquared += row[c] * row[c];
        const float length = std::sqrt (lengthSquared);

        if (length > 1.0e-6f)
        {
            for (int c = 0; c < kNumLines; ++c)
                row[c] /= length;
        }
        else
        {
            for (int c = 0; c < kNumLines; ++c)
                row[c] = c == r ? 1.0f : 0.0f;
        }
    }
}

//==============================================================================
void FeedbackNetwork::setTargets (const BlockParameters& params) noexcept
{
    smoothedDecay.setTargetValue (logDecay (params.decayTime));
    smoothedWeightDecay.setTargetValue (logDecay (params.decayTime));
    decayWanted = std::max (kMinDecaySeconds, std::min (kMaxDecaySeconds, params.decayTime));
    smoothedHfDamping.setTargetValue (params.hfDamping * 0.01f);
    smoothedLfDamping.setTargetValue (params.lfDamping * 0.01f);
    smoothedModRate.setTargetValue (params.modRate);
    // Frozen, every read must take whole samples, since a read between samples loses treble on every
    // pass: the modulation glides to nothing and the lengths stay where they are until the freeze ends.
    frozen = params.freeze;
    smoothedFrozen.setTargetValue (frozen ? 1.0f : 0.0f);
    // The depth in samples glides as a whole, so that a change of rate, which changes the depth the
    // rate allows, moves the read positions as gently as a change of depth.
    // The depth takes a power; most blocks bring the knobs of the last (a NaN never matches, so it is
    // worked out again each time).
    if (!(params.modDepth == lastModDepth && params.modRate == lastModRate))
    {
        lastModDepth = params.modDepth;
        lastModRate = params.modRate;
        lastDepthSamples = depthInSamples (params.modDepth, params.modRate);
    }
    smoothedDepthSamples.setTargetValue (frozen ? 0.0f : lastDepthSamples);
    // (Frozen, the lines hold their lengths all the same: startLengthFade waits for the thaw.)
    snapLineTargets (params.hasFeedbackMatrix ? params.delayTimesMs.data()
                                              : BlockParameters::kDefaultDelayTimesMs.data());
}

void FeedbackNetwork::snapLineTargets (const float wantedMs[kNumLines]) noexcept
{
    // The search costs a few hundred divisions; most blocks bring the same lengths as the last.
    if (lastWantedValid && std::equal (wantedMs, wantedMs + kNumLines, lastWantedMs))
        return;
    snapLengths (wantedMs, sampleRate, fixedDelays, numFixedDelays, snappedTargets);
    std::copy (wantedMs, wantedMs + kNumLines, lastWantedMs);
    // A NaN never compares equal, so such a set is snapped again each time rather than remembered.
    lastWantedValid = true;
}

void FeedbackNetwork::snapLengths (const float wantedMs[kNumLines], double fs, const int* fixed, int numFixed,
                                   int out[kNumLines]) noexcept
{
    // The lines keep clear of the input's delays given and of their own in-loop diffusers'.
    int avoided[kMaxFixedDelays + kNumLines];
    const int given = fixed != nullptr ? juce::jlimit (0, kMaxFixedDelays, numFixed) : 0;
    std::copy (fixed, fixed + given, avoided);
    loopDiffuserDelays (fs, fixed, given, avoided + given);
    double wanted[kNumLines];
    for (int i = 0; i < kNumLines; ++i)
        wanted[i] = (double) (wantedMs[i] * 0.001f * (float) fs);
    CoprimeDelays::snap (wanted, kNumLines, avoided, given + kNumLines, maxLineLengthFor (fs), out, 2, kLineLean);
}

void FeedbackNetwork::loopDiffuserDelays (double fs, const int* fixed, int numFixed, int out[kNumLines]) noexcept
{
    double wanted[kNumLines];
    for (int i = 0; i < kNumLines; ++i)
        wanted[i] = (double) kLoopDiffuserMs[i] * 0.001 * fs;

    // Primes where the tolerance holds one, to leave the lines the most room; never shorter
    // than what the kernels diffuse at once (eight samples), nor than a chunk.
    CoprimeDelays::snap (wanted, kNumLines, fixed, fixed != nullptr ? numFixed : 0, maxLineLengthFor (fs), out, 100);
    for (int i = 0; i < kNumLines; ++i)
        out[i] = std::max (out[i], NetworkKernel::kChunk + 1);
}

void FeedbackNetwork::beginBlock (int n, const BlockParameters& params, float influence) noexcept
{
    smoothedModRate.skip (n - 1);
    phaseIncrement = smoothedModRate.getNextValue() * kTwoPi / (float) sampleRate;
    takeLineGains (params);
    updateMatrices (params, influence);
}

void FeedbackNetwork::process (const float* diffused, const float* shimmerReturn, const float* earlyLeft,
                               const float* earlyRight, int n, const BlockParameters& params, float influence) noexcept
{
    beginBlock (n, params, influence);

    // The record is a member, every field of it set again here or in the steps below: a fresh one
    // would be cleared first, which a small block notices.
    auto& block = kernelBlock;
    block.numSamples = n;
    block.diffused = diffused;
    block.shimmerReturn = shimmerReturn;
    block.earlyLeft = earlyLeft;
    block.earlyRight = earlyRight;
    prepareControlTracks (block, n);
    runKernel (block);
}

void FeedbackNetwork::takeLineGains (const BlockParameters& params) noexcept
{
    for (int i = 0; i < kNumLines; ++i)
    {
        // A NaN would never compare equal and start a crossfade every block: it weighs nothing instead.
        const float g = params.lineGains[(size_t) i];
        lineGainsWanted[i] = std::isfinite (g) ? g : 1.0f;
    }
}

void FeedbackNetwork::updateMatrices (const BlockParameters& params, float influence) noexcept
{
    // The picture's matrix, blended towards H8 by influence; the lines' crossfade takes it in.
    const float matrixBlend = params.hasFeedbackMatrix ? 0.65f * influence : 0.0f;
    wantedIsHadamard = !(matrixBlend > 0.001f && params.hasFeedbackMatrix);
    if (!wantedIsHadamard)
        buildOrthoBlendedMatrix (params.feedbackMatrix, matrixBlend, wantedMatrix);
}

void FeedbackNetwork::catchUpPhases() noexcept
{
    for (float& phase : lfoPhases)
        phase = advancedPhase (phase, pendingIncrement, pendingPhaseSteps);
    pendingPhaseSteps = 0;
}

void FeedbackNetwork::runKernel (NetworkKernel::Block& block) noexcept
{
    if (pendingPhaseSteps > 0)
        catchUpPhases();
    // The per-sample loop runs on a snapshot of the lines' state, which goes back into the line
    // records afterwards. All lines share one size, advance their write positions in lockstep and see
    // the same damping values, so one position and line 0's coefficient cache stand for all.
    block.memory = lineMemoryBase;
    block.loopMemory = loopMemoryBase;
    block.loopDelays = loopDelays;
    block.loopCoefficient = kLoopDiffuserCoefficient;
    block.loopDelayedGain = 1.0f - kLoopDiffuserCoefficient * kLoopDiffuserCoefficient;
    block.size = lines[0].size;
    block.stride = lineStride;
    block.writePos = lines[0].writePos;
    bool phasesInFirstTurn = phaseIncrement >= 0.0f && phaseIncrement < kTwoPi;
    for (int i = 0; i < kNumLines; ++i)
    {
        const auto& line = lines[(size_t) i];
        block.phase[i] = lfoPhases[i];
        block.shelf1[i] = line.shelfState1;
        block.shelf2[i] = line.shelfState2;
        block.lowpass[i] = line.lowpassState;
        phasesInFirstTurn = phasesInFirstTurn && lfoPhases[i] >= 0.0f && lfoPhases[i] < kTwoPi;
    }
    block.phaseIncrement = phaseIncrement;
    block.phasesInFirstTurn = phasesInFirstTurn;
    block.wholeTurn = wholeTurn;
    block.newMatrix = newMatrix;
    block.oldMatrix = oldMatrix;
    block.newIsHadamard = newIsHadamard;
    block.oldIsHadamard = oldIsHadamard;
    block.send = sendBuffer.data();
    block.tapLeft = tapBuffer.getWritePointer (0);
    block.tapRight = tapBuffer.getWritePointer (1);
    block.dcCoefficient = outputDcBlocker.coefficient;
    for (int c = 0; c < 2; ++c)
    {
        block.dcOut[c] = outputDcBlocker.previousOutput[c];
        block.dcIn[c] = outputDcBlocker.previousInput[c];
    }
    block.shimmerCoefficient = shimmerDcBlocker.coefficient;
    block.shimmerOut = shimmerDcBlocker.previousOutput;
    block.shimmerIn = shimmerDcBlocker.previousInput;
    block.readPower = fadeReadPower;
    block.mixPower = fadeMixPower;
    block.fadePowerCoefficient = fadePowerCoefficient;

    kernel (block);

    fadeReadPower = block.readPower;
    fadeMixPower = block.mixPower;

    for (int c = 0; c < 2; ++c)
    {
        outputDcBlocker.previousOutput[c] = block.dcOut[c];
        outputDcBlocker.previousInput[c] = block.dcIn[c];
    }
    shimmerDcBlocker.previousOutput = block.shimmerOut;
    shimmerDcBlocker.previousInput = block.shimmerIn;
    for (int i = 0; i < kNumLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.writePos = block.writePos;
        line.shelfState1 = block.shelf1[i];
        line.shelfState2 = block.shelf2[i];
        line.lowpassState = block.lowpass[i];
        lfoPhases[i] = block.phase[i];
    }
    lastBlockFaulted = block.fault;
    linesEmpty = linesEmpty && !block.fault && block.peak == 0.0f;
    // The kernel's peak is the only watch on the lines: their memory is never scanned.
    quietSamples =
        !block.fault && block.peak <= kRestLevel ? std::min (lines[0].size, quietSamples + block.numSamples) : 0;
}

bool FeedbackNetwork::fadeTargetsSettled (int n) noexcept
{
    bool moved = wantedIsHadamard != settleIsHadamard;
    for (int i = 0; i < kNumLines; ++i)
        moved = moved || snappedTargets[i] != settleTargets[i] || lineGainsWanted[i] != settleGains[i];
    // Exact on purpose, as in startLengthFade.
    if (!moved && !wantedIsHadamard)
        moved = !std::equal (&wantedMatrix[0][0], &wantedMatrix[0][0] + kNumLines * kNumLines, &settleMatrix[0][0]);
    if (moved)
    {
        std::copy (snappedTargets, snappedTargets + kNumLines, settleTargets);
        std::copy (lineGainsWanted, lineGainsWanted + kNumLines, settleGains);
        if (!wantedIsHadamard)
            std::copy (&wantedMatrix[0][0], &wantedMatrix[0][0] + kNumLines * kNumLines, &settleMatrix[0][0]);
        settleIsHadamard = wantedIsHadamard;
        settledSamples = 0;
    }
    const bool settled = settledSamples >= settleSamples;
    settledSamples = std::min (settleSamples, settledSamples + n);
    return settled;
}

void FeedbackNetwork::startLengthFade (int n) noexcept
{
    // A crossfade starts once its targets have held still (kLengthSettleSeconds), or at once into
    // empty lines, and runs to its end before the next one starts. A frozen network holds its
    // lengths, gains and matrix (a mix of two reads or two matrices is not energy-preserving); what
    // changed meanwhile is crossfaded to when the freeze ends.
    const bool settled = fadeTargetsSettled (n);
    if (fading || frozen || !(settled || linesEmpty))
        return;
    bool changed = wantedIsHadamard != newIsHadamard;
    for (int i = 0; i < kNumLines; ++i)
        changed = changed || (float) snappedTargets[i] != lengthsNow[i] || lineGainsWanted[i] != lineGainsNow[i];
    // Exact on purpose: the blend is worked out the same way from the same inputs.
    if (!changed && !wantedIsHadamard)
        changed = !std::equal (&wantedMatrix[0][0], &wantedMatrix[0][0] + kNumLines * kNumLines, &newMatrix[0][0]);
    if (!changed)
        return;
    std::copy (&newMatrix[0][0], &newMatrix[0][0] + kNumLines * kNumLines, &oldMatrix[0][0]);
    oldIsHadamard = newIsHadamard;
    if (!wantedIsHadamard)
        std::copy (&wantedMatrix[0][0], &wantedMatrix[0][0] + kNumLines * kNumLines, &newMatrix[0][0]);
    else
        fillHadamardMatrix (newMatrix);
    newIsHadamard = wantedIsHadamard;
    for (int i = 0; i < kNumLines; ++i)
    {
        fadeFrom[i] = lengthsNow[i];
        lengthsNow[i] = (float) snappedTargets[i];
        lineGainsFrom[i] = lineGainsNow[i];
        lineGainsNow[i] = lineGainsWanted[i];
    }
    fadeDone = 0;
    fading = !linesEmpty;
    fadeReadPower = fadeMixPower = {};
}

void FeedbackNetwork::prepareControlTracks (NetworkKernel::Block& block, int n) noexcept
{
    startLengthFade (n);
    const bool lengthsMoving = fading;
    block.lengths = lengthsNow;
    block.fadeLengths = nullptr;
    block.fadeWeights = nullptr;
    if (fading)
    {
        // Raised cosine: the new reads' weight rises from 0 to exactly 1 at the fade's last sample.
        for (int k = 0; k < n; ++k)
        {
            if (fadeDone < fadeSamples)
                ++fadeDone;
            fadeTrack[(size_t) k] = 0.5f - 0.5f * std::cos (kPi * (float) fadeDone / (float) fadeSamples);
        }
        block.fadeLengths = fadeFrom;
        block.fadeWeights = fadeTrack.data();
        fading = fadeDone < fadeSamples;
    }

    const auto unit = [] (float v) { return std::max (0.0f, std::min (1.0f, v)); };
    const bool controlsSteady = !(smoothedDecay.isSmoothing() || smoothedHfDamping.isSmoothing() ||
                                  smoothedLfDamping.isSmoothing() || smoothedDepthSamples.isSmoothing());
    constexpr int kPiece = NetworkKernel::kFilterChunk;
    const int pieces = (n + kPiece - 1) / kPiece;

    // The absorption and the input scale: for the block while nothing they depend on moves, else for
    // each piece of the block from the values at its first sample.
    if (controlsSteady && !lengthsMoving)
    {
        AbsorptionInputs inputs;
        for (int i = 0; i < kNumLines; ++i)
        {
            inputs.gainLaw.lengths[i] = lengthsNow[i];
            inputs.gainLaw.lineGains[i] = lineGainsNow[i];
        }
        inputs.gainLaw.decaySeconds = decayWanted;
        inputs.weightDecaySeconds = decayWanted;
        inputs.hfDamping = unit (smoothedHfDamping.getTargetValue());
        inputs.lfDamping = unit (smoothedLfDamping.getTargetValue());
        inputs.interpolated = interpolatedShare (smoothedDepthSamples.getTargetValue());
        if (!(steadyValid && inputs == steadyInputs))
        {
            designAbsorption (inputs, steadyFilters);
            steadyInputs = inputs;
            steadyValid = true;
        }
        block.filters = &steadyFilters;
        block.filterStride = 0;
        std::fill (pieceScales.begin(), pieceScales.begin() + pieces, inputScale);
        depthTrack[0] = smoothedDepthSamples.getTargetValue();
        block.controlStride = 0;
    }
    else
    {
        for (int k = 0; k < n; ++k)
            depthTrack[(size_t) k] = smoothedDepthSamples.getNextValue();
        for (int k = 0, piece = 0; k < n; k += kPiece, ++piece)
        {
            const int count = std::min (kPiece, n - k);
            // While the lengths crossfade, the gains follow the reads' mix of old and new lengths.
            const float w = lengthsMoving ? fadeTrack[(size_t) k] : 1.0f;
            AbsorptionInputs inputs;
            for (int i = 0; i < kNumLines; ++i)
            {
                inputs.gainLaw.lengths[i] =
                    lengthsMoving ? fadeFrom[i] + w * (lengthsNow[i] - fadeFrom[i]) : lengthsNow[i];
                inputs.gainLaw.lineGains[i] =
                    lengthsMoving ? lineGainsFrom[i] + w * (lineGainsNow[i] - lineGainsFrom[i]) : lineGainsNow[i];
            }
            // (Arrived, the knob's own value: the logarithm's round trip may miss it by a rounding.)
            const float logDecayNow = smoothedDecay.getNextValue();
            inputs.gainLaw.decaySeconds = smoothedDecay.isSmoothing() ? std::exp (logDecayNow) : decayWanted;
            const float logWeightDecayNow = smoothedWeightDecay.getNextValue();
            inputs.weightDecaySeconds = smoothedWeightDecay.isSmoothing() ? std::exp (logWeightDecayNow) : decayWanted;
            inputs.hfDamping = unit (smoothedHfDamping.getNextValue());
            inputs.lfDamping = unit (smoothedLfDamping.getNextValue());
            inputs.interpolated = interpolatedShare (depthTrack[(size_t) k]);
            smoothedDecay.skip (count - 1);
            smoothedWeightDecay.skip (count - 1);
            smoothedHfDamping.skip (count - 1);
            smoothedLfDamping.skip (count - 1);
            designAbsorption (inputs, chunkFilters[(size_t) piece]);
            pieceScales[(size_t) piece] = inputScale;
        }
        block.filters = chunkFilters.data();
        block.filterStride = 1;
        block.controlStride = 1;
        steadyValid = false;
    }
    block.depthSamples = depthTrack.data();
    scaleInput (block, n, pieces);

    // Towards a freeze and back the lines pass less and less of the absorption; fully frozen they
    // pass none of it and its filters rest. (The record lives on between blocks: both are set anew.)
    block.lossless = false;
    block.absorptionKept = nullptr;
    if (!smoothedFrozen.isSmoothing() && smoothedFrozen.getCurrentValue() >= 1.0f)
    {
        block.lossless = true;
    }
    else if (smoothedFrozen.isSmoothing() || smoothedFrozen.getCurrentValue() > 0.0f)
    {
        for (int k = 0; k < n; ++k)
            keptTrack[(size_t) k] = 1.0f - smoothedFrozen.getNextValue();
        block.absorptionKept = keptTrack.data();
    }
}

void FeedbackNetwork::scaleInput (NetworkKernel::Block& block, int n, int pieces) noexcept
{
    // The input scale moves with the decay; a step of it would step the level fed to the lines, so
    // across each piece it runs linearly from the last piece's value to this one's.
    bool steady = true;
    for (int piece = 0; piece < pieces; ++piece)
        steady = steady && pieceScales[(size_t) piece] == appliedInputScale;
    if (steady)
    {
        block.inputScale = appliedInputScale;
        return;
    }
    constexpr int kPiece = NetworkKernel::kFilterChunk;
    for (int k = 0, piece = 0; k < n; k += kPiece, ++piece)
    {
        const int count = std::min (kPiece, n - k);
        const float from = appliedInputScale, to = pieceScales[(size_t) piece];
        for (int t = 0; t < count; ++t)
            scaledInput[(size_t) (k + t)] =
                block.diffused[k + t] * (from + (to - from) * (float) (t + 1) / (float) count);
        appliedInputScale = to;
    }
    block.diffused = scaledInput.data();
    block.inputScale = 1.0f;
}

void FeedbackNetwork::designAbsorption (const AbsorptionInputs& inputs, NetworkKernel::LineFilters& out) noexcept
{
    // A pass round the loop takes the line's length and its in-loop diffuser's delay.
    float loops[kNumLines];
    for (int i = 0; i < kNumLines; ++i)
        loops[i] = inputs.gainLaw.lengths[i] + (float) loopDelays[i];
    inputScale =
        computeFeedbackGains (loops, inputs.gainLaw.lineGains, inputs.gainLaw.decaySeconds, sampleRate, feedbackGains);
    float wantedGains[kNumLines];
    computeFeedbackGains (loops, inputs.gainLaw.lineGains, inputs.weightDecaySeconds, sampleRate, wantedGains);
    injectionWeightsFor (loops, wantedGains, out.injection);
    const auto shared = LineAbsorption::share (inputs.hfDamping, inputs.lfDamping, sampleRate, inputs.interpolated);
    for (int i = 0; i < kNumLines; ++i)
    {
        const auto c = LineAbsorption::design (shared, feedbackGains[i], kMaxFeedbackGain);
        out.b0[i] = c.b0;
        out.b1[i] = c.b1;
        out.b2[i] = c.b2;
        out.a1[i] = c.a1;
        out.a2[i] = c.a2;
        out.lowCoeff[i] = c.lowCoeff;
        out.lowDepth[i] = c.lowDepth;
    }
    if (&out != &steadyFilters)
        steadyFilters = out;
}

//==============================================================================
bool FeedbackNetwork::holdsOnlyQuiet() const noexcept
{
    const auto small = [] (float v) { return std::abs (v) <= kRestLevel; };
    bool quiet = quietSamples >= lines[0].size && small (shimmerDcBlocker.previousInput) &&
                 small (shimmerDcBlocker.previousOutput);
    for (int c = 0; c < 2; ++c)
        quiet = quiet && small (outputDcBlocker.previousInput[c]) && small (outputDcBlocker.previousOutput[c]);
    for (const auto& line : lines)
        quiet = quiet && small (line.shelfState1) && small (line.shelfState2) && small (line.lowpassState);
    return quiet;
}

bool FeedbackNetwork::tailCanDecay() const noexcept
{
    // A network held lossless (gains at 1, or frozen, or on its way to or from a freeze) keeps its
    // tail for ever, however quiet it got.
    if (frozen || smoothedFrozen.isSmoothing() || smoothedFrozen.getCurrentValue() > 0.0f)
        return false;
    bool lossy = true;
    for (const float gain : feedbackGains)
        lossy = lossy && gain < 1.0f;
    return lossy;
}

void FeedbackNetwork::clearForRest() noexcept
{
    for (auto& line : lines)
        line.shelfState1 = line.shelfState2 = line.lowpassState = 0.0f;
    std::fill (lineMemory.begin(), lineMemory.end(), 0.0f);
    std::fill (sendBuffer.begin(), sendBuffer.end(), 0.0f);
    tapBuffer.clear();
    resetShimmerReturn();
    for (int c = 0; c < 2; ++c)
        outputDcBlocker.previousInput[c] = outputDcBlocker.previousOutput[c] = 0.0f;
}

void FeedbackNetwork::passSilence (int n, const BlockParameters& params, float influence) noexcept
{
    // The block-rate steps of process in the same order, the kernel's per-sample loop left out. The
    // control tracks are made as for a block (the gain law and the filters follow a knob moved meanwhile,
    // the input scale's glide arrives); they read the send, all zeros, as the input.
    beginBlock (n, params, influence);

    // The kernel's record, as in process: a fresh one would be cleared first.
    auto& block = kernelBlock;
    block.numSamples = n;
    block.diffused = sendBuffer.data();
    prepareControlTracks (block, n);

    // The phases are moved on when they are next needed (or the increment changes), in one jump for
    // all the resting blocks: the same bits as block by block.
    if (pendingPhaseSteps > 0 && !(pendingIncrement == phaseIncrement))
        catchUpPhases();
    pendingIncrement = phaseIncrement;
    pendingPhaseSteps += n;
    if (pendingPhaseSteps >= (1 << 30))
        catchUpPhases();
    // (The lines' crossfade to new lengths and matrix moves on in prepareControlTracks.)
    int position = lines[0].writePos + n; // a block is never longer than the lines
    if (position >= lines[0].size)
        position -= lines[0].size;
    for (auto& line : lines)
        line.writePos = position;
}

float FeedbackNetwork::advancedPhase (float phase, float increment, int steps) noexcept
{
    // Within one binade of the phase (and below the wrap) every step rounds the increment to the same
    // multiple r of the binade's spacing, unless the increment lies exactly halfway between two (then
    // rounding to even alternates): so a run of steps inside a binade is phase + m r, exactly. Steps
    // that cross a binade or the wrap, and anything unusual, are taken one by one.
    const bool regular = increment > 0.0f && increment < 1.0f;
    const auto powerOfTwo = [] (int biasedExponent)
    {
        const auto bits = (std::uint32_t) biasedExponent << 23;
        float f = 0.0f;
        std::memcpy (&f, &bits, sizeof f);
        return (double) f;
    };
    while (steps > 0)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &phase, sizeof bits);
        const int biased = (int) (bits >> 23); // the exponent field, the sign bit 0 for a positive phase
        if (regular && phase > 0.0f && phase < kTwoPi && biased > 24 && biased < 254)
        {
            const double top = std::min (powerOfTwo (biased + 1), (double) kTwoPi);
            const double spacing = powerOfTwo (biased - 23);
            const double r = (double) (phase + increment) - (double) phase;
            const bool tie = std::abs ((double) increment - r) == 0.5 * spacing;
            // phase + k r is exact in double for every k here: r spans at most 24 bits of the binade.
            if (!tie && r > 0.0 && (double) phase + (double) (steps + 1) * r < top)
                return (float) ((double) phase + (double) steps * r); // the usual case: no division
            if (!tie && r > 0.0)
            {
                const double room = std::floor ((top - (double) phase) / r) - 1.0;
                if (room >= 1.0)
                {
                    const int m = room < (double) steps ? (int) room : steps;
                    phase = (float) ((double) phase + (double) m * r);
                    steps -= m;
                    continue;
                }
            }
        }
        phase = lanes::advancePhase (phase, increment);
        --steps;
    }
    return phase;
}
