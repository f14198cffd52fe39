/*
 * Tests a pitch shifter in two parts: the static mapping from semitones to a frequency ratio, and
 * the streaming process call that shifts audio by that ratio. noise makes repeatable input, and
 * shift feeds it through process in blocks. process adds to its output buffer, which is why shift
 * starts from zeros. A shifter must be prepared before its first block and carries state between
 * blocks, so the tests that compare two of them use separate instances with the same input and
 * block size.
 */
#include "dsp/ShimmerProcessor.h"
#include "dsp/NetworkKernel.h"
#include "dsp/simd/Cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

TEST (ShimmerPitch, HarmonicLockSnapsToTheNearestIntervalWithTiesGoingLow)
{
    struct Row
    {
        float pitch, locked;
    };
    // Several rows are exact ties. 9.5 lies midway between 7 and 12 and goes to 7, 2.5 lies
    // between 0 and 5 and goes to 0, and 6 lies between 5 and 7 and goes to 5. Low means towards
    // minus infinity, not towards zero: -6 becomes -7.
    const Row rows[] = {
        { 13.0f, 12.0f }, { 18.0f, 17.0f },   { -6.0f, -7.0f }, { 9.5f, 7.0f }, { 10.0f, 12.0f }, { -21.5f, -24.0f },
        { 24.0f, 24.0f }, { -24.0f, -24.0f }, { 0.4f, 0.0f },   { 2.5f, 0.0f }, { 6.0f, 5.0f },
    };
    for (const auto& row : rows)
    {
        // Locked pitches are whole numbers that a float holds exactly, so == is right here. The
        // ratio passes through a power and gets a tolerance.
        EXPECT_EQ (ShimmerProcessor::quantiseToHarmonic (row.pitch), row.locked) << row.pitch;
        EXPECT_FLOAT_EQ (ShimmerProcessor::pitchRatio (row.pitch, true), std::pow (2.0f, row.locked / 12.0f))
            << row.pitch;
    }
    // With the lock off, 9.5 semitones stay as they are: a ratio of about 1.73, where the locked 7
    // would give about 1.50.
    EXPECT_FLOAT_EQ (ShimmerProcessor::pitchRatio (9.5f, false), std::pow (2.0f, 9.5f / 12.0f));
}

TEST (ShimmerPitch, RatioIsLimitedToTwoOctaves)
{
    EXPECT_FLOAT_EQ (ShimmerProcessor::pitchRatio (24.0f, false), 4.0f);
    EXPECT_FLOAT_EQ (ShimmerProcessor::pitchRatio (-24.0f, false), 0.25f);
    // Unlimited, 40 semitones would give a ratio of about 10.1.
    EXPECT_FLOAT_EQ (ShimmerProcessor::pitchRatio (40.0f, false), 4.0f);
    EXPECT_FLOAT_EQ (ShimmerProcessor::pitchRatio (-40.0f, false), 0.25f);
    EXPECT_FLOAT_EQ (ShimmerProcessor::pitchRatio (12.0f, false), 2.0f);
}

namespace
{
std::vector<float> noise (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

std::vector<float> shift (ShimmerProcessor& shifter, const std::vector<float>& input, float ratio, float gain,
                          int blockSize)
{
    std::vector<float> output (input.size(), 0.0f);
    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        // The last block may be short: 48000 samples in blocks of 333 leave 48 for the end.
        const int n = (int) std::min ((size_t) blockSize, input.size() - start);
        shifter.process (input.data() + start, output.data() + start, n, ratio, gain);
    }
    return output;
}
} // namespace

TEST (ShimmerShifter, RatioOneReproducesTheInputOneFrameLateAtUnityGain)
{
    ShimmerProcessor shifter;
    shifter.prepare (48000.0, 512);
    const auto input = noise (48000, 1);
    // 333 does not divide the frame length, so frames fill up in the middle of blocks and the
    // result must not depend on block borders.
    const auto output = shift (shifter, input, 1.0f, 1.0f, 333);

    // Once the first frames have filled, the output is the input one frame (2048 samples) late: a
    // sample enters at the FIFO's fill point 1536 and leaves with the first frame that holds it.
    ASSERT_EQ (ShimmerProcessor::kLatency, 2048);
    const auto error = [&] (int lag)
    {
        double worst = 0.0, squares = 0.0;
        // Starting after two frames skips the fill-up and also keeps k - lag from going below
        // zero.
        for (size_t k = 4096; k < input.size(); ++k)
        {
            const double e = output[k] - input[k - (size_t) lag];
            worst = std::max (worst, std::abs (e));
            squares += e * e;
        }
        return std::make_pair (worst, std::sqrt (squares / (double) (input.size() - 4096)));
    };
    const auto [worst, rms] = error (ShimmerProcessor::kLatency);
    // The analysis frequencies are floats in Hz, which limits the phase precision of the upper bins.
    EXPECT_LT (worst, 1.0e-3);
    EXPECT_LT (rms, 1.0e-4);
    // Two unrelated stretches of this noise differ by about 0.41 rms, so a wrong delay is far
    // above the limit of 0.1.
    EXPECT_GT (error (1536).second, 0.1) << "the reproduction must be tied to its true delay";
}

TEST (ShimmerShifter, GainScalesAndOutputIsAdded)
{
    ShimmerProcessor a, b;
    a.prepare (44100.0, 256);
    b.prepare (44100.0, 256);
    const auto input = noise (20000, 2);
    // scaled starts at 0.25 instead of 0. If process overwrote its output, the offset would
    // vanish; if it applied the gain to the old content, the offset would shrink.
    std::vector<float> plain (input.size(), 0.0f), scaled (input.size(), 0.25f);
    for (size_t start = 0; start < input.size(); start += 256)
    {
        const int n = (int) std::min ((size_t) 256, input.size() - start);
        a.process (input.data() + start, plain.data() + start, n, 2.0f, 1.0f);
        b.process (input.data() + start, scaled.data() + start, n, 2.0f, 0.5f);
    }
    for (size_t k = 0; k < input.size(); ++k)
        ASSERT_NEAR (scaled[k], 0.25f + 0.5f * plain[k], 1.0e-6f) << k;
}

TEST (ShimmerShifter, OctaveUpMovesASineToTwiceItsFrequency)
{
    ShimmerProcessor shifter;
    const double fs = 48000.0;
    shifter.prepare (fs, 512);
    const int n = 32768;
    // This is 703.125 Hz, so the shifted sine should lie at 1406.25 Hz.
    const double f = 30.0 * fs / 2048.0; // on a bin, so the analysis is clean
    std::vector<float> input ((size_t) n);
    for (int k = 0; k < n; ++k)
        input[(size_t) k] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * f * k / fs));
    const auto output = shift (shifter, input, 2.0f, 1.0f, 512);

    // Correlate the settled output with sines at f and 2 f.
    const auto power = [&output, fs] (double frequency)
    {
        double re = 0.0, im = 0.0;
        // Skips the first four frames. The remaining 24576 samples hold 360 whole periods of f, so
        // a sine at 2 f adds next to nothing to the measure at f.
        for (int k = 8192; k < (int) output.size(); ++k)
        {
            const double w = 2.0 * juce::MathConstants<double>::pi * frequency * k / fs;
            re += output[(size_t) k] * std::cos (w);
            im += output[(size_t) k] * std::sin (w);
        }
        // Summing the squares of the cosine and sine parts makes the result independent of the
        // output's phase, which the test does not know.
        return re * re + im * im;
    };
    EXPECT_GT (power (2.0 * f), 100.0 * power (f));
}

// A ratio from outside the shifter's range (a caller's bug, or a NaN) must not index bins outside
// the spectrum: it is taken as the nearest ratio in range, a NaN as 1.
TEST (ShimmerShifter, RatiosOutsideTheRangeAreLimited)
{
    // Infinity is taken as 1, like a NaN. Finite ratios go to the nearer limit: -3 and 0 to 0.25,
    // and 9 to 4.
    const struct
    {
        float given, used;
    } rows[] = { { std::numeric_limits<float>::quiet_NaN(), 1.0f },
                 { std::numeric_limits<float>::infinity(), 1.0f },
                 { -3.0f, 0.25f },
                 { 0.0f, 0.25f },
                 { 9.0f, 4.0f } };
    const auto input = noise (9000, 6);
    for (const auto& row : rows)
    {
        ShimmerProcessor given, used;
        given.prepare (48000.0, 512);
        used.prepare (48000.0, 512);
        // Vector equality also fails if the output holds a NaN, since a NaN does not equal itself.
        EXPECT_EQ (shift (given, input, row.given, 1.0f, 512), shift (used, input, row.used, 1.0f, 512)) << row.given;
    }
}

TEST (ShimmerShifter, ResetBehavesLikeAFreshShifter)
{
    ShimmerProcessor used, fresh;
    used.prepare (48000.0, 512);
    fresh.prepare (48000.0, 512);
    // Only the state left behind matters, so the output is dropped. 10000 samples are not a whole
    // number of frames, so reset finds the shifter partway through one.
    shift (used, noise (10000, 3), 1.5f, 1.0f, 512);
    used.reset();

    const auto input = noise (12000, 4);
    EXPECT_EQ (shift (used, input, 0.75f, 1.0f, 512), shift (fresh, input, 0.75f, 1.0f, 512));
}

// The eight-bin loops repeat the four-bin ones operation by operation: any pitch, including ratios
// that fold bins together and drop the top ones, gives the same bits.
TEST (ShimmerShifter, EightBinLoopsGiveTheBitsOfTheFourBinLoops)
{
    if (!simd::avx2Available())
        GTEST_SKIP() << "this processor has no AVX2";
    const auto input = noise (48000 / 2, 11);
    for (float ratio : { 0.25f, 0.749f, 1.0f, 1.4983f, 4.0f })
    {
        ShimmerProcessor narrow, wide;
        narrow.prepare (48000.0, 512);
        wide.prepare (48000.0, 512);
        narrow.setWideVectors (false);
        wide.setWideVectors (true);
        const auto a = shift (narrow, input, ratio, 0.5f, 512);
        const auto b = shift (wide, input, ratio, 0.5f, 512);
        // Counts the differing samples, so a failure gives one line for each ratio with the extent
        // of the damage.
        int differing = 0;
        for (size_t k = 0; k < a.size(); ++k)
            differing += a[k] == b[k] ? 0 : 1;
        EXPECT_EQ (differing, 0) << ratio;
        // Two silent outputs would agree as well, so the test also asks for a real signal.
        EXPECT_GT (*std::max_element (b.begin(), b.end()), 0.01f) << ratio;
    }
}
