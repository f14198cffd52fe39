#include "SyntheticSignals.h"

#include "measure/Biquad.h"
#include "measure/DecayAnalysis.h"
#include "measure/OctaveBands.h"

#include <gtest/gtest.h>

#include <cmath>

using measure::DecayAnalysis;

namespace
{
struct KnownDecay
{
    double sampleRate;
    double t60;
    double leadSeconds; // silence before the response starts
};

class DecayOfNoise : public ::testing::TestWithParam<KnownDecay>
{
};
} // namespace

// Exponentially decaying white noise decays at the same rate in every octave band. Eight independent
// channels, whose energies add, keep the scatter of one noise's decay curve small, which the early
// decay (a short stretch of a narrow band) needs most. The two lowest bands, narrow in hertz, keep
// more scatter and read a little long on short decays (their filters ring), hence looser limits.
TEST_P (DecayOfNoise, EveryBandReadsTheKnownDecay)
{
    const auto [rate, t60, lead] = GetParam();
    measure::Channels response;
    for (unsigned seed = 1; seed <= 8; ++seed)
    {
        response.push_back (synthetic::decayingNoise (rate, t60, 1.3 * t60 + 0.3, seed));
        response.back().insert (response.back().begin(), (size_t) (lead * rate), 0.0f);
    }

    const auto bands = DecayAnalysis::octaveBands (response, rate);
    ASSERT_EQ (bands.size(), measure::OctaveBands::kCentresHz.size());
    for (const auto& band : bands)
    {
        const bool low = band.centreHz < 500.0;
        EXPECT_NEAR (band.t30 / t60, 1.0, low ? 0.04 : 0.03) << band.centreHz << " Hz, T30 " << band.t30;
        EXPECT_NEAR (band.t20 / t60, 1.0, low ? 0.07 : 0.04) << band.centreHz << " Hz, T20 " << band.t20;
        EXPECT_NEAR (band.edt / t60, 1.0, low ? 0.08 : 0.05) << band.centreHz << " Hz, EDT " << band.edt;
    }
    const auto broadband = DecayAnalysis::broadband (response, rate);
    EXPECT_NEAR (broadband.t30 / t60, 1.0, 0.02);
    EXPECT_NEAR (broadband.edt / t60, 1.0, 0.03);
}

INSTANTIATE_TEST_SUITE_P (Decays, DecayOfNoise,
                          ::testing::Values (KnownDecay { 48000.0, 0.5, 0.0 }, KnownDecay { 48000.0, 2.0, 0.0 },
                                             KnownDecay { 44100.0, 8.0, 0.0 }, KnownDecay { 96000.0, 1.0, 0.0 },
                                             // The onset is found, so silence before it changes nothing.
                                             KnownDecay { 48000.0, 2.0, 0.2 }));

// Low frequencies ringing three times as long as high ones, with an octave between them: the bands
// keep them apart.
TEST (DecayAnalysis, BandsFollowAFrequencyDependentDecay)
{
    constexpr double rate = 48000.0;
    const auto lowNoise = synthetic::noise ((size_t) (4.5 * rate), 11);
    const auto highNoise = synthetic::noise (lowNoise.size(), 12);
    std::vector<double> low (lowNoise.begin(), lowNoise.end()), high (highNoise.begin(), highNoise.end());
    measure::Biquad::runForward (measure::Biquad::butterworthLowPass (rate, 1000.0, 8), low);
    measure::Biquad::runForward (measure::Biquad::butterworthHighPass (rate, 2000.0, 8), high);

    std::vector<float> response (low.size());
    for (size_t i = 0; i < response.size(); ++i)
    {
        const double t = (double) i / rate;
        response[i] = (float) (low[i] * std::pow (10.0, -3.0 * t / 3.0) + high[i] * std::pow (10.0, -3.0 * t / 1.0));
    }

    const auto bands = DecayAnalysis::octaveBands ({ response }, rate);
    for (const auto& band : bands)
    {
        if (band.centreHz <= 500.0)
        {
            EXPECT_NEAR (band.t30, 3.0, 0.1) << band.centreHz << " Hz";
        }
        if (band.centreHz >= 4000.0)
        {
            EXPECT_NEAR (band.t30, 1.0, 0.04) << band.centreHz << " Hz";
        }
    }
}

TEST (DecayAnalysis, BothChannelsEnergyMakesOneCurve)
{
    constexpr double rate = 48000.0;
    // One channel decays quickly, the other slowly but much quieter: the sum's curve is neither alone.
    auto fast = synthetic::decayingNoise (rate, 0.5, 3.0, 1);
    auto slow = synthetic::decayingNoise (rate, 2.0, 3.0, 2);
    const auto alone = DecayAnalysis::broadband ({ fast }, rate);
    const auto together = DecayAnalysis::broadband ({ fast, slow }, rate);
    EXPECT_NEAR (alone.t30, 0.5, 0.02);
    EXPECT_GT (together.t30, 1.0);
}

// A straight curve falling 60 dB per second that stops at -30 dB: every fit that ends above it reads
// exactly 1 s, and the T30 that needs -35 dB reads NaN.
TEST (DecayAnalysis, FitsTheRangeItNamesAndNoFurther)
{
    constexpr double rate = 1000.0;
    std::vector<double> curve;
    for (int i = 0; i <= 500; ++i)
        curve.push_back (std::max (-30.0, -60.0 * i / rate));
    EXPECT_NEAR (DecayAnalysis::decayTimeSeconds (curve, rate, 0.0, -10.0), 1.0, 1.0e-9);
    EXPECT_NEAR (DecayAnalysis::decayTimeSeconds (curve, rate, -5.0, -25.0), 1.0, 1.0e-9);
    EXPECT_TRUE (std::isnan (DecayAnalysis::decayTimeSeconds (curve, rate, -5.0, -35.0)));
}

TEST (DecayAnalysis, SilenceHasNoDecay)
{
    const std::vector<float> silence (48000, 0.0f);
    EXPECT_EQ (DecayAnalysis::onsetIndex ({ silence }), silence.size());
    const auto band = DecayAnalysis::broadband ({ silence }, 48000.0);
    EXPECT_TRUE (std::isnan (band.t30));
    EXPECT_TRUE (std::isnan (band.edt));
    for (const auto& b : DecayAnalysis::octaveBands ({ silence }, 48000.0))
        EXPECT_TRUE (std::isnan (b.t20)) << b.centreHz;
}

TEST (DecayAnalysis, OnsetIsTheFirstSampleNearThePeak)
{
    std::vector<float> left (1000, 0.0f), right (1000, 0.0f);
    left[100] = 0.05f; // 26 dB below the peak: not the onset
    right[300] = 0.2f; // within 20 dB of the peak, on the other channel
    left[400] = 1.0f;
    EXPECT_EQ (DecayAnalysis::onsetIndex ({ left, right }), 300u);
}
