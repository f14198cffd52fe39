#include "dsp/LineAbsorption.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double kCeiling = 0.99995;

double db (double gain) { return 20.0 * std::log10 (gain); }

struct Design
{
    double midGain, hf, lf, rate;
    bool interpolated;
};

// Gains per pass for a 23 ms and a 79 ms line at 0.2 s, 2.5 s and 60 s, the damping corners the mid
// band must survive, and the three rates.
std::vector<Design> designs()
{
    std::vector<Design> all;
    for (double midGain : { 0.35, 0.938, 0.99912, 0.99697 })
        for (double hf : { 0.0, 0.4, 0.6 })
            for (double lf : { 0.0, 0.2, 0.8 })
                for (double rate : { 44100.0, 48000.0, 96000.0 })
                    for (bool interpolated : { false, true })
                        all.push_back ({ midGain, hf, lf, rate, interpolated });
    return all;
}

double interpolationDb (const Design& d, double hz)
{
    return d.interpolated ? 10.0 * std::log10 (LineAbsorption::interpolationPowerGain (hz, d.rate)) : 0.0;
}
} // namespace

TEST (LineAbsorption, NeverPassesMoreThanTheCeilingAtAnyFrequency)
{
    for (const auto& d : designs())
    {
        const auto c = LineAbsorption::design (d.midGain, d.hf, d.lf, d.rate, kCeiling, d.interpolated);
        for (double hz = 1.0; hz < 0.5 * d.rate; hz *= 1.05)
            ASSERT_LE (LineAbsorption::magnitudeAt (c, hz, d.rate), kCeiling + 1.0e-6)
                << hz << " Hz; gain " << d.midGain << ", hf " << d.hf << ", lf " << d.lf << ", " << d.rate;
    }
}

TEST (LineAbsorption, KeepsTheMidBandsDecayWhereDampingStartsOutsideIt)
{
    // The decay times of the 500 Hz and 1 kHz octaves (as losses per pass, the interpolation's
    // included) average the one midGain alone gives.
    for (const auto& d : designs())
    {
        const auto c = LineAbsorption::design (d.midGain, d.hf, d.lf, d.rate, kCeiling, d.interpolated);
        const double m = -db (d.midGain);
        double meanDecay = 0.0;
        for (double hz : { 500.0, 1000.0 })
            meanDecay += 0.5 * m / -(db (LineAbsorption::magnitudeAt (c, hz, d.rate)) + interpolationDb (d, hz));
        // The ceiling leaves a short line at a minute's decay too little room to make up all that
        // interpolation at 44.1 kHz takes; the network's longer lines have it.
        const double tolerance = d.midGain > 0.999 && d.interpolated && d.rate < 48000.0 ? 0.05 : 0.02;
        EXPECT_NEAR (meanDecay, 1.0, tolerance) << "gain " << d.midGain << ", hf " << d.hf << ", lf " << d.lf << ", "
                                                << d.rate << ", interpolated " << d.interpolated;
    }
}

TEST (LineAbsorption, WithoutDampingEveryFrequencyDecaysAlike)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        const auto c = LineAbsorption::design (0.938, 0.0, 0.0, rate, kCeiling);
        for (double hz = 10.0; hz < 0.5 * rate; hz *= 1.2)
            EXPECT_NEAR (LineAbsorption::magnitudeAt (c, hz, rate), 0.938, 1.0e-5) << hz << " Hz";
    }
}

TEST (LineAbsorption, FullDampingShortensTheFarTrebleAndBassToTheShortestRatio)
{
    // Far beyond where the shelves start, a pass loses the mid band's decibels over the ratio.
    constexpr double rate = 96000.0, midGain = 0.938;
    const auto c = LineAbsorption::design (midGain, 1.0, 1.0, rate, kCeiling);
    const double expected = db (midGain) / LineAbsorption::kShortestRatio;
    EXPECT_NEAR (db (LineAbsorption::magnitudeAt (c, 30000.0, rate)) / expected, 1.0, 0.15);
    EXPECT_NEAR (db (LineAbsorption::magnitudeAt (c, 5.0, rate)) / expected, 1.0, 0.15);

    EXPECT_DOUBLE_EQ (LineAbsorption::decayRatio (0.0), 1.0);
    EXPECT_DOUBLE_EQ (LineAbsorption::decayRatio (1.0), LineAbsorption::kShortestRatio);
    for (double k = 0.0; k < 1.0; k += 0.1)
        EXPECT_LT (LineAbsorption::decayRatio (k + 0.1), LineAbsorption::decayRatio (k));
}
