#include "dsp/Ducker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The gain the ducker applies, sample by sample, to a wet signal of ones, while the dry input is a
// sine at levelDbfs (peak) for toneSeconds and silence after.
std::vector<float> appliedGain (double rate, float amountDb, float releaseMs, float levelDbfs, double toneSeconds,
                                double totalSeconds, int block = 256)
{
    Ducker ducker;
    ducker.prepare (rate);
    const auto total = (size_t) (totalSeconds * rate);
    const auto toneEnd = (size_t) (toneSeconds * rate);
    const double amplitude = std::pow (10.0, levelDbfs / 20.0);
    std::vector<float> dry (total), gain (total, 1.0f), right (total, 1.0f);
    for (size_t k = 0; k < toneEnd; ++k)
        dry[k] = (float) (amplitude * std::sin (2.0 * M_PI * 230.0 * (double) k / rate));
    for (size_t start = 0; start < total; start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, total - start);
        ducker.setTargets (amountDb, releaseMs);
        ducker.process (dry.data() + start, dry.data() + start, gain.data() + start, right.data() + start, n);
    }
    EXPECT_EQ (gain, right);
    return gain;
}

double db (float gain) { return 20.0 * std::log10 ((double) gain); }
} // namespace

// Full amount above -24 dBFS, none below -48 dBFS, linear in dB between; the same at every rate.
TEST (Ducker, ReductionFollowsTheLevelOfTheDryInput)
{
    struct Case
    {
        float amount, level, expected;
    };
    const Case cases[] = {
        { 12.0f, -12.0f, -12.0f }, { 30.0f, -12.0f, -30.0f }, { 6.0f, -3.0f, -6.0f },
        { 30.0f, -24.0f, -30.0f }, { 30.0f, -36.0f, -15.0f }, { 20.0f, -30.0f, -15.0f },
        { 30.0f, -47.0f, -1.25f }, { 30.0f, -60.0f, 0.0f },   { 0.1f, -12.0f, -0.1f },
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            const auto gain = appliedGain (rate, c.amount, 300.0f, c.level, 1.0, 1.0);
            EXPECT_NEAR (db (gain.back()), c.expected, 0.25)
                << c.amount << " dB at " << c.level << " dBFS, " << rate << " Hz";
        }
}

// After the tone, the gain recovers 63 % of its dB within the release time, and not much sooner.
// Its attack takes about 10 ms.
TEST (Ducker, AttackAndReleaseTakeTheirTimes)
{
    for (const double rate : { 44100.0, 96000.0 })
        for (const float release : { 50.0f, 300.0f, 2000.0f })
        {
            SCOPED_TRACE (std::to_string (release) + " ms at " + std::to_string (rate));
            const double toneSeconds = 0.5;
            const auto gain =
                appliedGain (rate, 24.0f, release, -12.0f, toneSeconds, toneSeconds + 5.0 * release * 0.001);
            const auto stop = (size_t) (toneSeconds * rate);
            const double full = db (gain[stop - 1]);
            ASSERT_NEAR (full, -24.0, 0.1);

            size_t k = stop;
            while (k < gain.size() && db (gain[k]) < 0.37 * full)
                ++k;
            const double recovered = (double) (k - stop) / rate;
            EXPECT_LE (recovered, release * 0.001);
            EXPECT_GE (recovered, 0.85 * release * 0.001);

            size_t a = 0;
            while (a < stop && db (gain[a]) > 0.63 * full)
                ++a;
            EXPECT_GT ((double) a / rate, 0.005);
            EXPECT_LT ((double) a / rate, 0.015);
        }
}

// The gain moves without a step or a kink: its second difference stays a tenth of the corner of a
// straight 10 ms ramp over the same travel (2e-3), all through the attack and the release; and the
// host's blocks do not change it, not a bit.
TEST (Ducker, GainIsSmoothAndIndependentOfTheBlockSize)
{
    const auto gain = appliedGain (48000.0, 30.0f, 50.0f, -6.0f, 0.3, 0.6, 32);
    double largest = 0.0;
    for (size_t k = 2; k < gain.size(); ++k)
        largest = std::max (largest, std::abs ((double) gain[k] - 2.0 * gain[k - 1] + gain[k - 2]));
    EXPECT_LT (largest, 2.0e-4);
    // Odd blocks too, whose pieces start and end between the four-sample groups of the gain's loop.
    for (const int block : { 7, 64, 100, 512, 4096 })
        EXPECT_EQ (appliedGain (48000.0, 30.0f, 50.0f, -6.0f, 0.3, 0.6, block), gain) << block;
}

// At 0 dB it does not run; turned down to 0, it stops once the gain is back at 1.
TEST (Ducker, AtZeroItDoesNotRunAndTurningItDownStopsIt)
{
    Ducker ducker;
    ducker.prepare (48000.0);
    std::vector<float> dry (512, 0.5f), wet (512, 0.25f), other (512, 0.25f);
    ducker.setTargets (0.0f, 300.0f);
    EXPECT_FALSE (ducker.isActive());
    ducker.setTargets (18.0f, 300.0f);
    EXPECT_TRUE (ducker.isActive());
    for (int i = 0; i < 40; ++i)
        ducker.process (dry.data(), dry.data(), wet.data(), other.data(), 512);
    EXPECT_LT (ducker.currentGain(), 0.2f);
    int blocks = 0;
    for (; blocks < 1000 && ducker.isActive(); ++blocks)
    {
        ducker.setTargets (0.0f, 300.0f);
        ducker.process (dry.data(), dry.data(), wet.data(), other.data(), 512);
    }
    EXPECT_FALSE (ducker.isActive());
    EXPECT_GT (blocks, 10); // it released, it did not jump back
    std::vector<float> untouched (512, 0.25f);
    wet = untouched;
    ducker.setTargets (0.0f, 300.0f);
    ducker.process (dry.data(), dry.data(), wet.data(), other.data(), 512);
    EXPECT_EQ (wet, untouched);
}
