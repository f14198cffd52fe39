/*
 * Runs a stereo reverb around eight delay lines whose outputs are mixed by a matrix and fed back.
 * prepare() sizes all memory for one sample rate and block size, and process() cuts a host buffer
 * into pieces of at most that size. For each piece, processBlock() moves the smoothed controls on,
 * renders the shimmer return, then the pre-delay and diffusers, then calls the kernel on a
 * snapshot of the line state and mixes the wet taps with a saved dry copy. Filter memories, LFO
 * phases, the crossfade position and the shimmer send live in the object and carry from piece to
 * piece, so the order of these steps matters. A non-finite result ends in recoverFromFault(),
 * which puts out the dry signal and clears the network.
 */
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
// In double precision: 0.005f x 48000 would truncate to 239 instead of 240.
constexpr double kDiffuserSeconds[FeedbackDelayNetwork::kNumDiffusers] = { 0.005, 0.011, 0.019, 0.028 };
constexpr double kMaxLineSeconds = 0.341;
constexpr double kMaxPreDelaySeconds = 0.201;

// Input beyond +160 dBFS is no audio signal but broken data, like a NaN; it is taken as silence so
// that it cannot overflow the filters or leave a saturated tail behind.
constexpr float kMaxInputLevel = 1.0e8f;

// Copies samples, with every non-finite or absurdly large one replaced by 0.
void sanitise (const float* in, float* out, int n) noexcept
{
    // Four samples at a time, then the last up to three singly; both loops apply the same test, so
    // a sample's result does not depend on where it falls in the block.
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        // The test asks whether the level is below the limit, not above it: a comparison with NaN
        // is false, so NaN fails it just as an oversized value does.
        const lanes::V4 v = lanes::loadFour (in + k);
        lanes::storeFour (out + k, lanes::where (lanes::absolute (v) < lanes::splat (kMaxInputLevel), v));
    }
    for (; k < n; ++k)
        out[k] = std::abs (in[k]) < kMaxInputLevel ? in[k] : 0.0f;
}

// One-pole high-pass coefficient from the cut-off's time constant. For 20 Hz at 48 kHz, rc is
// about 0.00796 s against a sample period of 0.0000208 s, which gives about 0.9974; a lower
// cut-off or a higher rate moves it closer to 1.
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
    // All sizes here are in bytes until the final division by 4. A line of 16373 floats takes
    // 65492 bytes, rounded up to 65536; the next stride of the form m * 65536 + 8256 is 73792
    // bytes, or 18448 floats. The result is a whole number of 64-byte cache lines, which keeps
    // each line's start on the alignment of the first.
    constexpr int kWay = 65536, kShift = 8192 + 64;
    const int bytes = (lineSize * 4 + 63) / 64 * 64;
    if (bytes <= kWay / 2)
        return bytes / 4 + 16;
    // Rounds up to the next multiple of kWay after taking kShift off, then puts kShift back, so
    // the stride is at least the line's own bytes and leaves a remainder of kShift by kWay.
    return ((bytes - kShift + kWay - 1) / kWay * kWay + kShift) / 4;
}

// The smallest phase whose float quotient by 2 pi rounds to 1: when every phase lies in [0, 2 pi)
// and the increment is too, the turn count floor (phase / 2 pi) is 1 exactly from this phase on and
// 0 below, so the kernel needs no division.
float firstPhaseOfSecondTurn() noexcept
{
    // Starts at 2 pi, whose quotient is exactly 1, and steps down one float at a time while the
    // next lower one still rounds to 1. It has to use the same float division as the turn count it
    // replaces, since the answer hangs on rounding.
    float phase = kTwoPi;
    while (std::nextafter (phase, 0.0f) / kTwoPi >= 1.0f)
        phase = std::nextafter (phase, 0.0f);
    return phase;
}
} // namespace

// Only the matrices are filled here; the buffers get their sizes in prepare(), and process()
// returns at once while maximumBlockSize is 0.
FeedbackDelayNetwork::FeedbackDelayNetwork (double nominalSampleRate) : sampleRate (nominalSampleRate)
{
    fillHadamardMatrix (newMatrix);
    fillHadamardMatrix (oldMatrix);
}

//==============================================================================
void FeedbackDelayNetwork::prepare (double newSampleRate, int maximumBlockSizeToUse)
{
    // Must run before audio, and again whenever the rate or the largest block changes. It
    // allocates, so it does not belong on the audio thread. The rate is stored first because the
    // lengths, coefficients and ramp times below are derived from it.
    sampleRate = newSampleRate;
    // At least 1, because process() uses this as its loop step and takes 0 to mean not prepared.
    maximumBlockSize = juce::jmax (1, maximumBlockSizeToUse);
    const float fs = (float) sampleRate;

    // One slot more than the longest delay, since a delay of 0 needs a slot too. At 44.1 kHz,
    // 0.201 s is 8864.1 samples, so there are 8865 slots and delays run from 0 to 8864.
    preDelayLength = (int) (kMaxPreDelaySeconds * sampleRate) + 1;
    preDelayLeft.assign ((size_t) preDelayLength, 0.0f);
    preDelayRight.assign ((size_t) preDelayLength, 0.0f);
    preDelayWritePos = 0;

    for (int s = 0; s < kNumDiffusers; ++s)
    {
        auto& d = diffusers[(size_t) s];
        d.delay = (int) (sampleRate * kDiffuserSeconds[s]);
        // With D + 3 slots, the sample written D steps ago lies at w - D, which is w + 3 after
        // wrapping. renderInput() relies on exactly this distance, so the 3 and its loads must
        // change together.
        d.length = d.delay + 3;
        d.line.assign ((size_t) d.length, 0.0f);
        d.writePos = 0;
        d.coefficient = 0.7f;
    }

    const int lineSize = (int) (kMaxLineSeconds * sampleRate) + 5;
    for (int i = 0; i < kNumLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.size = lineSize;
        line.writePos = 0;
        line.lowpassState = line.highpassOut = line.highpassIn = 0.0f;
        line.lineSampleRate = fs;
        line.lowpassCoeff = 0.0f;
        line.lowpassGain = 1.0f;
        line.highpassCoeff = 0.0f;
        // Damping values are clamped to 0..1 before they are compared with these, so -1 matches
        // none of them and the first block is sure to compute its coefficients.
        line.cachedHf = line.cachedLf = -1.0f;

        // Neighbouring lines start an eighth of a turn apart, which spreads the eight modulation
        // phases over one full cycle.
        lfoPhases[i] = (float) i * kPi * 0.25f;

        auto& length = lineLengths[(size_t) i];
        // Length changes glide over 100 ms, 4800 steps at 48 kHz. The value is set after the step
        // count and as both current and target, so nothing glides at the start.
        length.reset ((int) std::floor (0.1 * sampleRate));
        length.setCurrentAndTargetValue (BlockParameters::kDefaultDelayTimesMs[(size_t) i] * 0.001f * fs);
    }

    // Eight floats of slack let the base move up to the next 32-byte boundary; every line starts on one.
    lineStride = lineStrideFor (lineSize);
    lineMemory.assign ((size_t) lineStride * kNumLines + kNumLines, 0.0f);
    {
        const auto address = reinterpret_cast<std::uintptr_t> (lineMemory.data());
        // Moves the base forward in whole floats: an address 16 bytes past a boundary needs 16
        // more bytes, so 4 floats. The outer remainder turns 32 into 0 for an address that is
        // already aligned. The pointer refers into lineMemory and has to be worked out again after
        // any reallocation.
        lineMemoryBase = lineMemory.data() + ((32 - address % 32) % 32) / sizeof (float);
    }
    // One row of line lengths per sample, kNumLines floats to a row; prepareControlTracks() fills
    // it while a length glides.
    lengthTrack.assign ((size_t) maximumBlockSize * kNumLines, 0.0f);
    for (auto* track : { &depthTrack, &lowpassCoeffTrack, &lowpassGainTrack, &highpassCoeffTrack })
        track->assign ((size_t) maximumBlockSize, 0.0f);
    kernel = NetworkKernel::choose();
    // The feedback gains depend on the sample rate, but the rate is not among the inputs that
    // processBlock() compares, so the cached gains have to be dropped here.
    gainLawValid = false;
    wideStages = NetworkKernel::avx2Available();

    shimmer.prepare (sampleRate, maximumBlockSize);

    sendBuffer.assign ((size_t) maximumBlockSize, 0.0f);
    diffusedInput.assign ((size_t) maximumBlockSize, 0.0f);
    diffusionCoefficients.assign ((size_t) maximumBlockSize, 0.0f);
    wholeTurn = firstPhaseOfSecondTurn();
    returnBuffer.assign ((size_t) maximumBlockSize, 0.0f);
    // Sized for the largest block. processBlock() later resizes it to n with reallocation avoided,
    // which keeps this memory because n never exceeds maximumBlockSize.
    dryBuffer.setSize (2, maximumBlockSize);
    dryBuffer.clear();
    wetBuffer.setSize (2, maximumBlockSize);
    wetBuffer.clear();
    preDelayedBuffer.setSize (2, maximumBlockSize);
    preDelayedBuffer.clear();
    earlyBuffer.setSize (2, maximumBlockSize);
    earlyBuffer.clear();

    // 1 means no crossfade is running, and a new one can start only from there. With no matrix
    // stored, the first block that brings one counts as a change and fades over from the Hadamard
    // matrix.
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

// Puts each control at its start value with no ramp pending; 0.05 s is 2400 steps at 48 kHz.
// processBlock() sets the real targets, so these values only decide where the first ramps begin.
// recoverFromFault() uses the same ten numbers as fallbacks; keep the two lists in step.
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

// Empties what holds sound without allocating, so recoverFromFault() can call it during
// processing. Sizes, filter coefficients, line lengths and smoothed controls stay as they are.
void FeedbackDelayNetwork::reset() noexcept
{
    for (auto& line : lines)
    {
        line.writePos = 0;
        line.lowpassState = line.highpassOut = line.highpassIn = 0.0f;
        // Forces the damping coefficients to be computed afresh in the next block.
        line.cachedHf = line.cachedLf = -1.0f;
    }
    std::fill (lineMemory.begin(), lineMemory.end(), 0.0f);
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
    // The shimmer reads this buffer at the start of the next block, before the kernel runs, so old
    // samples left here would find their way back into the cleared network.
    std::fill (sendBuffer.begin(), sendBuffer.end(), 0.0f);

    crossfadePosition = 1.0f;
    // Forgetting the matrix makes the next block with one start a crossfade, just as after
    // prepare().
    storedHasMatrix = false;
    std::fill (&storedMatrix[0][0], &storedMatrix[0][0] + kNumLines * kNumLines, 0.0f);

    shimmerDcBlocker.previousInput = shimmerDcBlocker.previousOutput = 0.0f;
    for (int c = 0; c < 2; ++c)
        outputDcBlocker.previousInput[c] = outputDcBlocker.previousOutput[c] = 0.0f;
}

//==============================================================================
float FeedbackDelayNetwork::feedbackGainFor (float lengthMs, float decaySeconds) noexcept
{
    // The gain that brings a loop of this length down by 60 dB in t seconds. For 50 ms and 2.5 s
    // the exponent is -0.06 and the gain about 0.871; the 50 passes in 2.5 s multiply up to 0.001.
    // Short lines therefore get gains nearer to 1 than long ones, and all of them fade at the same
    // pace until the cap applies.
    const float t = juce::jlimit (kMinDecaySeconds, kMaxDecaySeconds, decaySeconds);
    return std::min (kMaxFeedbackGain, std::pow (10.0f, -3.0f * lengthMs / (1000.0f * t)));
}

float FeedbackDelayNetwork::computeFeedbackGains (const float lengthsInSamples[kNumLines],
                                                  const float lineGains[kNumLines], float decaySeconds,
                                                  double fs, float gains[kNumLines]) noexcept
{
    // Fills gains and returns the scale for the network's input. Each line's decay time is
    // multiplied by its own line gain, and the same lengths and line gains are worked out a second
    // time for the reference decay.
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
    // The energy circulating in a loop grows as 1 / (1 - g * g), so the root of this ratio evens
    // out the level between decay times. With a mean gain of 0.9 against a reference of 0.8, it is
    // 0.19 / 0.36, about 0.528, and the input is scaled by about 0.73. Decays shorter than the
    // reference are not boosted, as the factor stops at 1; the floors keep both terms above zero.
    const float ratio = std::max (1.0e-4f, 1.0f - meanGain * meanGain) / std::max (1.0e-4f, 1.0f - meanReference * meanReference);
    return kInvSqrt8 * std::min (1.0f, std::sqrt (ratio));
}

void FeedbackDelayNetwork::fillHadamardMatrix (float out[kNumLines][kNumLines]) noexcept
{
    // Column c of H8 is H8 applied to the unit vector e_c (H8 is symmetric, so rows follow too).
    for (int c = 0; c < kNumLines; ++c)
    {
        // Taking the table from hadamard() itself keeps the written-out matrix equal to the
        // transform in order, sign and scale.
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
    // Blends entry by entry, then makes the rows perpendicular and of unit length again by
    // Gram-Schmidt. A plain blend of two matrices does not keep energy, so its mixing could raise
    // or lower the loop gain that the feedback gains are meant to set alone.
    float h[kNumLines][kNumLines];
    fillHadamardMatrix (h);

    for (int r = 0; r < kNumLines; ++r)
        for (int c = 0; c < kNumLines; ++c)
            out[r][c] = (1.0f - blend) * h[r][c] + blend * analysis[r][c];

    // The row order matters: row 0 keeps its direction and is only scaled, while each later row
    // gives up the parts it shares with the finished rows above it. The dot product uses the row
    // as already reduced, which loses less precision than projecting the untouched row.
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

        // A row that is nearly a combination of those above has almost nothing left, and dividing
        // by its length would blow up rounding noise. It becomes unit row r instead.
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
                                    float influence, EarlyReflectionPath* early) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numSamples == 0 || numChannels == 0 || maximumBlockSize == 0)
        return;

    // Pieces never exceed the size the buffers were prepared for: 1200 samples with a maximum of
    // 512 run as 512, 512 and 176. Each piece refers to the caller's memory, so output lands in
    // place, and each takes its own step through targets, matrix test and fault check.
    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const int length = juce::jmin (maximumBlockSize, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processBlock (piece, params, influence, early);
    }
}

void FeedbackDelayNetwork::processBlock (juce::AudioBuffer<float>& buffer, const BlockParameters& params,
                                         float influence, EarlyReflectionPath* early) noexcept
{
    // Expects 1 <= n <= maximumBlockSize, which process() sees to; the n - 1 below and the fixed
    // buffers depend on it.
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
    // Decibels to a factor: -6 gives about 0.5. At -100 or lower the target is exactly 0, so the
    // output can fall fully silent.
    smoothedGain.setTargetValue (params.outputGain > -100.0f ? std::pow (10.0f, params.outputGain * 0.05f) : 0.0f);
    smoothedWidth.setTargetValue (params.stereoWidth * 0.01f);

    // Dry copy; from here on the buffer only receives the output.
    dryBuffer.setSize (2, n, false, false, true);
    {
        const float* inL = buffer.getReadPointer (0);
        // A mono buffer feeds both sides of the stereo path from its one channel.
        const float* inR = buffer.getReadPointer (numChannels > 1 ? 1 : 0);
        float* dryL = dryBuffer.getWritePointer (0);
        float* dryR = dryBuffer.getWritePointer (1);
        sanitise (inL, dryL, n);
        sanitise (inR, dryR, n);
    }
    // The input has been copied by now. Clearing also silences channels past the second, which
    // renderOutput() does not write.
    buffer.clear();

    const double preDelayWanted = juce::jlimit (0.0, (double) (preDelayLength - 1),
                                                (double) params.preDelay * 0.001 * sampleRate);
    // A NaN gets through the limiter but fails this comparison, so it becomes 0 and is never
    // converted to an integer, which would be undefined.
    const int preDelaySamples = preDelayWanted >= 0.0 ? (int) preDelayWanted : 0;

    const float ratio = ShimmerProcessor::pitchRatio (params.shimmerPitch, params.shimmerHarmonicLock);

    for (int i = 0; i < kNumLines; ++i)
    {
        // Without a matrix the lines glide back to their default lengths, whatever delay times the
        // parameters hold.
        const float ms = params.hasFeedbackMatrix ? params.delayTimesMs[(size_t) i]
                                                  : BlockParameters::kDefaultDelayTimesMs[(size_t) i];
        lineLengths[(size_t) i].setTargetValue (ms * 0.001f * fs);
    }

    // Skipping n - 1 steps and taking one more moves the ramp on by exactly n samples and yields
    // its value at the block's last sample. The increment then holds for the whole block; wet,
    // gain, width and shimmer amount are treated the same way.
    smoothedModRate.skip (n - 1);
    const float phaseIncrement = smoothedModRate.getNextValue() * kTwoPi / fs;

    {
        // The gain law takes sixteen powers; while its inputs hold, the last block's gains stand.
        GainLawInputs inputs;
        for (int i = 0; i < kNumLines; ++i)
        {
            // Current values are read before prepareControlTracks() steps these smoothers, so the
            // gains of a block follow the lengths and decay time at its start.
            inputs.lengths[i] = lineLengths[(size_t) i].getCurrentValue();
            inputs.lineGains[i] = params.lineGains[(size_t) i];
        }
        inputs.decaySeconds = smoothedDecay.getCurrentValue();
        if (! (gainLawValid && inputs == gainLawInputs))
        {
            inputScale = computeFeedbackGains (inputs.lengths, inputs.lineGains, inputs.decaySeconds, sampleRate,
                                               feedbackGains);
            gainLawInputs = inputs;
            gainLawValid = true;
        }
    }

    // Even at full influence the Hadamard matrix keeps a share of 35 percent.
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
    // The send still holds the previous block's samples here, so the shimmer's return enters the
    // network one block later and needs no output of the block being rendered.
    if (shimmerActive)
    {
        std::fill (returnBuffer.begin(), returnBuffer.begin() + n, 0.0f);
        // The cap bounds what the shimmer loop returns: a decay of 0.8 at amount 0.5 gives 0.4,
        // while 1.0 at 0.9 is held at 0.55. At 0 the shimmer is not run, and the buffer cleared
        // above serves as its silence.
        const float shimmerGain = std::min (0.55f, params.shimmerDecay * amount);
        if (shimmerGain > 0.0f)
            shimmer.process (sendBuffer.data(), returnBuffer.data(), n, ratio, shimmerGain);
    }

    // Mixing matrices and the start of a crossfade.
    const bool useBlend = matrixBlend > 0.001f;
    // When this flag is set newMatrix is not rewritten and may hold an earlier blend, so matrix
    // and flag have to travel together.
    newIsHadamard = ! (useBlend && params.hasFeedbackMatrix);
    if (! newIsHadamard)
        buildOrthoBlendedMatrix (params.feedbackMatrix, matrixBlend, newMatrix);

    // Compares the raw parameters with those of the last block, not the blended matrices, so a
    // moving influence alone starts no crossfade.
    bool matrixChanged = params.hasFeedbackMatrix != storedHasMatrix;
    if (! matrixChanged && params.hasFeedbackMatrix)
        for (int r = 0; r < kNumLines && ! matrixChanged; ++r)
            for (int c = 0; c < kNumLines && ! matrixChanged; ++c)
                matrixChanged = std::abs (params.feedbackMatrix[r][c] - storedMatrix[r][c]) > 1.0e-6f;

    // A fade runs to its end before another may start. oldMatrix is rewritten only here, which
    // keeps the side being faded out fixed; it is built from the stored matrix with the present
    // blend.
    if (matrixChanged && crossfadePosition >= 1.0f)
    {
        crossfadePosition = 0.0f;
        oldIsHadamard = ! (useBlend && storedHasMatrix);
        if (! oldIsHadamard)
            buildOrthoBlendedMatrix (storedMatrix, matrixBlend, oldMatrix);
    }

    // Pre-delay and diffusers for the whole block first: they only feed the network.
    renderInput (n, preDelaySamples, early != nullptr);
    // Has to follow renderInput(), which fills preDelayedBuffer. If render() returns false, the
    // kernel gets null pointers below and the contents of earlyBuffer go unused.
    const bool earlyActive = early != nullptr
                             && early->render (preDelayedBuffer.getReadPointer (0), preDelayedBuffer.getReadPointer (1),
                                               earlyBuffer.getWritePointer (0), earlyBuffer.getWritePointer (1), n);
    const float* earlyL = earlyBuffer.getReadPointer (0);
    const float* earlyR = earlyBuffer.getReadPointer (1);

    // The per-sample loop runs in NetworkKernel on a snapshot of the lines' state, which goes back into
    // the line records afterwards. All lines share one size, advance their write positions in
    // lockstep and see the same damping values, so one position and line 0's coefficient cache stand
    // for all.
    NetworkKernel::Block block;
    block.numSamples = n;
    block.memory = lineMemoryBase;
    block.size = lines[0].size;
    block.stride = lineStride;
    block.writePos = lines[0].writePos;
    // The wholeTurn shortcut holds only if the increment and all eight phases lie in [0, 2 pi). A
    // NaN fails these comparisons too and turns the shortcut off.
    bool phasesInFirstTurn = phaseIncrement >= 0.0f && phaseIncrement < kTwoPi;
    for (int i = 0; i < kNumLines; ++i)
    {
        const auto& line = lines[(size_t) i];
        block.phase[i] = lfoPhases[i];
        block.lowpass[i] = line.lowpassState;
        block.highpassOut[i] = line.highpassOut;
        block.highpassIn[i] = line.highpassIn;
        block.gain[i] = feedbackGains[i];
        phasesInFirstTurn = phasesInFirstTurn && lfoPhases[i] >= 0.0f && lfoPhases[i] < kTwoPi;
    }
    block.phaseIncrement = phaseIncrement;
    block.phasesInFirstTurn = phasesInFirstTurn;
    block.wholeTurn = wholeTurn;
    // Steps the length, decay and damping smoothers, so it must run once per block and after the
    // gain law has read them.
    prepareControlTracks (block, n);

    block.diffused = diffusedInput.data();
    block.inputScale = inputScale;
    // Null stands for no shimmer; returnBuffer is not cleared in that case and may hold an older
    // block.
    block.shimmerReturn = shimmerActive ? returnBuffer.data() : nullptr;
    block.earlyLeft = earlyActive ? earlyL : nullptr;
    block.earlyRight = earlyActive ? earlyR : nullptr;
    block.newMatrix = newMatrix;
    block.oldMatrix = oldMatrix;
    block.newIsHadamard = newIsHadamard;
    block.oldIsHadamard = oldIsHadamard;
    block.send = sendBuffer.data();
    block.tapLeft = wetBuffer.getWritePointer (0);
    block.tapRight = wetBuffer.getWritePointer (1);
    block.crossfade = crossfadePosition;
    block.dcCoefficient = outputDcBlocker.coefficient;
    for (int c = 0; c < 2; ++c)
    {
        block.dcOut[c] = outputDcBlocker.previousOutput[c];
        block.dcIn[c] = outputDcBlocker.previousInput[c];
    }
    block.shimmerCoefficient = shimmerDcBlocker.coefficient;
    block.shimmerOut = shimmerDcBlocker.previousOutput;
    block.shimmerIn = shimmerDcBlocker.previousInput;

    // The kernel updates the state fields inside block; nothing in the object sees them until they
    // are copied back below.
    kernel (block);

    crossfadePosition = block.crossfade;
    for (int c = 0; c < 2; ++c)
    {
        outputDcBlocker.previousOutput[c] = block.dcOut[c];
        outputDcBlocker.previousInput[c] = block.dcIn[c];
    }
    shimmerDcBlocker.previousOutput = block.shimmerOut;
    shimmerDcBlocker.previousInput = block.shimmerIn;

    renderOutput (buffer, n, wet, gain, width);

    for (int i = 0; i < kNumLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.writePos = block.writePos;
        line.lowpassState = block.lowpass[i];
        line.highpassOut = block.highpassOut[i];
        line.highpassIn = block.highpassIn[i];
        lfoPhases[i] = block.phase[i];
    }
    const bool lineFault = block.fault;

    // Matrix store for the next block's change test.
    if (params.hasFeedbackMatrix)
        std::copy (&params.feedbackMatrix[0][0], &params.feedbackMatrix[0][0] + kNumLines * kNumLines,
                   &storedMatrix[0][0]);
    // Stored only after the crossfade decision above, and before recoverFromFault(), whose reset()
    // has to have the last word on the stored state.
    storedHasMatrix = params.hasFeedbackMatrix;

    // Either sign is enough: the kernel's own fault flag or a non-finite sample in the finished
    // output. This comes last because recovery overwrites both the output and the state just
    // copied back.
    if (lineFault || ! isFinite (buffer))
        recoverFromFault (buffer, wet, gain);
}

void FeedbackDelayNetwork::prepareControlTracks (NetworkKernel::Block& block, int n) noexcept
{
    bool lengthsGliding = false;
    for (const auto& length : lineLengths)
        lengthsGliding = lengthsGliding || length.isSmoothing();
    if (lengthsGliding)
    {
        // As soon as one line glides, a full row is written per sample for all eight: sample k of
        // line i sits at k * 8 + i. Lines that have arrived just repeat their target.
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < kNumLines; ++i)
                lengthTrack[(size_t) (k * kNumLines + i)] = lineLengths[(size_t) i].getNextValue();
        block.lengths = lengthTrack.data();
        block.lengthStride = kNumLines;
    }
    else
    {
        for (int i = 0; i < kNumLines; ++i)
            steadyLengths[i] = lineLengths[(size_t) i].getCurrentValue();
        block.lengths = steadyLengths;
        // A stride of 0 makes each sample read the same single row.
        block.lengthStride = 0;
    }

    // Damping coefficients, recomputed only when the damping moved; the cut-off is only needed then.
    auto& first = lines[0];
    const float lineRate = first.lineSampleRate;
    // Writes the filter coefficients for one track position. The cache saves the powers and the
    // exponential, but the tracks are written on each call, since each position needs its value
    // even when the damping did not move.
    const auto coefficientsFor = [this, &first, lineRate] (float hf, float lf, int at)
    {
        if (hf != first.cachedHf)
        {
            first.cachedHf = hf;
            // Damping moves the cut-off down evenly in octaves: 18 kHz at 0, about 2.7 kHz at 0.5
            // and 400 Hz at 1. The gain of 1 - a keeps the low-pass at unity for the lowest
            // frequencies, so damping takes away treble without changing the loop gain there.
            const float fcHf = 18000.0f * std::pow (0.0222222228f, hf);
            const float a = std::exp (-kTwoPi * fcHf / lineRate);
            first.lowpassCoeff = a;
            first.lowpassGain = 1.0f - a;
        }
        if (lf != first.cachedLf)
        {
            first.cachedLf = lf;
            // Runs from 5 Hz at 0 through 50 Hz at 0.5 to 500 Hz at 1, so more damping takes more
            // bass out of the loop.
            const float fcLf = 5.0f * std::pow (100.0f, lf);
            const float rc = 1.0f / (kTwoPi * fcLf);
            first.highpassCoeff = rc / (rc + 1.0f / lineRate);
        }
        lowpassCoeffTrack[(size_t) at] = first.lowpassCoeff;
        lowpassGainTrack[(size_t) at] = first.lowpassGain;
        highpassCoeffTrack[(size_t) at] = first.highpassCoeff;
    };
    // The argument order matters: std::min (1.0f, v) returns 1 for a NaN, so the result lies in
    // 0..1 for any input.
    const auto unit = [] (float v) { return std::max (0.0f, std::min (1.0f, v)); };
    const float depthScale = kModulationDepthSeconds * (float) sampleRate;

    // While none of the per-sample controls is ramping, stepping them only returns their targets.
    const bool controlsSteady = ! (smoothedDecay.isSmoothing() || smoothedHfDamping.isSmoothing()
                                   || smoothedLfDamping.isSmoothing() || smoothedModDepth.isSmoothing());
    if (controlsSteady)
    {
        coefficientsFor (unit (smoothedHfDamping.getTargetValue()), unit (smoothedLfDamping.getTargetValue()), 0);
        depthTrack[0] = smoothedModDepth.getTargetValue() * depthScale;
        // Only entry 0 of each control track was written, and a stride of 0 keeps the kernel on
        // it.
        block.controlStride = 0;
    }
    else
    {
        // The decay value is not used here, but the smoother has to be stepped along with the
        // others; its new position feeds the gain law of the next block.
        for (int k = 0; k < n; ++k)
        {
            (void) smoothedDecay.getNextValue();
            const float hf = unit (smoothedHfDamping.getNextValue());
            const float lf = unit (smoothedLfDamping.getNextValue());
            coefficientsFor (hf, lf, k);
            depthTrack[(size_t) k] = smoothedModDepth.getNextValue() * depthScale;
        }
        block.controlStride = 1;
    }
    for (auto& line : lines)
    {
        line.cachedHf = first.cachedHf;
        line.cachedLf = first.cachedLf;
        line.lowpassCoeff = first.lowpassCoeff;
        line.lowpassGain = first.lowpassGain;
        line.highpassCoeff = first.highpassCoeff;
    }
    block.depthSamples = depthTrack.data();
    block.lowpassCoeff = lowpassCoeffTrack.data();
    block.lowpassGain = lowpassGainTrack.data();
    block.highpassCoeff = highpassCoeffTrack.data();
}

void FeedbackDelayNetwork::renderInput (int n, int preDelaySamples, bool keepPreDelayed) noexcept
{
    float* keptL = preDelayedBuffer.getWritePointer (0);
    float* keptR = preDelayedBuffer.getWritePointer (1);
    const float* dryL = dryBuffer.getReadPointer (0);
    const float* dryR = dryBuffer.getReadPointer (1);
    float* x = diffusedInput.data();
    float* g = diffusionCoefficients.data();

    // Writing the whole block before reading gives the same samples as interleaving write and read,
    // as long as no slot is read after the block has overwritten it: that needs n <= length - delay.
    if (n <= preDelayLength - preDelaySamples)
    {
        // Copies up to the end of the ring and the rest to its start. With 100 slots, write
        // position 90 and 30 samples, 10 go to slots 90..99 and 20 to slots 0..19. The write
        // position stays put until both channels are in and the read position has been taken from
        // it.
        const auto copyIn = [this, n] (const float* from, std::vector<float>& line)
        {
            const int first = juce::jmin (n, preDelayLength - preDelayWritePos);
            std::copy (from, from + first, line.begin() + preDelayWritePos);
            std::copy (from + first, from + n, line.begin());
        };
        copyIn (dryL, preDelayLeft);
        copyIn (dryR, preDelayRight);
        // Measured from the first slot just written, so a delay of 0 reads this very block.
        int readPos = preDelayWritePos - preDelaySamples;
        if (readPos < 0)
            readPos += preDelayLength;
        // Reads in unbroken runs, at most two: up to the end of the ring, then from slot 0. The
        // diffusers get the mean of both channels, while the early path, if there is one, gets
        // them apart.
        for (int k = 0; k < n;)
        {
            const int run = juce::jmin (n - k, preDelayLength - readPos);
            const float* l = preDelayLeft.data() + readPos;
            const float* r = preDelayRight.data() + readPos;
            for (int i = 0; i < run; ++i)
                x[k + i] = 0.5f * (l[i] + r[i]);
            if (keepPreDelayed)
            {
                std::copy (l, l + run, keptL + k);
                std::copy (r, r + run, keptR + k);
            }
            k += run;
            readPos = 0;
        }
        preDelayWritePos = (preDelayWritePos + n) % preDelayLength;
    }
    else
    {
        // Long delays with large blocks come here: with 9649 slots and a delay of 9600, any block
        // above 49 samples. Each sample is written before the read, so a delay of 0 still returns
        // the present input.
        for (int k = 0; k < n; ++k)
        {
            preDelayLeft[(size_t) preDelayWritePos] = dryL[k];
            preDelayRight[(size_t) preDelayWritePos] = dryR[k];
            int readPos = preDelayWritePos - preDelaySamples;
            if (readPos < 0)
                readPos += preDelayLength;
            x[k] = 0.5f * (preDelayLeft[(size_t) readPos] + preDelayRight[(size_t) readPos]);
            if (keepPreDelayed)
            {
                keptL[k] = preDelayLeft[(size_t) readPos];
                keptR[k] = preDelayRight[(size_t) readPos];
            }
            if (++preDelayWritePos >= preDelayLength)
                preDelayWritePos = 0;
        }
    }

    // Diffusion 0, 0.5 and 1 give coefficients 0.35, 0.475 and 0.6. The limit keeps the magnitude
    // below 1, without which an allpass stage would not decay.
    if (smoothedDiffusion.isSmoothing())
        for (int k = 0; k < n; ++k)
            g[k] = juce::jlimit (-0.999f, 0.999f, 0.35f + 0.25f * smoothedDiffusion.getNextValue());
    else
        std::fill (g, g + n, juce::jlimit (-0.999f, 0.999f, 0.35f + 0.25f * smoothedDiffusion.getTargetValue()));

    // Each allpass stage runs over the whole block in turn. A stage's line is D + 3 long, so the slot
    // written D samples ago sits 3 ahead of the write position, and four samples can be taken at once
    // whenever neither range wraps: the four delayed values are all read before the four new ones
    // overwrite the first of them. The eight-wide build, where chosen, does the block's leading
    // multiple of 8 first.
    const int done = wideStages ? diffuseAvx2 (diffusers.data(), x, g, n) : 0;
    // Each stage takes x from the one before and writes its output over it. Running all stages
    // over the leading samples first and then over the rest gives the same result, because no
    // stage looks ahead.
    for (auto& d : diffusers)
    {
        float* line = d.line.data();
        int w = d.writePos;
        for (int k = done; k < n;)
        {
            // The highest slot read is w + 6, so it must exist. With a delay of 240 and 243 slots,
            // w may go up to 236; past that, single steps carry the position round the wrap.
            if (k + 4 <= n && w + 6 < d.length)
            {
                using namespace lanes;
                const V4 delayed = loadFour (line + w + 3);
                const V4 in = loadFour (x + k);
                const V4 coefficient = loadFour (g + k);
                // The allpass pair: the line stores the input plus g times the delayed sample, and
                // the output is the delayed sample minus g times the input. Both use values loaded
                // before either store.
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
                // The line must be written first, since the next statement replaces the input in
                // x[k].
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
    // The test is turned so that NaN fails it, like an infinity. Gathering the result without
    // leaving early keeps the loop free of data-dependent branches.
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
    // A mono buffer receives only the left result.
    float* outR = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    // Written once for single floats and for groups of four, so both loops below share one
    // formula. Width acts on the wet signal alone: taps of 1 and 0 come out as 1 and 0 at width 1,
    // and as 0.5 and 0.5 at width 0. The dry share is 1 - wet, and the output gain covers both.
    const auto mix = [wet, gain, width, dryGain = 1.0f - wet] (auto l, auto r, auto dl, auto dr, auto& left, auto& right)
    {
        const auto mid = 0.5f * (l + r);
        const auto side = 0.5f * (l - r) * width;
        left = ((mid + side) * wet + dl * dryGain) * gain;
        right = ((mid - side) * wet + dr * dryGain) * gain;
    };

    // The wide version returns how many samples it has done, and the loops below carry on from
    // there.
    int k = wideStages ? renderOutputAvx2 (tapL, tapR, dryL, dryR, outL, outR, n, wet, gain, width) : 0;
    for (; k + 4 <= n; k += 4)
    {
        using namespace lanes;
        // The scales before and after the clipper cancel, 0.625 * 1.6 = 1, so they stretch its
        // curve by 1.6 in both directions instead of changing the gain.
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

void FeedbackDelayNetwork::recoverFromFault (juce::AudioBuffer<float>& buffer, float wet, float gain) noexcept
{
    // A non-finite value inside the network would circulate for ever, and none of this block's wet
    // signal can be trusted; its dry part was sanitised on the way in and still goes out, mixed as
    // usual, while the engine starts again from silence.
    float dryGain = (1.0f - wet) * gain;
    // If the wet or gain smoother is itself broken, the product is too, and the block goes out
    // silent.
    if (! std::isfinite (dryGain))
        dryGain = 0.0f;
    const int n = buffer.getNumSamples();
    // The dry copy has just two channels; any further ones were cleared in processBlock().
    const int channels = juce::jmin (2, buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        const float* dry = dryBuffer.getReadPointer (c);
        float* samples = buffer.getWritePointer (c);
        for (int k = 0; k < n; ++k)
            samples[k] = dry[k] * dryGain;
    }

    // reset() leaves the smoothers alone, so a broken one has to be mended separately below.
    reset();

    // Only a smoother with a non-finite current or target value jumps to its fallback; the others
    // go on with their ramps, so the sound settings do not leap after a fault.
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
    // A broken line length falls back to the default it had after prepare(), in samples at the
    // present rate.
    for (int i = 0; i < kNumLines; ++i)
        heal (lineLengths[(size_t) i], BlockParameters::kDefaultDelayTimesMs[(size_t) i] * 0.001f * (float) sampleRate);
}
