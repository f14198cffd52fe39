/*
 * Feeds sines with known distortion to Distortion::analyse and checks the levels it reports. A
 * cubic curve gives a third harmonic that can be worked out by hand, so the same formula serves as
 * the expected value below Nyquist and after folding. Undistorted tones, a clipped sine and
 * silence cover the extremes.
 */
#include "SyntheticSignals.h"

#include "measure/Distortion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using measure::Distortion;

namespace
{
constexpr double kRate = 48000.0;

// y = x - c x^3 on a sine of amplitude A: the fundamental becomes A - 3cA^3/4, the third harmonic
// cA^3/4, and nothing else appears.
double cubicThirdHarmonicDb (double amplitude, double c)
{
    // For A = 0.25 and c = 0.5 this is 0.00195 against a fundamental of 0.2441, a ratio of 0.008
    // or about -41.9 dB.
    const double third = c * amplitude * amplitude * amplitude / 4.0;
    return 20.0 * std::log10 (third / (amplitude - 3.0 * third));
}

std::vector<float> cubic (std::vector<float> samples, double c)
{
    // Works in double and rounds to float once, which keeps rounding error far below the harmonic
    // being measured.
    for (auto& s : samples)
        s = (float) ((double) s - c * (double) s * s * s);
    return samples;
}
} // namespace

TEST (Distortion, CleanAndCubicSines)
{
    constexpr double amplitude = 0.25, c = 0.5;
    const double expected = cubicThirdHarmonicDb (amplitude, c);

    const auto clean = Distortion::analyse (synthetic::sine (kRate, 1000.0, amplitude, 1.0), kRate, 1000.0);
    // The level refers to peak amplitude, not RMS: 0.25 reads about -12.04 dB.
    EXPECT_NEAR (clean.fundamentalDb, 20.0 * std::log10 (amplitude), 0.01);
    EXPECT_LT (clean.thirdHarmonicDb, -120.0);
    EXPECT_LT (clean.thdDb, -120.0);
    EXPECT_TRUE (std::isnan (clean.foldBackDb)) << "every harmonic of 1 kHz up to the ninth is below Nyquist";

    const auto bent = Distortion::analyse (cubic (synthetic::sine (kRate, 1000.0, amplitude, 1.0), c), kRate, 1000.0);
    EXPECT_NEAR (bent.thirdHarmonicDb, expected, 0.05);
    EXPECT_NEAR (bent.thdDb, expected, 0.05) << "the cubic adds the third harmonic alone";

    // A frequency that is not on any bin of the analysis, at 44.1 kHz.
    const auto offBin =
        Distortion::analyse (cubic (synthetic::sine (44100.0, 997.3, amplitude, 0.7), c), 44100.0, 997.3);
    EXPECT_NEAR (offBin.thirdHarmonicDb, expected, 0.05);
}

TEST (Distortion, HardClippingIsLoud)
{
    auto clipped = synthetic::sine (kRate, 440.0, 0.5, 1.0);
    // Clipping at half the peak leaves a third harmonic about 0.23 times the fundamental, near -13
    // dB, so -20 leaves room.
    for (auto& s : clipped)
        s = std::clamp (s, -0.25f, 0.25f);
    const auto result = Distortion::analyse (clipped, kRate, 440.0);
    EXPECT_GT (result.thdDb, -20.0);
    EXPECT_GT (result.thirdHarmonicDb, -20.0);
}

// 13 kHz at 48 kHz: its third harmonic, 39 kHz, folds back to 9 kHz.
TEST (Distortion, FoldBackIsFoundWhereItLands)
{
    constexpr double amplitude = 0.25, c = 0.5;
    const auto bent = Distortion::analyse (cubic (synthetic::sine (kRate, 13000.0, amplitude, 1.0), c), kRate, 13000.0);
    EXPECT_TRUE (std::isnan (bent.thirdHarmonicDb));
    EXPECT_DOUBLE_EQ (bent.foldBackHz, 9000.0);
    // Folding moves the harmonic in frequency but keeps its amplitude, so the unfolded formula
    // still applies.
    EXPECT_NEAR (bent.foldBackDb, cubicThirdHarmonicDb (amplitude, c), 0.05);

    const auto clean = Distortion::analyse (synthetic::sine (kRate, 13000.0, amplitude, 1.0), kRate, 13000.0);
    // NaN would fail this comparison, so a clean tone must still give a real fold-back reading.
    EXPECT_LT (clean.foldBackDb, -120.0);
}

TEST (Distortion, SilenceHasNoHarmonics)
{
    // With no fundamental to compare against, the ratios must be NaN rather than a very low level.
    const auto result = Distortion::analyse (std::vector<float> (48000, 0.0f), kRate, 1000.0);
    EXPECT_TRUE (std::isnan (result.thdDb));
    EXPECT_TRUE (std::isnan (result.thirdHarmonicDb));
}
