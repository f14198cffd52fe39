#include "dsp/FeedbackDelayNetwork.h"

#include "dsp/Lanes.h"
#include "dsp/SoftClip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
constexpr int kNumLines = FeedbackDelayNetwork::kNumLines;
constexpr float kPi = juce::MathConstants<float>::pi;
constexpr float kTwoPi = juce::MathConstants<float>::twoPi;
constexpr float kDenormalFloor = 1.0e-30f;
// In double precision: 0.005f x 48000 would truncate to 239 instead of 240.
constexpr double kDiffuserSeconds[FeedbackDelayNetwork::kNumDiffusers] = { 0.005, 0.011, 0.019, 0.028 };
constexpr double kMaxLineSeconds = 0.341;
constexpr double kMaxPreDelaySeconds = 0.201;

// Input beyond +160 dBFS is no audio signal but broken data, like a NaN; it is taken as silence so
// that it cannot overflow the filters or leave a saturated tail behind.
constexpr float kMaxInputLevel = 1.0e8f;

float flushDenormal (float v) noexcept { return std::abs (v) < kDenormalFloor ? 0.0f : v; }

// Copies samples, with every non-finite or absurdly large one replaced by 0.
void sanitise (const float* in, float* out, int n) noexcept
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const lanes::V4 v = lanes::loadFour (in + k);
        lanes::storeFour (out + k, lanes::where (lanes::absolute (v) < lanes::splat (kMaxInputLevel), v));
    }
    for (; k < n; ++k)
        out[k] = std::abs (in[k]) < kMaxInputLevel ? in[k] : 0.0f;
}

float dcBlockerCoefficient (double sampleRate, double cutoffHz)
{
    const double rc = 1.0 / (juce::MathConstants<double>::twoPi * cutoffHz);
    return (float) (rc / (rc + 1.0 / sampleRate));
}

using lanes::Lanes;
using lanes::LaneInts;
using lanes::V4;
using lanes::I4;

// The same saturator as softClip, lane by lane.
inline Lanes softClipLanes (Lanes t) noexcept { return { lanes::softClipFour (t.lo), lanes::softClipFour (t.hi) }; }

// floor() of the LFO's turn count for any phase; huge or non-finite values pass through unchanged.
inline Lanes floorLanes (Lanes x) noexcept { return { lanes::floorFour (x.lo), lanes::floorFour (x.hi) }; }

// The eight lines' per-sample state, one lane per line.
struct LaneState
{
    Lanes phase;
    Lanes length;
    Lanes lowpass;
    Lanes highpassOut;
    Lanes highpassIn;
    Lanes gain;
    // Stays 0 while every value written to the lines is finite.
    V4 probe;
    float* base[kNumLines];
};

// What the line reads of one block share.
struct ReadSetup
{
    float increment;
    float fs;
    int size;
    // When every phase lies in [0, 2 pi) and the increment is too, the turn count floor (phase / 2 pi)
    // is 1 exactly for phases from wholeTurn on and 0 below, so no division is needed.
    bool phasesInFirstTurn;
    float wholeTurn;
};

// The smallest phase whose float quotient by 2 pi rounds to 1.
float firstPhaseOfSecondTurn() noexcept
{
    float phase = kTwoPi;
    while (std::nextafter (phase, 0.0f) / kTwoPi >= 1.0f)
        phase = std::nextafter (phase, 0.0f);
    return phase;
}

// Advances the LFOs and reads every line at its modulated, interpolated position (the lane form of
// lfoValue and modulatedReadDelay).
inline Lanes readLines (LaneState& s, const ReadSetup& setup, float depth, int writePos) noexcept
{
    // Subtracting a masked constant is the same as selecting between x and x - c (x - 0 is x).
    const Lanes advanced = s.phase + setup.increment;
    const Lanes phase = advanced - lanes::where (advanced >= kTwoPi, kTwoPi);
    s.phase = phase;
    const Lanes theta = setup.phasesInFirstTurn ? phase - lanes::where (phase >= setup.wholeTurn, kTwoPi)
                                                : phase - kTwoPi * floorLanes (phase / lanes::broadcast (kTwoPi));

    const LaneInts secondHalf = theta > kPi;
    const Lanes u = theta - lanes::where (secondHalf, kPi);
    const Lanes p = u * (kPi - u);
    const Lanes sine = 16.0f * p / (49.348026f - 4.0f * p);
    const Lanes lfo = lanes::negateWhere (secondHalf, sine);

    const Lanes m = s.length + lfo * depth * FeedbackDelayNetwork::kModulationDepthSeconds * setup.fs;
    // max (1, m) keeps 1 for a NaN like the m < 1 test; min (size - 1, ...) is implied by min (size - 2, ...).
    Lanes v = lanes::maximum (lanes::broadcast (1.0f), m);
    v = lanes::minimum (v, 1.5f * s.length);
    v = lanes::minimum (v, lanes::broadcast ((float) (setup.size - 2)));
    v = lanes::maximum (v, lanes::broadcast (0.0f));

    const LaneInts j = lanes::truncateToInts (v);
    const Lanes fraction = v - lanes::toFloats (j);
    const I4 position = lanes::splatInt (writePos);
    const I4 sizes = lanes::splatInt (setup.size);
    const I4 zero = lanes::splatInt (0);
    I4 firstLo = position - j.lo;
    I4 firstHi = position - j.hi;
    firstLo = firstLo + lanes::where (firstLo < zero, sizes);
    firstHi = firstHi + lanes::where (firstHi < zero, sizes);

    // The two taps are neighbours, read as one pair, unless the newer one sits at the buffer start.
    Lanes newer {}, older {};
    if (! lanes::anyLane ((firstLo == zero) | (firstHi == zero)))
    {
        const auto at = [&s] (int line, std::int32_t index) { return s.base[line] + index - 1; };
        lanes::loadPairs (at (0, firstLo[0]), at (1, firstLo[1]), at (2, firstLo[2]), at (3, firstLo[3]), newer.lo,
                          older.lo);
        lanes::loadPairs (at (4, firstHi[0]), at (5, firstHi[1]), at (6, firstHi[2]), at (7, firstHi[3]), newer.hi,
                          older.hi);
    }
    else
    {
        for (int i = 0; i < kNumLines; ++i)
        {
            const std::int32_t first = i < 4 ? firstLo[i] : firstHi[i - 4];
            const std::int32_t second = first > 0 ? first - 1 : setup.size - 1;
            newer.set (i, s.base[i][first]);
            older.set (i, s.base[i][second]);
        }
    }
    return (1.0f - fraction) * newer + fraction * older;
}

// Feeds every line from its mixed signal through gain, damping and saturation, plus the common input.
inline void writeLines (LaneState& s, Lanes y, float lowpassGain, float lowpassCoeff, float highpassCoeff,
                        float injection, float shimmerReturn, int writePos) noexcept
{
    const Lanes lowpass = lowpassGain * (s.gain * y) + lowpassCoeff * s.lowpass;
    const Lanes h = lanes::flushBelow (highpassCoeff * (s.highpassOut + lowpass - s.highpassIn), kDenormalFloor);
    s.highpassIn = lowpass;
    s.lowpass = lanes::flushBelow (lowpass, kDenormalFloor);
    s.highpassOut = h;

    const Lanes w = 4.0f * softClipLanes (h * 0.25f);
    const Lanes v = lanes::flushBelow (w + injection + shimmerReturn, kDenormalFloor);
    s.probe = s.probe + (v.lo + v.hi) * 0.0f;

    for (int i = 0; i < kNumLines; ++i)
        s.base[i][writePos] = v[i];
}

// H8 x as a butterfly, the same additions in the same order as hadamard(): pairs and halves within
// each group of four (a + x where the lane keeps the sum, a - x where it takes the difference), then
// the two groups.
inline V4 butterflyOfFour (V4 x) noexcept
{
    const std::int32_t sign = (std::int32_t) 0x80000000u;
    const I4 odd = { 0, sign, 0, sign };
    const I4 upper = { 0, 0, sign, sign };
    x = lanes::swapPairs (x) + lanes::flipSigns (x, odd);
    return lanes::swapHalves (x) + lanes::flipSigns (x, upper);
}

inline Lanes hadamardLanes (Lanes x) noexcept
{
    const V4 lo = butterflyOfFour (x.lo);
    const V4 hi = butterflyOfFour (x.hi);
    const V4 scale = lanes::splat (FeedbackDelayNetwork::kInvSqrt8);
    return { (lo + hi) * scale, (lo - hi) * scale };
}

// M x with M given by its columns, each product summed in column order.
inline Lanes multiplyColumns (const Lanes columns[kNumLines], Lanes x) noexcept
{
    Lanes y = columns[0] * x[0];
    for (int c = 1; c < kNumLines; ++c)
        y = y + columns[c] * x[c];
    return y;
}
} // namespace

FeedbackDelayNetwork::FeedbackDelayNetwork (double nominalSampleRate) : sampleRate (nominalSampleRate)
{
    fillHadamardMatrix (newMatrix);
    fillHadamardMatrix (oldMatrix);
}

//==============================================================================
void FeedbackDelayNetwork::prepare (double newSampleRate, int maximumBlockSizeToUse)
{
    sampleRate = newSampleRate;
    maximumBlockSize = juce::jmax (1, maximumBlockSizeToUse);
    const float fs = (float) sampleRate;

    preDelayLength = (int) (kMaxPreDelaySeconds * sampleRate) + 1;
    preDelayLeft.assign ((size_t) preDelayLength, 0.0f);
    preDelayRight.assign ((size_t) preDelayLength, 0.0f);
    preDelayWritePos = 0;

    for (int s = 0; s < kNumDiffusers; ++s)
    {
        auto& d = diffusers[(size_t) s];
        d.delay = (int) (sampleRate * kDiffuserSeconds[s]);
        d.length = d.delay + 3;
        d.line.assign ((size_t) d.length, 0.0f);
        d.writePos = 0;
        d.coefficient = 0.7f;
    }

    const int lineSize = (int) (kMaxLineSeconds * sampleRate) + 5;
    for (int i = 0; i < kNumLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.buffer.assign ((size_t) lineSize, 0.0f);
        line.size = lineSize;
        line.writePos = 0;
        line.lowpassState = line.highpassOut = line.highpassIn = 0.0f;
        line.lineSampleRate = fs;
        line.lowpassCoeff = 0.0f;
        line.lowpassGain = 1.0f;
        line.highpassCoeff = 0.0f;
        line.cachedHf = line.cachedLf = -1.0f;

        lfoPhases[i] = (float) i * kPi * 0.25f;

        auto& length = lineLengths[(size_t) i];
        length.reset ((int) std::floor (0.1 * sampleRate));
        length.setCurrentAndTargetValue (BlockParameters::kDefaultDelayTimesMs[(size_t) i] * 0.001f * fs);
    }

    shimmer.prepare (sampleRate, maximumBlockSize);

    sendBuffer.assign ((size_t) maximumBlockSize, 0.0f);
    diffusedInput.assign ((size_t) maximumBlockSize, 0.0f);
    diffusionCoefficients.assign ((size_t) maximumBlockSize, 0.0f);
    wholeTurn = firstPhaseOfSecondTurn();
    returnBuffer.assign ((size_t) maximumBlockSize, 0.0f);
    dryBuffer.setSize (2, maximumBlockSize);
    dryBuffer.clear();
    wetBuffer.setSize (2, maximumBlockSize);
    wetBuffer.clear();

    crossfadePosition = 1.0f;
    storedHasMatrix = false;
    std::fill (&storedMatrix[0][0], &storedMatrix[0][0] + kNumLines * kNumLines, 0.0f);
    fillHadamardMatrix (newMatrix);
    fillHadamardMatrix (oldMatrix);
    newIsHadamard = oldIsHadamard = true;

    shimmerDcBlocker = {};
    shimmerDcBlocker.coefficient = dcBlockerCoefficient (sampleRate, 25.0);
    outputDcBlocker = {};
    outputDcBlocker.coefficient = dcBlockerCoefficient (sampleRate, 20.0);

    resetSmoothers();
}

void FeedbackDelayNetwork::resetSmoothers() noexcept
{
    struct Setting
    {
        juce::SmoothedValue<float>& smoother;
        double rampSeconds;
        float value;
    };
    const Setting settings[] = {
        { smoothedDecay, 0.05, 2.5f },         { smoothedDiffusion, 0.02, 0.5f }, { smoothedHfDamping, 0.01, 0.4f },
        { smoothedLfDamping, 0.01, 0.2f },     { smoothedShimmerAmount, 0.03, 0.0f }, { smoothedModDepth, 0.02, 0.2f },
        { smoothedModRate, 0.05, 0.5f },       { smoothedWet, 0.01, 0.4f },       { smoothedGain, 0.01, 1.0f },
        { smoothedWidth, 0.01, 1.0f },
    };
    for (const auto& s : settings)
    {
        s.smoother.reset ((int) std::floor (s.rampSeconds * sampleRate));
        s.smoother.setCurrentAndTargetValue (s.value);
    }
}

void FeedbackDelayNetwork::reset() noexcept
{
    for (auto& line : lines)
    {
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writePos = 0;
        line.lowpassState = line.highpassOut = line.highpassIn = 0.0f;
        line.cachedHf = line.cachedLf = -1.0f;
    }
    for (auto& d : diffusers)
    {
        std::fill (d.line.begin(), d.line.end(), 0.0f);
        d.writePos = 0;
    }
    std::fill (preDelayLeft.begin(), preDelayLeft.end(), 0.0f);
    std::fill (preDelayRight.begin(), preDelayRight.end(), 0.0f);
    preDelayWritePos = 0;
    std::fill (std::begin (lfoPhases), std::end (lfoPhases), 0.0f);
    shimmer.reset();
    std::fill (sendBuffer.begin(), sendBuffer.end(), 0.0f);

    crossfadePosition = 1.0f;
    storedHasMatrix = false;
    std::fill (&storedMatrix[0][0], &storedMatrix[0][0] + kNumLines * kNumLines, 0.0f);

    shimmerDcBlocker.previousInput = shimmerDcBlocker.previousOutput = 0.0f;
    for (int c = 0; c < 2; ++c)
        outputDcBlocker.previousInput[c] = outputDcBlocker.previousOutput[c] = 0.0f;
}

//==============================================================================
float FeedbackDelayNetwork::feedbackGainFor (float lengthMs, float decaySeconds) noexcept
{
    const float t = juce::jlimit (kMinDecaySeconds, kMaxDecaySeconds, decaySeconds);
    return std::min (kMaxFeedbackGain, std::pow (10.0f, -3.0f * lengthMs / (1000.0f * t)));
}

float FeedbackDelayNetwork::computeFeedbackGains (const float lengthsInSamples[kNumLines],
                                                  const float lineGains[kNumLines], float decaySeconds,
                                                  double fs, float gains[kNumLines]) noexcept
{
    float gainSum = 0.0f;
    float referenceSum = 0.0f;
    for (int i = 0; i < kNumLines; ++i)
    {
        const float lengthMs = (float) (lengthsInSamples[i] / fs * 1000.0);
        gains[i] = feedbackGainFor (lengthMs, lineGains[i] * decaySeconds);
        gainSum += gains[i];
        referenceSum += feedbackGainFor (lengthMs, lineGains[i] * kReferenceDecaySeconds);
    }

    const float meanGain = gainSum / (float) kNumLines;
    const float meanReference = referenceSum / (float) kNumLines;
    const float ratio = std::max (1.0e-4f, 1.0f - meanGain * meanGain) / std::max (1.0e-4f, 1.0f - meanReference * meanReference);
    return kInvSqrt8 * std::min (1.0f, std::sqrt (ratio));
}

void FeedbackDelayNetwork::fillHadamardMatrix (float out[kNumLines][kNumLines]) noexcept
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

void FeedbackDelayNetwork::buildOrthoBlendedMatrix (const float analysis[kNumLines][kNumLines], float blend,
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
void FeedbackDelayNetwork::process (juce::AudioBuffer<float>& buffer, const BlockParameters& params,
                                    float influence) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numSamples == 0 || numChannels == 0 || maximumBlockSize == 0)
        return;

    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const int length = juce::jmin (maximumBlockSize, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processBlock (piece, params, influence);
    }
}

void FeedbackDelayNetwork::processBlock (juce::AudioBuffer<float>& buffer, const BlockParameters& params,
                                         float influence) noexcept
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const float fs = (float) sampleRate;

    // Smoother targets.
    smoothedDecay.setTargetValue (params.decayTime);
    smoothedDiffusion.setTargetValue (params.diffusion * 0.01f);
    smoothedHfDamping.setTargetValue (params.hfDamping * 0.01f);
    smoothedLfDamping.setTargetValue (params.lfDamping * 0.01f);
    smoothedShimmerAmount.setTargetValue (params.shimmerAmount * 0.01f);
    smoothedModDepth.setTargetValue (params.modDepth * 0.01f);
    smoothedModRate.setTargetValue (params.modRate);
    smoothedWet.setTargetValue (params.wetDryMix * 0.01f);
    smoothedGain.setTargetValue (params.outputGain > -100.0f ? std::pow (10.0f, params.outputGain * 0.05f) : 0.0f);
    smoothedWidth.setTargetValue (params.stereoWidth * 0.01f);

    // Dry copy; from here on the buffer only receives the output.
    dryBuffer.setSize (2, n, false, false, true);
    {
        const float* inL = buffer.getReadPointer (0);
        const float* inR = buffer.getReadPointer (numChannels > 1 ? 1 : 0);
        float* dryL = dryBuffer.getWritePointer (0);
        float* dryR = dryBuffer.getWritePointer (1);
        sanitise (inL, dryL, n);
        sanitise (inR, dryR, n);
    }
    buffer.clear();

    const double preDelayWanted = juce::jlimit (0.0, (double) (preDelayLength - 1),
                                                (double) params.preDelay * 0.001 * sampleRate);
    const int preDelaySamples = preDelayWanted >= 0.0 ? (int) preDelayWanted : 0;

    const float ratio = ShimmerProcessor::pitchRatio (params.shimmerPitch, params.shimmerHarmonicLock);

    for (int i = 0; i < kNumLines; ++i)
    {
        const float ms = params.hasFeedbackMatrix ? params.delayTimesMs[(size_t) i]
                                                  : BlockParameters::kDefaultDelayTimesMs[(size_t) i];
        lineLengths[(size_t) i].setTargetValue (ms * 0.001f * fs);
    }

    smoothedModRate.skip (n - 1);
    const float phaseIncrement = smoothedModRate.getNextValue() * kTwoPi / fs;

    {
        float lengths[kNumLines];
        for (int i = 0; i < kNumLines; ++i)
            lengths[i] = lineLengths[(size_t) i].getCurrentValue();
        inputScale = computeFeedbackGains (lengths, params.lineGains.data(), smoothedDecay.getCurrentValue(),
                                           sampleRate, feedbackGains);
    }

    const float matrixBlend = params.hasFeedbackMatrix ? 0.65f * influence : 0.0f;

    smoothedWet.skip (n - 1);
    const float wet = smoothedWet.getNextValue();
    smoothedGain.skip (n - 1);
    const float gain = smoothedGain.getNextValue();
    smoothedWidth.skip (n - 1);
    const float width = smoothedWidth.getNextValue();

    smoothedShimmerAmount.skip (n - 1);
    const float amount = smoothedShimmerAmount.getNextValue();
    const bool shimmerActive = amount > 0.001f;
    if (shimmerActive)
    {
        std::fill (returnBuffer.begin(), returnBuffer.begin() + n, 0.0f);
        const float shimmerGain = std::min (0.55f, params.shimmerDecay * amount);
        if (shimmerGain > 0.0f)
            shimmer.process (sendBuffer.data(), returnBuffer.data(), n, ratio, shimmerGain);
    }

    // Mixing matrices and the start of a crossfade.
    const bool useBlend = matrixBlend > 0.001f;
    newIsHadamard = ! (useBlend && params.hasFeedbackMatrix);
    if (! newIsHadamard)
        buildOrthoBlendedMatrix (params.feedbackMatrix, matrixBlend, newMatrix);

    bool matrixChanged = params.hasFeedbackMatrix != storedHasMatrix;
    if (! matrixChanged && params.hasFeedbackMatrix)
        for (int r = 0; r < kNumLines && ! matrixChanged; ++r)
            for (int c = 0; c < kNumLines && ! matrixChanged; ++c)
                matrixChanged = std::abs (params.feedbackMatrix[r][c] - storedMatrix[r][c]) > 1.0e-6f;

    if (matrixChanged && crossfadePosition >= 1.0f)
    {
        crossfadePosition = 0.0f;
        oldIsHadamard = ! (useBlend && storedHasMatrix);
        if (! oldIsHadamard)
            buildOrthoBlendedMatrix (storedMatrix, matrixBlend, oldMatrix);
    }

    // Pre-delay and diffusers for the whole block first: they only feed the network.
    renderInput (n, preDelaySamples);

    // The per-sample state of the eight lines is worked on as vector lanes and goes back into the line
    // records after the block. All lines share one size, advance their write positions in lockstep and
    // see the same damping values, so one position and line 0's coefficient cache stand for all.
    LaneState lanes;
    bool phasesInFirstTurn = phaseIncrement >= 0.0f && phaseIncrement < kTwoPi;
    for (int i = 0; i < kNumLines; ++i)
    {
        const auto& line = lines[(size_t) i];
        lanes.base[i] = lines[(size_t) i].buffer.data();
        lanes.phase.set (i, lfoPhases[i]);
        lanes.length.set (i, lineLengths[(size_t) i].getCurrentValue());
        lanes.lowpass.set (i, line.lowpassState);
        lanes.highpassOut.set (i, line.highpassOut);
        lanes.highpassIn.set (i, line.highpassIn);
        lanes.gain.set (i, feedbackGains[i]);
        phasesInFirstTurn = phasesInFirstTurn && lfoPhases[i] >= 0.0f && lfoPhases[i] < kTwoPi;
    }
    lanes.probe = lanes::splat (0.0f);
    const ReadSetup readSetup { phaseIncrement, fs, lines[0].size, phasesInFirstTurn, wholeTurn };

    bool lengthsGliding = false;
    for (const auto& length : lineLengths)
        lengthsGliding = lengthsGliding || length.isSmoothing();

    const int lineSize = lines[0].size;
    int writePos = lines[0].writePos;
    float lowpassCoeff = lines[0].lowpassCoeff, lowpassGain = lines[0].lowpassGain;
    float highpassCoeff = lines[0].highpassCoeff;
    float cachedHf = lines[0].cachedHf, cachedLf = lines[0].cachedLf;
    const float lineRate = lines[0].lineSampleRate;

    // The mixing matrices by columns, so that a product is a sum of scaled columns.
    Lanes newColumns[kNumLines];
    Lanes oldColumns[kNumLines];
    for (int r = 0; r < kNumLines; ++r)
        for (int c = 0; c < kNumLines; ++c)
        {
            newColumns[c].set (r, newMatrix[r][c]);
            oldColumns[c].set (r, oldMatrix[r][c]);
        }

    const float* diffused = diffusedInput.data();
    float* tapL = wetBuffer.getWritePointer (0);
    float* tapR = wetBuffer.getWritePointer (1);
    const float crossfadeStep = 1.0f / (float) kCrossfadeLength;

    // Everything the loop updates or reads per sample lives in locals: stores into the lines could
    // alias members, which would force the compiler to reload them after every sample.
    float* send = sendBuffer.data();
    const float* shimmerIn = returnBuffer.data();
    const float scale = inputScale;
    float crossfade = crossfadePosition;
    const bool newHadamard = newIsHadamard;
    const bool oldHadamard = oldIsHadamard;
    const float dcCoefficient = outputDcBlocker.coefficient;
    float dcOutL = outputDcBlocker.previousOutput[0], dcInL = outputDcBlocker.previousInput[0];
    float dcOutR = outputDcBlocker.previousOutput[1], dcInR = outputDcBlocker.previousInput[1];
    const float shimmerCoefficient = shimmerDcBlocker.coefficient;
    float shimmerOut = shimmerDcBlocker.previousOutput, shimmerPrevious = shimmerDcBlocker.previousInput;

    // While none of the per-sample controls is ramping, stepping them only returns their targets.
    const bool controlsSteady = ! (smoothedDecay.isSmoothing() || smoothedHfDamping.isSmoothing()
                                   || smoothedLfDamping.isSmoothing() || smoothedModDepth.isSmoothing());
    const float steadyHf = std::max (0.0f, std::min (1.0f, smoothedHfDamping.getTargetValue()));
    const float steadyLf = std::max (0.0f, std::min (1.0f, smoothedLfDamping.getTargetValue()));
    const float steadyDepth = smoothedModDepth.getTargetValue();

    for (int k = 0; k < n; ++k)
    {
        float hf = steadyHf, lf = steadyLf, depth = steadyDepth;
        if (! controlsSteady)
        {
            (void) smoothedDecay.getNextValue();
            hf = std::max (0.0f, std::min (1.0f, smoothedHfDamping.getNextValue()));
            lf = std::max (0.0f, std::min (1.0f, smoothedLfDamping.getNextValue()));
            depth = smoothedModDepth.getNextValue();
        }

        // Line reads.
        if (lengthsGliding)
            for (int i = 0; i < kNumLines; ++i)
                lanes.length.set (i, lineLengths[(size_t) i].getNextValue());

        const Lanes out = readLines (lanes, readSetup, depth, writePos);
        const float injection = diffused[k] * scale;

        // Even and odd lines make the left and right taps; all of them the shimmer send.
        const V4 pairs = out.lo + out.hi;
        const V4 sums = pairs + lanes::swapHalves (pairs);
        const float evenSum = sums[0];
        const float oddSum = sums[1];
        send[k] = (evenSum + oddSum) * kInvSqrt8;

        // Mixing.
        Lanes y;
        if (crossfade < 1.0f)
        {
            const Lanes yOld = oldHadamard ? hadamardLanes (out) : multiplyColumns (oldColumns, out);
            const Lanes yNew = newHadamard ? hadamardLanes (out) : multiplyColumns (newColumns, out);
            const float p = crossfade;
            y = (1.0f - p) * yOld + p * yNew;
            crossfade = std::min (1.0f, p + crossfadeStep);
        }
        else
        {
            y = newHadamard ? hadamardLanes (out) : multiplyColumns (newColumns, out);
        }

        // Shimmer return.
        float shimmerReturn = 0.0f;
        if (shimmerActive)
        {
            const float s = shimmerIn[k] * kInvSqrt8;
            const float v = flushDenormal (shimmerCoefficient * (shimmerOut + s - shimmerPrevious));
            shimmerPrevious = s;
            shimmerOut = v;
            shimmerReturn = v;
        }

        // Damping coefficients, recomputed only when the damping moved; the cut-off is only needed then.
        if (hf != cachedHf)
        {
            cachedHf = hf;
            const float fcHf = 18000.0f * std::pow (0.0222222228f, hf);
            const float a = std::exp (-kTwoPi * fcHf / lineRate);
            lowpassCoeff = a;
            lowpassGain = 1.0f - a;
        }
        if (lf != cachedLf)
        {
            cachedLf = lf;
            const float fcLf = 5.0f * std::pow (100.0f, lf);
            const float rc = 1.0f / (kTwoPi * fcLf);
            highpassCoeff = rc / (rc + 1.0f / lineRate);
        }

        writeLines (lanes, y, lowpassGain, lowpassCoeff, highpassCoeff, injection, shimmerReturn, writePos);
        if (++writePos >= lineSize)
            writePos = 0;

        // Stereo taps of the line reads (before mixing), DC-blocked.
        const float left = 0.25f * evenSum;
        const float right = 0.25f * oddSum;
        const float vL = flushDenormal (dcCoefficient * (dcOutL + left - dcInL));
        dcInL = left;
        dcOutL = vL;
        const float vR = flushDenormal (dcCoefficient * (dcOutR + right - dcInR));
        dcInR = right;
        dcOutR = vR;
        tapL[k] = vL;
        tapR[k] = vR;
    }

    crossfadePosition = crossfade;
    outputDcBlocker.previousOutput[0] = dcOutL;
    outputDcBlocker.previousInput[0] = dcInL;
    outputDcBlocker.previousOutput[1] = dcOutR;
    outputDcBlocker.previousInput[1] = dcInR;
    shimmerDcBlocker.previousOutput = shimmerOut;
    shimmerDcBlocker.previousInput = shimmerPrevious;

    renderOutput (buffer, n, wet, gain, width);

    for (int i = 0; i < kNumLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.writePos = writePos;
        line.lowpassState = lanes.lowpass[i];
        line.highpassOut = lanes.highpassOut[i];
        line.highpassIn = lanes.highpassIn[i];
        line.lowpassCoeff = lowpassCoeff;
        line.lowpassGain = lowpassGain;
        line.highpassCoeff = highpassCoeff;
        line.cachedHf = cachedHf;
        line.cachedLf = cachedLf;
        lfoPhases[i] = lanes.phase[i];
    }

    bool lineFault = false;
    for (int i = 0; i < 4; ++i)
        lineFault = lineFault || lanes.probe[i] != 0.0f;

    // Matrix store for the next block's change test.
    if (params.hasFeedbackMatrix)
        std::copy (&params.feedbackMatrix[0][0], &params.feedbackMatrix[0][0] + kNumLines * kNumLines,
                   &storedMatrix[0][0]);
    storedHasMatrix = params.hasFeedbackMatrix;

    if (lineFault || ! isFinite (buffer))
        recoverFromFault (buffer);
}

void FeedbackDelayNetwork::renderInput (int n, int preDelaySamples) noexcept
{
    const float* dryL = dryBuffer.getReadPointer (0);
    const float* dryR = dryBuffer.getReadPointer (1);
    float* x = diffusedInput.data();
    float* g = diffusionCoefficients.data();

    // Writing the whole block before reading gives the same samples as interleaving write and read,
    // as long as no slot is read after the block has overwritten it: that needs n <= length - delay.
    if (n <= preDelayLength - preDelaySamples)
    {
        const auto copyIn = [this, n] (const float* from, std::vector<float>& line)
        {
            const int first = juce::jmin (n, preDelayLength - preDelayWritePos);
            std::copy (from, from + first, line.begin() + preDelayWritePos);
            std::copy (from + first, from + n, line.begin());
        };
        copyIn (dryL, preDelayLeft);
        copyIn (dryR, preDelayRight);
        int readPos = preDelayWritePos - preDelaySamples;
        if (readPos < 0)
            readPos += preDelayLength;
        for (int k = 0; k < n;)
        {
            const int run = juce::jmin (n - k, preDelayLength - readPos);
            const float* l = preDelayLeft.data() + readPos;
            const float* r = preDelayRight.data() + readPos;
            for (int i = 0; i < run; ++i)
                x[k + i] = 0.5f * (l[i] + r[i]);
            k += run;
            readPos = 0;
        }
        preDelayWritePos = (preDelayWritePos + n) % preDelayLength;
    }
    else
    {
        for (int k = 0; k < n; ++k)
        {
            preDelayLeft[(size_t) preDelayWritePos] = dryL[k];
            preDelayRight[(size_t) preDelayWritePos] = dryR[k];
            int readPos = preDelayWritePos - preDelaySamples;
            if (readPos < 0)
                readPos += preDelayLength;
            x[k] = 0.5f * (preDelayLeft[(size_t) readPos] + preDelayRight[(size_t) readPos]);
            if (++preDelayWritePos >= preDelayLength)
                preDelayWritePos = 0;
        }
    }

    if (smoothedDiffusion.isSmoothing())
        for (int k = 0; k < n; ++k)
            g[k] = juce::jlimit (-0.999f, 0.999f, 0.35f + 0.25f * smoothedDiffusion.getNextValue());
    else
        std::fill (g, g + n, juce::jlimit (-0.999f, 0.999f, 0.35f + 0.25f * smoothedDiffusion.getTargetValue()));

    // Each allpass stage runs over the whole block in turn. A stage's line is D + 3 long, so the slot
    // written D samples ago sits 3 ahead of the write position, and four samples can be taken at once
    // whenever neither range wraps: the four delayed values are all read before the four new ones
    // overwrite the first of them.
    for (auto& d : diffusers)
    {
        float* line = d.line.data();
        int w = d.writePos;
        for (int k = 0; k < n;)
        {
            if (k + 4 <= n && w + 6 < d.length)
            {
                using namespace lanes;
                const V4 delayed = loadFour (line + w + 3);
                const V4 in = loadFour (x + k);
                const V4 coefficient = loadFour (g + k);
                storeFour (line + w, in + coefficient * delayed);
                storeFour (x + k, delayed - coefficient * in);
                w += 4;
                k += 4;
            }
            else
            {
                int pos = w - d.delay;
                if (pos < 0)
                    pos += d.length;
                const float delayed = line[pos];
                line[w] = x[k] + g[k] * delayed;
                x[k] = delayed - g[k] * x[k];
                if (++w >= d.length)
                    w = 0;
                ++k;
            }
        }
        d.writePos = w;
        d.coefficient = g[n - 1];
    }
}

bool FeedbackDelayNetwork::isFinite (const juce::AudioBuffer<float>& buffer) noexcept
{
    int broken = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* samples = buffer.getReadPointer (c);
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            broken |= std::abs (samples[k]) <= std::numeric_limits<float>::max() ? 0 : 1;
    }
    return broken == 0;
}

void FeedbackDelayNetwork::renderOutput (juce::AudioBuffer<float>& buffer, int n, float wet, float gain,
                                         float width) noexcept
{
    // Clipping, width and mix have no state and run over the whole block, four samples at a time.
    const float* tapL = wetBuffer.getReadPointer (0);
    const float* tapR = wetBuffer.getReadPointer (1);
    const float* dryL = dryBuffer.getReadPointer (0);
    const float* dryR = dryBuffer.getReadPointer (1);
    float* outL = buffer.getWritePointer (0);
    float* outR = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    const auto mix = [wet, gain, width, dryGain = 1.0f - wet] (auto l, auto r, auto dl, auto dr, auto& left, auto& right)
    {
        const auto mid = 0.5f * (l + r);
        const auto side = 0.5f * (l - r) * width;
        left = ((mid + side) * wet + dl * dryGain) * gain;
        right = ((mid - side) * wet + dr * dryGain) * gain;
    };

    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        using namespace lanes;
        const V4 l = splat (1.6f) * softClipFour (loadFour (tapL + k) * splat (0.625f));
        const V4 r = splat (1.6f) * softClipFour (loadFour (tapR + k) * splat (0.625f));
        V4 left, right;
        mix (l, r, loadFour (dryL + k), loadFour (dryR + k), left, right);
        storeFour (outL + k, left);
        if (outR != nullptr)
            storeFour (outR + k, right);
    }
    for (; k < n; ++k)
    {
        float left, right;
        mix (1.6f * softClip (tapL[k] * 0.625f), 1.6f * softClip (tapR[k] * 0.625f), dryL[k], dryR[k], left, right);
        outL[k] = left;
        if (outR != nullptr)
            outR[k] = right;
    }
}

void FeedbackDelayNetwork::recoverFromFault (juce::AudioBuffer<float>& buffer) noexcept
{
    // A non-finite value inside the network would circulate for ever; the block's output loses its
    // broken samples and the engine starts again from silence.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* samples = buffer.getWritePointer (c);
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            if (! (std::abs (samples[k]) <= std::numeric_limits<float>::max()))
                samples[k] = 0.0f;
    }

    reset();

    const auto heal = [] (juce::SmoothedValue<float>& s, float fallback)
    {
        if (! std::isfinite (s.getCurrentValue()) || ! std::isfinite (s.getTargetValue()))
            s.setCurrentAndTargetValue (fallback);
    };
    heal (smoothedDecay, 2.5f);
    heal (smoothedDiffusion, 0.5f);
    heal (smoothedHfDamping, 0.4f);
    heal (smoothedLfDamping, 0.2f);
    heal (smoothedShimmerAmount, 0.0f);
    heal (smoothedModDepth, 0.2f);
    heal (smoothedModRate, 0.5f);
    heal (smoothedWet, 0.4f);
    heal (smoothedGain, 1.0f);
    heal (smoothedWidth, 1.0f);
    for (int i = 0; i < kNumLines; ++i)
        heal (lineLengths[(size_t) i], BlockParameters::kDefaultDelayTimesMs[(size_t) i] * 0.001f * (float) sampleRate);
}
