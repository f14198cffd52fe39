/*
 * Tests the reverb engine from its formulas up to the whole. The feedback gains, the mixing
 * matrix, the line modulation and the shimmer gain are static functions, called directly and held
 * against values worked out here. The lifecycle tests prepare an engine, pass blocks through
 * process(), which overwrites them with its output, and look at tails, resets and recovery from
 * values that are not finite. The last test runs the input and output stages with both sets of
 * loops side by side. Noise comes from given seeds, so two engines can be fed the same blocks and
 * compared exactly.
 */
#include "dsp/ReverbEngine.h"
#include "dsp/InputStage.h"
#include "dsp/NetworkKernel.h"
#include "dsp/OutputStage.h"
#include "dsp/simd/Cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace
{
// Several expectations below write out the 8, as in sqrt (8), so they hold only while there are
// eight lines.
constexpr int N = FeedbackNetwork::kNumLines;

// The sign comes from the bits that row and column share: an even number gives plus, an odd number
// minus. Row 3 and column 1 share one bit, so that entry is -0.354. This owes nothing to the
// butterfly it is used to check.
float sylvester (int r, int c)
{
    return (__builtin_popcount ((unsigned) (r & c)) % 2 == 0 ? 1.0f : -1.0f) / std::sqrt (8.0f);
}

// Each row must have length 1 and be at right angles to the others. A square matrix like that
// keeps the energy of what it mixes, so the feedback gains alone decide how the loop decays.
void expectOrthonormalRows (const float m[N][N], float tolerance)
{
    for (int a = 0; a < N; ++a)
        for (int b = 0; b < N; ++b)
        {
            float dot = 0.0f;
            for (int c = 0; c < N; ++c)
                dot += m[a][c] * m[b][c];
            EXPECT_NEAR (dot, a == b ? 1.0f : 0.0f, tolerance) << "rows " << a << ", " << b;
        }
}

// The channels are filled one after the other, so the same seed and length give the same first
// channel whether the buffer is mono or stereo.
juce::AudioBuffer<float> noiseBlock (int numSamples, unsigned seed, int numChannels = 2, float level = 0.5f)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    for (int c = 0; c < numChannels; ++c)
        for (int k = 0; k < numSamples; ++k)
            buffer.setSample (c, k, dist (rng));
    return buffer;
}
} // namespace

//==============================================================================
TEST (FeedbackGainLaw, FollowsTheRt60LawWithinItsLimits)
{
    struct Row
    {
        float lengthMs, decaySeconds, expected;
    };
    // A loop must lose 60 dB in the decay time, so each pass multiplies by 10^(-3 * length /
    // decay). For 23 ms and 2.5 s that is 10^-0.0276, or 0.938. The 0.1 ms line at 100 s would get
    // 0.999993 and is held at the ceiling of 0.99995.
    const Row rows[] = {
        { 23.0f, 2.5f, std::pow (10.0f, -3.0f * 23.0f / 2500.0f) }, // default line 0, about 0.938
        { 79.0f, 2.5f, std::pow (10.0f, -3.0f * 79.0f / 2500.0f) },
        { 23.0f, 60.0f, std::pow (10.0f, -3.0f * 23.0f / 60000.0f) },   // 60 s is below the ceiling
        { 7.0f, 60.0f, std::pow (10.0f, -3.0f * 7.0f / 60000.0f) },     // so is a 7 ms line
        { 23.0f, 600.0f, std::pow (10.0f, -3.0f * 23.0f / 100000.0f) }, // decay limited to 100 s
        { 0.1f, 100.0f, 0.99995f },                                     // the ceiling
        { 23.0f, 0.01f, std::pow (10.0f, -3.0f * 23.0f / 50.0f) },      // decay raised to 0.05 s
        { 23.0f, 0.0f, std::pow (10.0f, -3.0f * 23.0f / 50.0f) },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (FeedbackNetwork::feedbackGainFor (row.lengthMs, row.decaySeconds), row.expected, 1.0e-6f)
            << row.lengthMs << " ms, " << row.decaySeconds << " s";
    // A plain number as well, since the rows above would share any mistake in the formula.
    EXPECT_NEAR (FeedbackNetwork::feedbackGainFor (23.0f, 2.5f), 0.938f, 0.0005f);
}

TEST (FeedbackGainLaw, InputScaleFallsOnlyForDecaysAboveTheReference)
{
    const double fs = 48000.0;
    float lengths[N], weights[N], gains[N], referenceGains[N];
    for (int i = 0; i < N; ++i)
    {
        // computeFeedbackGains() takes lengths in samples where feedbackGainFor() takes
        // milliseconds: 23 ms is 1104 samples at 48 kHz.
        lengths[i] = BlockParameters::kDefaultDelayTimesMs[(size_t) i] * 0.001f * (float) fs;
        weights[i] = 1.0f;
    }

    EXPECT_FLOAT_EQ (FeedbackNetwork::computeFeedbackGains (lengths, weights, 1.0f, fs, gains),
                     FeedbackNetwork::kInvSqrt8);
    // 4 s is the longest decay that leaves the input at full scale, and its gains are the
    // reference for the 20 s case below.
    EXPECT_FLOAT_EQ (FeedbackNetwork::computeFeedbackGains (lengths, weights, 4.0f, fs, referenceGains),
                     FeedbackNetwork::kInvSqrt8);

    const float longScale = FeedbackNetwork::computeFeedbackGains (lengths, weights, 20.0f, fs, gains);
    float meanG = 0.0f, meanR = 0.0f;
    for (int i = 0; i < N; ++i)
    {
        meanG += gains[i] / N;
        meanR += referenceGains[i] / N;
        EXPECT_NEAR (gains[i],
                     FeedbackNetwork::feedbackGainFor (BlockParameters::kDefaultDelayTimesMs[(size_t) i], 20.0f),
                     1.0e-5f);
    }
    // A loop with gain g builds up energy in proportion to 1 / (1 - g * g), so the input is turned
    // down by the square root of the ratio to the reference. While the losses are small, 1 - g * g
    // goes roughly as one over the decay: 20 s against 4 s gives about sqrt (4 / 20) = 0.45, just
    // under the half checked next.
    EXPECT_NEAR (longScale, FeedbackNetwork::kInvSqrt8 * std::sqrt ((1.0f - meanG * meanG) / (1.0f - meanR * meanR)),
                 1.0e-5f);
    EXPECT_LT (longScale, 0.5f * FeedbackNetwork::kInvSqrt8);
}

TEST (FeedbackGainLaw, EngineUsesItForTheDefaultLines)
{
    ReverbEngine engine;
    engine.prepare (48000.0, 256);
    auto block = noiseBlock (256, 1);
    // The decay time arrives with the block's parameters, so the gains are read only after a block
    // has been processed. The default decay is 2.5 s.
    engine.process (block, BlockParameters {}, 0.0f);
    // The lines run at whole, coprime sample counts near the default lengths; a pass round a loop takes
    // its line's length and its in-loop diffuser's delay (23 + 11.4 ms for the first).
    const auto& network = engine.getNetwork();
    // The lengths are read back from the network because they differ slightly from the defaults;
    // dividing by 48 turns samples into milliseconds at this rate.
    for (int i = 0; i < N; ++i)
        EXPECT_NEAR (network.getFeedbackGains()[i],
                     FeedbackNetwork::feedbackGainFor (
                         (network.getLineLength (i) + (float) network.getLoopDiffuserDelay (i)) / 48.0f, 2.5f),
                     1.0e-5f);
    // (Both delays may stray by 1 % in their snapping: 0.34 ms, 0.0009 in the gain.)
    EXPECT_NEAR (network.getFeedbackGains()[0], std::pow (10.0f, -3.0f * 34.36f / 2500.0f), 0.001f);
    // 2.5 s is below the 4 s reference, so the input scale is not reduced.
    EXPECT_FLOAT_EQ (engine.getNetwork().getInputScale(), FeedbackNetwork::kInvSqrt8);
}

//==============================================================================
TEST (MixingMatrix, HadamardButterflyEqualsTheExplicitMatrix)
{
    float h[N][N];
    // The explicit matrix and the fast butterfly are each compared with sylvester(), so neither
    // can hide a mistake in the other.
    FeedbackNetwork::fillHadamardMatrix (h);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            EXPECT_FLOAT_EQ (h[r][c], sylvester (r, c));

    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial)
    {
        float x[N], y[N];
        for (auto& v : x)
            v = dist (rng);
        FeedbackNetwork::hadamard (x, y);
        for (int r = 0; r < N; ++r)
        {
            // Summed in double, so that the rounding of the expected value does not use up the
            // tolerance.
            double expected = 0.0;
            for (int c = 0; c < N; ++c)
                expected += (double) sylvester (r, c) * x[c];
            EXPECT_NEAR (y[r], expected, 1.0e-6);
        }
    }
}

TEST (MixingMatrix, OrthoBlendIsOrthonormalForAnyAnalysisMatrix)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (float blend : { 0.1f, 0.4f, 0.65f, 1.0f })
    {
        float analysis[N][N], out[N][N];
        // Random rows are neither of unit length nor at right angles, so the property checked
        // below has to come from the function itself.
        for (auto& row : analysis)
            for (auto& v : row)
                v = dist (rng);
        FeedbackNetwork::buildOrthoBlendedMatrix (analysis, blend, out);
        SCOPED_TRACE (blend);
        expectOrthonormalRows (out, 1.0e-5f);
    }
}

TEST (MixingMatrix, ZeroAnalysisAtTheEngineBlendGivesHadamard)
{
    const float zero[N][N] {};
    float out[N][N];
    // An analysis of zeros adds nothing to the blend, so only the Hadamard part remains, and it
    // must come out at full size, not shrunk by its share of the blend.
    FeedbackNetwork::buildOrthoBlendedMatrix (zero, 0.65f, out);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            EXPECT_NEAR (out[r][c], sylvester (r, c), 1.0e-6f);
}

TEST (MixingMatrix, CollapsedRowsBecomeUnitRowsOnTheDiagonal)
{
    // Every row the same: after the first, each one reduces to (almost exactly) nothing.
    float dependent[N][N];
    for (auto& row : dependent)
        for (int c = 0; c < N; ++c)
            row[c] = 1.0f;
    float out[N][N];
    FeedbackNetwork::buildOrthoBlendedMatrix (dependent, 1.0f, out);

    // Eight ones have length sqrt (8), so the first row is simply scaled to 0.354 per entry.
    for (int c = 0; c < N; ++c)
        EXPECT_NEAR (out[0][c], 1.0f / std::sqrt (8.0f), 1.0e-6f);
    // Exact equality, because a collapsed row must be replaced outright. Scaling up the rounding
    // residue that is left of it would give a unit row in an arbitrary direction.
    for (int r = 1; r < N; ++r)
        for (int c = 0; c < N; ++c)
            EXPECT_EQ (out[r][c], r == c ? 1.0f : 0.0f) << r << ", " << c;
}

//==============================================================================
TEST (LineModulation, LfoStaysWithinPlusMinusOne)
{
    float lowest = 1.0f, highest = -1.0f;
    // Both ends of the turn, 0 and 2 pi, are included. The function only approximates a sine, to
    // within 0.002, but its peaks must still reach 1 closely and not pass it.
    for (int i = 0; i <= 10000; ++i)
    {
        const float theta = juce::MathConstants<float>::twoPi * (float) i / 10000.0f;
        const float v = FeedbackNetwork::lfoValue (theta);
        lowest = std::min (lowest, v);
        highest = std::max (highest, v);
        EXPECT_NEAR (v, std::sin (theta), 0.002f) << theta;
    }
    EXPECT_NEAR (highest, 1.0f, 1.0e-4f);
    EXPECT_NEAR (lowest, -1.0f, 1.0e-4f);
}

TEST (LineModulation, FullDepthReadStaysWithinFiveMsAndOneAndAHalfLengths)
{
    const float fs = 48000.0f;
    const int size = (int) (0.341 * fs) + 5;
    const float fiveMs = 0.005f * fs;
    // Each length meets a different limit. 23 and 79 ms have room for the full swing of 240
    // samples. 8 ms is 384 samples and stops at 1.5 times that, 576, instead of 624. 2 ms is 96
    // samples and would go below zero without the lower limit of 1. 340 ms is 16320 samples, and a
    // full swing would run past the end of the buffer.
    for (float lengthMs : { 23.0f, 79.0f, 8.0f, 2.0f, 340.0f })
    {
        const float length = lengthMs * 0.001f * fs;
        float lowest = 1.0e9f, highest = 0.0f;
        for (int i = 0; i <= 200; ++i)
        {
            const float lfo = -1.0f + 2.0f * (float) i / 200.0f;
            const float v = FeedbackNetwork::modulatedReadDelay (length, lfo, 1.0f, fs, size);
            lowest = std::min (lowest, v);
            highest = std::max (highest, v);
        }
        SCOPED_TRACE (lengthMs);
        EXPECT_LE (highest, std::min ({ length + fiveMs, 1.5f * length, (float) (size - 2) }) + 1.0e-3f);
        EXPECT_GE (lowest, std::max (1.0f, length - fiveMs) - 1.0e-3f);
        // Limits alone would also pass a swing that is too small, so lines with room on both sides
        // must reach 240 samples each way. Only 23 and 79 ms qualify: the lower bound here is 720
        // samples, and the upper one leaves out 340 ms.
        if (length > 3.0f * fiveMs && length < (float) size - 2.0f * fiveMs)
        {
            EXPECT_NEAR (highest - length, fiveMs, 1.0e-2f);
            EXPECT_NEAR (length - lowest, fiveMs, 1.0e-2f);
        }
    }
    // Broken inputs still give a position inside the buffer.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float length : { nan, std::numeric_limits<float>::infinity(), -100.0f })
    {
        const float v = FeedbackNetwork::modulatedReadDelay (length, nan, 1.0f, fs, size);
        // Every comparison with NaN is false, so this rejects a NaN result as well as one outside
        // the buffer.
        EXPECT_TRUE (v >= 0.0f && v <= (float) (size - 2)) << length;
    }
}

//==============================================================================
TEST (EngineLifecycle, ResetLeavesNoTail)
{
    ReverbEngine engine;
    engine.prepare (44100.0, 512);
    for (int b = 0; b < 20; ++b)
    {
        auto block = noiseBlock (512, (unsigned) b);
        engine.process (block, BlockParameters {}, 0.0f);
    }

    juce::AudioBuffer<float> withTail (2, 512);
    withTail.clear();
    // Shows that there is a tail to remove; an engine that never rang would pass the checks after
    // the reset for the wrong reason.
    engine.process (withTail, BlockParameters {}, 0.0f);
    EXPECT_GT (withTail.getMagnitude (0, 0, 512), 1.0e-3f) << "without a reset the tail goes on";

    engine.reset();
    // Ten blocks are about 116 ms. One block is only 11.6 ms, shorter than the 23 ms line, so
    // sound left deep in a line would not have come out yet. The output must be exactly zero, not
    // merely quiet.
    for (int b = 0; b < 10; ++b)
    {
        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();
        engine.process (silence, BlockParameters {}, 0.0f);
        EXPECT_EQ (silence.getMagnitude (0, 512), 0.0f) << "block " << b;
    }
}

TEST (EngineLifecycle, BrokenStateInsideTheNetworkIsClearedAtTheBlockEnd)
{
    // A NaN control (no host can send one; it stands for any state that overflows) poisons every line.
    BlockParameters broken;
    broken.diffusion = std::numeric_limits<float>::quiet_NaN();

    ReverbEngine engine, fresh;
    engine.prepare (48000.0, 256);
    fresh.prepare (48000.0, 256);
    // This engine never sees the broken block; it stands for the state the other one must return
    // to.
    fresh.reset();

    auto first = noiseBlock (256, 5);
    engine.process (first, broken, 0.0f);
    // The block that carries the broken control must itself come out finite, not only the ones
    // after it.
    for (int k = 0; k < 256; ++k)
        ASSERT_TRUE (std::isfinite (first.getSample (0, k)) && std::isfinite (first.getSample (1, k)));

    for (int b = 0; b < 30; ++b)
    {
        auto a = noiseBlock (256, 100 + (unsigned) b);
        // A copy of the same noise, so any difference between the two outputs comes from state
        // left inside the first engine. They are compared exactly, over 30 blocks or 160 ms, to
        // give leftovers time to come round.
        auto expected = a;
        engine.process (a, BlockParameters {}, 0.0f);
        fresh.process (expected, BlockParameters {}, 0.0f);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 256; ++k)
                ASSERT_EQ (a.getSample (c, k), expected.getSample (c, k)) << "block " << b << " sample " << k;
    }
}

TEST (EngineLifecycle, ABrokenBlockStillPassesItsDryPart)
{
    // Controls no host can send, standing for any state that overflows inside the engine; the
    // input is fine, so the block's dry part goes out mixed as usual.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row
    {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the rows capture nothing.
        void (*breakIt) (BlockParameters&, float);
        float value;
    };
    const Row rows[] = {
        { "diffusion NaN", [] (BlockParameters& p, float v) { p.diffusion = v; }, nan },
        { "width infinite", [] (BlockParameters& p, float v) { p.stereoWidth = v; }, inf },
        { "decay NaN", [] (BlockParameters& p, float v) { p.decayTime = v; }, nan },
        { "line gains NaN", [] (BlockParameters& p, float v) { p.lineGains.fill (v); }, nan },
    };

    for (const auto& row : rows)
    {
        BlockParameters broken; // wet 40 %, gain 0 dB: the smoothers' resting values
        row.breakIt (broken, row.value);
        ReverbEngine engine;
        engine.prepare (48000.0, 256);

        // An ordinary block goes first, so the broken one meets an engine that already has sound
        // in it.
        auto settle = noiseBlock (256, 3);
        engine.process (settle, BlockParameters {}, 0.0f);

        const auto input = noiseBlock (256, 5);
        auto block = input;
        engine.process (block, broken, 0.0f);
        // With the default mix of 40 % the dry gain is 0.6. The output must be the input times 0.6
        // and nothing else, so the wet part is dropped for the whole of the broken block.
        const float dryGain = 1.0f - BlockParameters {}.wetDryMix * 0.01f;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 256; ++k)
                ASSERT_NEAR (block.getSample (c, k), input.getSample (c, k) * dryGain, 1.0e-6f)
                    << row.name << ", channel " << c << ", sample " << k;
    }
}

TEST (EngineLifecycle, ShimmerAtZeroAmountReturnsNothing)
{
    // With the amount at 0 the shifter's settings cannot matter; with some amount they do.
    const auto run = [] (float amount, float pitch, float shimmerDecay)
    {
        ReverbEngine engine;
        engine.prepare (48000.0, 512);
        BlockParameters p;
        p.shimmerAmount = amount;
        p.shimmerPitch = pitch;
        p.shimmerDecay = shimmerDecay;
        std::vector<float> out;
        for (int b = 0; b < 40; ++b)
        {
            auto block = b < 4 ? noiseBlock (512, (unsigned) b) : juce::AudioBuffer<float> (2, 512);
            // JUCE does not clear a new AudioBuffer, so the silent blocks must be cleared by hand.
            if (b >= 4)
                block.clear();
            engine.process (block, p, 0.0f);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
        }
        return out;
    };
    EXPECT_EQ (run (0.0f, 12.0f, 1.0f), run (0.0f, -7.0f, 2.0f));
    // The control for the line above: the same change of settings has to be heard once the shimmer
    // is on.
    EXPECT_NE (run (50.0f, 12.0f, 1.0f), run (50.0f, -7.0f, 2.0f));
}

// The shimmer's gain rises strictly with the amount and with shimmerDecay everywhere along their
// travel (no stretch where a knob stops mattering, as a ceiling would make one), is 0 while off, and
// near unison, where the return would be plain feedback, falls away.
TEST (ShimmerGainLaw, RisesStrictlyWithEachKnobOverItsWholeTravel)
{
    for (const float pitch : { 12.0f, -7.0f, 24.0f, 0.0f, 1.0f })
    {
        for (const float shimmerDecay : { 0.5f, 1.0f, 1.55f, 2.0f })
        {
            float previous = 0.0f;
            // Starts at 0.002 because an amount of 0.001 still counts as off, as checked further
            // down. With previous at 0, the first gain already has to be above zero.
            for (int step = 2; step <= 1000; ++step)
            {
                const float gain = ReverbEngine::shimmerGainFor ((float) step * 0.001f, shimmerDecay, pitch);
                ASSERT_GT (gain, previous) << "amount " << step << "/1000, decay " << shimmerDecay << ", " << pitch;
                previous = gain;
            }
        }
        for (const float amount : { 0.1f, 0.55f, 1.0f })
        {
            float previous = 0.0f;
            // 150 steps of 0.01 cover shimmerDecay from 0.5 to 2.0.
            for (int step = 0; step <= 150; ++step)
            {
                const float shimmerDecay = 0.5f + 0.01f * (float) step;
                const float gain = ReverbEngine::shimmerGainFor (amount, shimmerDecay, pitch);
                ASSERT_GT (gain, previous) << "decay " << shimmerDecay << ", amount " << amount << ", " << pitch;
                previous = gain;
            }
        }
    }
    EXPECT_EQ (ReverbEngine::shimmerGainFor (0.0f, 1.0f, 12.0f), 0.0f);
    EXPECT_EQ (ReverbEngine::shimmerGainFor (0.001f, 2.0f, 12.0f), 0.0f);
    EXPECT_EQ (ReverbEngine::shimmerGainFor (std::nanf (""), 2.0f, 12.0f), 0.0f);
    // The interval does not matter from two semitones out; at unison a tenth is left.
    EXPECT_EQ (ReverbEngine::shimmerGainFor (1.0f, 1.0f, 12.0f), ReverbEngine::shimmerGainFor (1.0f, 1.0f, -2.0f));
    EXPECT_FLOAT_EQ (ReverbEngine::shimmerGainFor (1.0f, 1.0f, 0.0f),
                     0.1f * ReverbEngine::shimmerGainFor (1.0f, 1.0f, 12.0f));
    // Between unison and two semitones the gain rises with the interval, so half a semitone gives
    // less than one and a half.
    EXPECT_LT (ReverbEngine::shimmerGainFor (1.0f, 1.0f, 0.5f), ReverbEngine::shimmerGainFor (1.0f, 1.0f, 1.5f));
    // Out-of-range and non-finite settings give a finite gain within the law's range.
    for (const float odd : { std::nanf (""), -5.0f, 40.0f, std::numeric_limits<float>::infinity() })
    {
        // The odd value goes in as both shimmerDecay and pitch. The upper bound is the top of the
        // law: full amount, a shimmerDecay of 2 and an interval beyond the reduced range. A NaN
        // gain fails both comparisons.
        const float gain = ReverbEngine::shimmerGainFor (1.0f, odd, odd);
        EXPECT_TRUE (gain >= 0.0f && gain <= ReverbEngine::shimmerGainFor (1.0f, 2.0f, 12.0f)) << odd;
    }
}

//==============================================================================
// The eight-wide diffuser and output loops against the four-wide ones, bit for bit: blocks shorter
// than eight, odd ones, ones longer than the shortest diffuser line (which then wraps inside the
// block), a mono buffer, loud input that reaches the clipper, a diffusion ramp mid-run, and 1 kHz,
// where the shortest diffuser delay is 5 samples and the eight-wide step must not be taken.
TEST (EngineStages, EightWideInputAndOutputStagesGiveTheBitsOfTheFourWideOnes)
{
    if (!simd::avx2Available())
        GTEST_SKIP() << "this processor has no AVX2";
    struct Row
    {
        double sampleRate;
        int blockSize, numChannels;
        float level;
    };
    const Row rows[] = {
        { 48000.0, 512, 2, 0.5f },  // the shortest line (243 slots) wraps inside every block
        { 48000.0, 1, 2, 0.5f },    // nothing for the eight-wide loops
        { 48000.0, 7, 2, 0.5f },    // the same, and a four-wide step in the output
        { 48000.0, 37, 2, 0.5f },   // four groups of eight and a remainder
        { 48000.0, 250, 1, 4.0f },  // mono, loud enough to clip
        { 44100.0, 1023, 2, 4.0f }, // longer than the two shortest lines
        { 8000.0, 61, 2, 0.5f },    // delays 40 .. 224
        { 1000.0, 16, 2, 0.5f },    // delays 5 .. 28
    };
    constexpr int kTotalSamples = 6000;
    // Compares bits because == would take 0 and -0 for equal, and a NaN for different from itself.
    const auto bitsDiffer = [] (float x, float y)
    {
        std::uint32_t xBits, yBits;
        std::memcpy (&xBits, &x, sizeof (x));
        std::memcpy (&yBits, &y, sizeof (y));
        return xBits != yBits ? 1 : 0;
    };
    for (const auto& row : rows)
    {
        InputStage portableInput, wideInput;
        OutputStage portableOutput, wideOutput;
        // Each pair is prepared alike and then fed alike, so the only difference between its two
        // members is the width of their loops.
        for (auto* stage : { &portableInput, &wideInput })
            stage->prepare (row.sampleRate, row.blockSize);
        for (auto* stage : { &portableOutput, &wideOutput })
            stage->prepare (row.sampleRate, row.blockSize);
        portableInput.setWideVectors (false);
        wideInput.setWideVectors (true);
        portableOutput.setWideVectors (false);
        wideOutput.setWideVectors (true);

        int differing = 0;
        float peak = 0.0f;
        for (int start = 0, b = 0; start < kTotalSamples; start += row.blockSize, ++b)
        {
            // Half way through, the diffusion goes from 50 to 90 and the mix and width change too,
            // so the ramps are compared as well as the steady state.
            const bool secondHalf = start >= kTotalSamples / 2;
            const auto in = noiseBlock (row.blockSize, (unsigned) b, row.numChannels, row.level);
            // These stand in for the network's two outputs; the offset in the seed keeps them
            // different from the input of the same block.
            const auto taps = noiseBlock (row.blockSize, (unsigned) b + 1000u, 2, row.level);
            for (auto* stage : { &portableInput, &wideInput })
            {
                stage->setDiffusion (secondHalf ? 90.0f : 50.0f);
                stage->process (in, row.blockSize, 20.0f, false);
            }
            juce::AudioBuffer<float> a (row.numChannels, row.blockSize), expected (row.numChannels, row.blockSize);
            for (auto* stage : { &portableOutput, &wideOutput })
                stage->setTargets (secondHalf ? 100.0f : 40.0f, 0.0f, secondHalf ? 40.0f : 100.0f);
            // Each output stage takes its dry signal from the input stage of the same width, so
            // the input stages must have processed the block first, and a difference in their dry
            // paths shows up here as well.
            wideOutput.process (taps.getReadPointer (0), taps.getReadPointer (1), wideInput.dryLeft(),
                                wideInput.dryRight(), a, row.blockSize);
            portableOutput.process (taps.getReadPointer (0), taps.getReadPointer (1), portableInput.dryLeft(),
                                    portableInput.dryRight(), expected, row.blockSize);
            for (int k = 0; k < row.blockSize; ++k)
            {
                // Differences are counted, not asserted one by one, so that a fault gives one
                // message per row instead of thousands.
                differing += bitsDiffer (wideInput.diffused()[k], portableInput.diffused()[k]);
                peak = std::max (peak, std::abs (portableInput.diffused()[k]));
                for (int c = 0; c < row.numChannels; ++c)
                    differing += bitsDiffer (a.getSample (c, k), expected.getSample (c, k));
            }
        }
        EXPECT_EQ (differing, 0) << row.sampleRate << " Hz, blocks of " << row.blockSize;
        // Two silent stages would agree on every bit, so the diffused signal must have reached an
        // audible level.
        EXPECT_GT (peak, 0.01f) << row.sampleRate << " Hz, blocks of " << row.blockSize;
    }
}
