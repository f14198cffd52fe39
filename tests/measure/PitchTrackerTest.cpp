/*
 * Feeds the pitch tracker tones whose deviation from a nominal frequency is known in cents, and
 * compares the peak, the RMS and the mean it reports. The vibrato cases run as one parameterised
 * test over sample rate, depth and speed. The others cover interference, a constant offset and
 * input that yields no track.
 */
#include "SyntheticSignals.h"

#include "measure/PitchTracker.h"

#include <gtest/gtest.h>

#include <cmath>

using measure::PitchTracker;

namespace
{
struct VibratoCase
{
    double sampleRate;
    double frequency;
    double depthCents;
    double rateHz;
};

class PitchOfVibrato : public ::testing::TestWithParam<VibratoCase>
{
};
} // namespace

TEST_P (PitchOfVibrato, PeakDeviationIsTheVibratoDepth)
{
    const auto [rate, frequency, depth, vibratoRate] = GetParam();
    const auto result =
        PitchTracker::track (synthetic::vibrato (rate, frequency, depth, vibratoRate, 3.0), rate, frequency);
    // An empty track would leave nothing for the figures below to describe.
    ASSERT_FALSE (result.centsTrack.empty());
    // The 10 ms windows average the swing a little: under 2 % at 10 Hz.
    EXPECT_NEAR (result.peakCents, depth, std::max (0.3, 0.03 * depth));
    // A sine's RMS is its peak over the square root of two: 50 cents give 35.4. The floor of 0.3
    // keeps a usable tolerance at depth 0.
    EXPECT_NEAR (result.rmsCents, depth / std::sqrt (2.0), std::max (0.3, 0.03 * depth));
}

INSTANTIATE_TEST_SUITE_P (Vibratos, PitchOfVibrato,
                          ::testing::Values (VibratoCase { 48000.0, 1000.0, 0.0, 1.0 },
                                             VibratoCase { 48000.0, 1000.0, 5.0, 0.5 },
                                             VibratoCase { 48000.0, 1000.0, 50.0, 5.0 },
                                             VibratoCase { 44100.0, 440.0, 25.0, 10.0 },
                                             VibratoCase { 96000.0, 1000.0, 200.0, 3.0 }));

TEST (PitchTracker, SteadyToneIsSteadyDespiteOtherSoundAndEnvelopeDips)
{
    constexpr double rate = 48000.0;
    auto tone = synthetic::sine (rate, 1000.0, 0.25, 3.0);
    const auto other = synthetic::sine (rate, 3100.0, 0.5, 3.0);
    for (size_t i = 0; i < tone.size(); ++i)
    {
        // 95 % amplitude modulation at 7 Hz, and a louder tone an octave and a half above.
        const double envelope = 1.0 - 0.95 * (0.5 + 0.5 * std::sin (2.0 * M_PI * 7.0 * (double) i / rate));
        // At the bottom of a dip the tone is down to 0.0125, a fortieth of the other's 0.5.
        tone[i] = (float) (tone[i] * envelope + other[i]);
    }
    const auto result = PitchTracker::track (tone, rate, 1000.0);
    EXPECT_LT (result.peakCents, 1.0);
    EXPECT_NEAR (result.meanHz, 1000.0, 0.05);
}

TEST (PitchTracker, AMistunedToneReadsItsOffset)
{
    constexpr double rate = 48000.0;
    // 30 cents sharp is about 1017.5 Hz.
    const double sharp = 1000.0 * std::pow (2.0, 30.0 / 1200.0);
    const auto result = PitchTracker::track (synthetic::sine (rate, sharp, 0.25, 2.0), rate, 1000.0);
    EXPECT_NEAR (result.peakCents, 30.0, 0.1);
    // A constant offset has equal peak and RMS, which holds only if deviation is taken from the
    // given frequency and not from the track's mean.
    EXPECT_NEAR (result.rmsCents, 30.0, 0.1);
}

TEST (PitchTracker, TooShortOrSilentGivesNoTrack)
{
    // 1000 samples are about 21 ms.
    EXPECT_TRUE (PitchTracker::track (std::vector<float> (1000, 0.1f), 48000.0, 1000.0).centsTrack.empty());
    EXPECT_TRUE (PitchTracker::track (std::vector<float> (48000, 0.0f), 48000.0, 1000.0).centsTrack.empty());
}
