#include "SyntheticSignals.h"

#include "measure/OctaveBands.h"

#include <gtest/gtest.h>

#include <cmath>

using measure::OctaveBands;

namespace
{
constexpr double kRate = 48000.0;

// The band's gain for a steady sine, from the middle of the filtered signal (the ends ring).
double gainDb (double centre, double frequency)
{
    const auto tone = synthetic::sine (kRate, frequency, 0.5, 1.0);
    const auto band = OctaveBands::filter (tone, kRate, centre);
    double in = 0.0, out = 0.0;
    for (size_t i = tone.size() / 4; i < 3 * tone.size() / 4; ++i)
    {
        in += (double) tone[i] * tone[i];
        out += band[i] * band[i];
    }
    return 10.0 * std::log10 (out / in);
}
} // namespace

TEST (OctaveBands, EachBandPassesItsOctaveAndRejectsTheRest)
{
    for (double centre : OctaveBands::kCentresHz)
    {
        // Both corners are half an octave away, and each section runs twice: each takes 1.94 dB off
        // at the centre; at an edge one takes 6.02 dB, the other 0.53. The bilinear transform steepens
        // the top bands' upper slopes towards Nyquist, which moves them a little.
        const double tolerance = centre <= 2000.0 ? 0.1 : 1.0;
        EXPECT_NEAR (gainDb (centre, centre), -3.88, tolerance) << centre;
        EXPECT_NEAR (gainDb (centre, centre * std::sqrt (2.0)), -6.55, tolerance) << centre;
        EXPECT_NEAR (gainDb (centre, centre / std::sqrt (2.0)), -6.55, tolerance) << centre;
        // 24 dB per octave outside: three octaves down, and up where that is below Nyquist.
        EXPECT_LT (gainDb (centre, centre / 8.0), -28.0) << centre;
        if (centre * 8.0 < 0.45 * kRate)
        {
            EXPECT_LT (gainDb (centre, centre * 8.0), -28.0) << centre;
        }
    }
}

TEST (OctaveBands, NeighboursSumFlatInTheMiddle)
{
    // An impulse through every band, summed: the zero-phase bands add to a response flat within about
    // half a decibel between the outer bands' centres.
    std::vector<float> impulse (1 << 15, 0.0f);
    impulse[impulse.size() / 2] = 1.0f;
    std::vector<double> sum (impulse.size(), 0.0);
    for (double centre : OctaveBands::kCentresHz)
    {
        const auto band = OctaveBands::filter (impulse, kRate, centre);
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += band[i];
    }
    for (double f : { 250.0, 420.0, 707.0, 1000.0, 1900.0, 2828.0, 4000.0 })
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < sum.size(); ++i)
        {
            const double phase = 2.0 * M_PI * f * ((double) i - (double) sum.size() / 2) / kRate;
            re += sum[i] * std::cos (phase);
            im -= sum[i] * std::sin (phase);
        }
        EXPECT_NEAR (10.0 * std::log10 (re * re + im * im), 0.3, 0.4) << f << " Hz";
        EXPECT_NEAR (im, 0.0, 1.0e-3) << f << " Hz: zero phase";
    }
}
