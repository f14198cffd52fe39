/*
 * Checks the echo density profile and the mixing time read from it against signals whose answer is
 * known by construction. Noise plays the mixed tail and a click every 240 samples, 5 ms at 48 kHz,
 * plays the sparse one; joining the two puts the change at a chosen moment. Each test computes a
 * profile first, and the mixing time is searched in that profile rather than in the signal.
 */
#include "SyntheticSignals.h"

#include "measure/EchoDensity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using measure::EchoDensity;

namespace
{
constexpr double kRate = 48000.0;

std::vector<float> join (std::vector<std::vector<float>> parts)
{
    std::vector<float> joined;
    for (auto& part : parts)
        joined.insert (joined.end(), part.begin(), part.end());
    return joined;
}

size_t samples (double seconds) { return (size_t) (seconds * kRate); }

struct DensityCase
{
    const char* name;
    std::vector<float> signal;
    double earliestMixing; // NaN: never mixed
    double latestMixing;
};

std::vector<DensityCase> densityCases()
{
    // The bounds are in seconds. With a 20 ms window the first centre lies at 10 ms, so noise
    // mixed from the start reads about 0.010 rather than 0.
    return {
        { "noise from the start", synthetic::noise (samples (1.0), 3), 0.009, 0.015 },
        { "sparse clicks throughout", synthetic::clickTrain (samples (1.0), 240), NAN, NAN },
        { "clicks, then noise from 150 ms",
          join ({ synthetic::clickTrain (samples (0.15), 240), synthetic::noise (samples (0.85), 4) }), 0.14, 0.17 },
        // Mixed early, then a stretch of sparse echoes: it did not stay mixed, so it mixes after the stretch.
        { "noise, clicks from 100 to 250 ms, noise",
          join ({ synthetic::noise (samples (0.1), 5), synthetic::clickTrain (samples (0.15), 240),
                  synthetic::noise (samples (0.75), 6) }),
          0.24, 0.27 },
    };
}
} // namespace

TEST (EchoDensity, MixingTimeOfKnownSignals)
{
    for (const auto& c : densityCases())
    {
        const auto profile = EchoDensity::profile (c.signal, kRate);
        const double mixing = EchoDensity::mixingTimeSeconds (profile);
        // NaN fails every ordered comparison, so a case that never mixes needs its own check
        // before the bounds.
        if (std::isnan (c.earliestMixing))
        {
            EXPECT_TRUE (std::isnan (mixing)) << c.name << ": " << mixing;
            continue;
        }
        EXPECT_GE (mixing, c.earliestMixing) << c.name;
        EXPECT_LE (mixing, c.latestMixing) << c.name;
    }
}

TEST (EchoDensity, NoiseReadsOneAndSparseClicksNearZero)
{
    const auto noise = EchoDensity::profile (synthetic::noise (samples (2.0), 8), kRate);
    ASSERT_FALSE (noise.values.empty());
    const double mean = std::accumulate (noise.values.begin(), noise.values.end(), 0.0) / (double) noise.values.size();
    EXPECT_NEAR (mean, 1.0, 0.02);

    // Four clicks in a 20 ms window: about 4 / 960 of the weight lies outside one deviation.
    const auto clicks = EchoDensity::profile (synthetic::clickTrain (samples (1.0), 240), kRate);
    // On a scale where Gaussian noise, with 0.317 outside one deviation, reads one, 4 / 960 =
    // 0.0042 comes to about 0.013.
    EXPECT_LT (*std::max_element (clicks.values.begin(), clicks.values.end()), 0.05);

    const auto silence = EchoDensity::profile (std::vector<float> (samples (0.5), 0.0f), kRate);
    // A silent window has no deviation to compare with, and must still read exactly 0 rather than
    // NaN.
    EXPECT_EQ (*std::max_element (silence.values.begin(), silence.values.end()), 0.0);
}

TEST (EchoDensity, ProfileTimesAreWindowCentres)
{
    const auto profile = EchoDensity::profile (synthetic::noise (samples (0.1), 9), kRate, 0.02, 0.001);
    EXPECT_DOUBLE_EQ (profile.timeOf (0), 0.01);
    EXPECT_DOUBLE_EQ (profile.hopSeconds, 0.001);
    // Windows from 0 to 80 ms start every millisecond: 81 of them.
    EXPECT_EQ (profile.values.size(), 81u);
}

TEST (EchoDensity, TheHorizonEndsTheSearch)
{
    // Mixed only after 300 ms: a horizon before that finds nothing.
    const auto signal = join ({ synthetic::clickTrain (samples (0.3), 240), synthetic::noise (samples (0.7), 10) });
    const auto profile = EchoDensity::profile (signal, kRate);
    // The two calls differ only in the last argument: 0.25 s ends before the noise begins, 1.0 s
    // reaches past it.
    EXPECT_TRUE (std::isnan (EchoDensity::mixingTimeSeconds (profile, 0.9, 0.25)));
    EXPECT_NEAR (EchoDensity::mixingTimeSeconds (profile, 0.9, 1.0), 0.305, 0.02);
}
