#include "SyntheticSignals.h"

#include "measure/ChannelCorrelation.h"
#include "measure/TailSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using measure::TailSpectrum;

namespace
{
constexpr double kRate = 48000.0;

struct TailCase
{
    const char* name;
    std::function<measure::Channels()> make;
    double spreadAtLeast, spreadAtMost;
    double periodicityAtLeast, periodicityAtMost;
    int peaksAtLeast, peaksAtMost;
};

measure::Channels decayingStereoNoise()
{
    return { synthetic::decayingNoise (kRate, 2.0, 2.0, 21), synthetic::decayingNoise (kRate, 2.0, 2.0, 22) };
}

// Decaying noise through a feedback comb: teeth every kRate / delay hertz, 25 dB from crest to trough.
measure::Channels combed (size_t delay)
{
    auto tail = decayingStereoNoise();
    for (auto& channel : tail)
        channel = synthetic::comb (channel, delay, 0.9);
    return tail;
}

// Noise with three strong steady tones in it: three narrow peaks, nothing periodic.
measure::Channels noiseWithTones()
{
    auto tail = decayingStereoNoise();
    for (auto& channel : tail)
        for (double f : { 2100.0, 5300.0, 7700.0 })
        {
            const auto tone = synthetic::sine (kRate, f, 0.3, 2.0);
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] += tone[i] * (float) std::pow (10.0, -1.5 * (double) i / kRate);
        }
    return tail;
}
} // namespace

TEST (TailSpectrum, ColourOfKnownTails)
{
    const TailCase cases[] = {
        { "decaying white noise", decayingStereoNoise, 0.0, 2.0, -0.1, 0.1, 0, 0 },
        { "comb with 1 kHz teeth", [] { return combed (48); }, 4.0, 20.0, 0.8, 1.0, 8, 60 },
        // Teeth every 667 Hz: as peaky, but 1 kHz is one and a half periods: teeth fall on troughs.
        { "comb with 667 Hz teeth", [] { return combed (72); }, 4.0, 20.0, -1.0, -0.3, 8, 60 },
        { "noise and three tones", noiseWithTones, 0.0, 10.0, -0.2, 0.2, 3, 3 },
    };
    for (const auto& c : cases)
    {
        const auto result = TailSpectrum::analyse (c.make(), kRate);
        EXPECT_GT (result.windows, 30u) << c.name;
        EXPECT_GE (result.spreadDb, c.spreadAtLeast) << c.name;
        EXPECT_LE (result.spreadDb, c.spreadAtMost) << c.name;
        EXPECT_GE (result.periodicity, c.periodicityAtLeast) << c.name;
        EXPECT_LE (result.periodicity, c.periodicityAtMost) << c.name;
        EXPECT_GE (result.narrowPeaks, c.peaksAtLeast) << c.name;
        EXPECT_LE (result.narrowPeaks, c.peaksAtMost) << c.name;
    }
}

TEST (TailSpectrum, LevelDoesNotWeightTheWindows)
{
    // The same white tail, once decaying fast and once not at all: each window counts the same, so
    // the colour does not depend on the decay.
    const auto steady = TailSpectrum::analyse ({ synthetic::noise ((size_t) (2.0 * kRate), 31) }, kRate);
    auto fast = synthetic::noise ((size_t) (2.0 * kRate), 31);
    synthetic::applyDecay (fast, kRate, 0.3);
    const auto decaying = TailSpectrum::analyse ({ fast }, kRate);
    EXPECT_NEAR (decaying.spreadDb, steady.spreadDb, 0.05);
}

TEST (TailSpectrum, ShortAndSilentTails)
{
    // Shorter than a window: one zero-padded window.
    const auto shortTail = TailSpectrum::analyse ({ synthetic::noise (2000, 41) }, kRate);
    EXPECT_EQ (shortTail.windows, 1u);
    EXPECT_FALSE (shortTail.deviationDb.empty());

    const auto silent = TailSpectrum::analyse ({ std::vector<float> (48000, 0.0f) }, kRate);
    EXPECT_EQ (silent.windows, 0u);
    EXPECT_EQ (silent.spreadDb, 0.0);
    EXPECT_TRUE (silent.deviationDb.empty());
}

TEST (ChannelCorrelation, KnownPairs)
{
    const auto a = synthetic::noise (96000, 51);
    const auto b = synthetic::noise (96000, 52);
    std::vector<float> negated (a.size()), mixed (a.size()), louder (a.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        negated[i] = -a[i];
        mixed[i] = 0.6f * a[i] + 0.8f * b[i]; // correlation 0.6 with a
        louder[i] = 3.0f * a[i];
    }
    const struct
    {
        const char* name;
        const std::vector<float>& right;
        double expected, tolerance;
    } cases[] = { { "identical", a, 1.0, 1.0e-9 },
                  { "identical but louder", louder, 1.0, 1.0e-6 },
                  { "negated", negated, -1.0, 1.0e-9 },
                  { "independent", b, 0.0, 0.015 },
                  { "partly shared", mixed, 0.6, 0.015 } };
    for (const auto& c : cases)
        EXPECT_NEAR (measure::ChannelCorrelation::coefficient (a, c.right), c.expected, c.tolerance) << c.name;

    EXPECT_EQ (measure::ChannelCorrelation::coefficient (a, std::vector<float> (a.size(), 0.0f)), 0.0);
}
