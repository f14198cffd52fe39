/*
 * Checks how picture statistics become eight delay times, line gains and a feedback matrix. The
 * helper steps are tested first, on numbers worked out by hand: pushing delays off note periods,
 * spacing them and normalising the gains. The last two tests run computeTopology as a whole; one
 * rebuilds its delays from those same helpers, so it relies on the earlier tests to show that the
 * helpers are right.
 */
#include "analysis/DelayTopology.h"

#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Lines = std::array<float, ImageAnalysisResult::kNumLines>;
// In milliseconds, about 2.273, the unit of the delays.
const double kA4Period = 1000.0 / 440.0;

// Takes the dot product of each pair of rows: 1 with itself, 0 with another. For a square matrix
// this means that feeding the lines back through it keeps their total energy.
void expectOrthonormal (const ImageAnalysisResult& result)
{
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
        {
            double dot = 0.0;
            for (int k = 0; k < 8; ++k)
                dot +=
                    (double) result.feedbackMatrix[(size_t) (i * 8 + k)] * result.feedbackMatrix[(size_t) (j * 8 + k)];
            EXPECT_NEAR (dot, i == j ? 1.0 : 0.0, 1e-6) << "rows " << i << ", " << j;
        }
}
} // namespace

// A delay less than 0.3 ms from a multiple moves to 0.35 ms from it, on the side where it already
// was. The 0.05 ms margin keeps a moved delay from counting as too close again.
TEST (DelayTopology, NoteMultiplesArePushedToAThirdOfAMillisecondAway)
{
    struct Case
    {
        double delay, expected;
    };
    const Case cases[] = {
        { 10 * kA4Period + 0.1, 10 * kA4Period + 0.35 },
        { 10 * kA4Period, 10 * kA4Period + 0.35 }, // on the multiple: pushed up
        { 10 * kA4Period - 0.29, 10 * kA4Period - 0.35 },
        { 10 * kA4Period + 0.3, 10 * kA4Period + 0.3 }, // 0.3 away is far enough
        { 10 * kA4Period - 0.31, 10 * kA4Period - 0.31 },
        { kA4Period - 0.2, kA4Period - 0.35 },
        { 0.2, 0.2 }, // multiples start at one period
        { 100 * kA4Period + 0.05, 100 * kA4Period + 0.35 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (DelayTopology::avoidPeriod (c.delay, kA4Period), c.expected, 1e-9) << c.delay;
}

// Only the last period can be checked, because a push away from a later period may bring the delay
// back near a multiple of an earlier one.
TEST (DelayTopology, PitchAvoidanceEndsClearOfTheLastTestedPeriod)
{
    // The last period tested is that of MIDI 83 (just above 1 ms); the higher ones are below 1 ms.
    const double lastPeriod = 1000.0 / (440.0 * std::pow (2.0, 14.0 / 12.0));
    for (double d = 12.0; d <= 240.0; d += 0.37)
    {
        const double moved = DelayTopology::avoidPitchPeriods (d);
        // The nearest multiple of the period, so the distance below is the smallest one.
        const double j = std::round (moved / lastPeriod);
        EXPECT_GE (std::abs (moved - j * lastPeriod), 0.3 - 1e-9) << d;
        EXPECT_LT (std::abs (moved - d), 3.0) << d; // many small pushes, never far
    }
    EXPECT_EQ (DelayTopology::avoidPitchPeriods (45.0), DelayTopology::avoidPitchPeriods (45.0));
}

// Lines are taken from shortest to longest, each raised to at least 3 ms above the one before, and
// written back to their own places. In the last case 91 follows 90 and becomes 93, while 21
// follows 20 and becomes 23.
TEST (DelayTopology, SpacingKeepsLinesThreeMillisecondsApartUpTo200)
{
    struct Case
    {
        const char* name;
        Lines input, expected;
    };
    // The 200 ms cap applies to raised delays and wins over the gap, so two lines may both end at
    // 200; a 240 that needs no push stays.
    const Case cases[] = {
        { "all equal", { 50, 50, 50, 50, 50, 50, 50, 50 }, { 50, 53, 56, 59, 62, 65, 68, 71 } },
        { "short ones raised to 15", { 12, 12, 30, 40, 50, 60, 70, 80 }, { 12, 15, 30, 40, 50, 60, 70, 80 } },
        { "already apart", { 80, 20, 60, 40, 100, 120, 140, 160 }, { 80, 20, 60, 40, 100, 120, 140, 160 } },
        { "capped at 200", { 199, 199, 199, 30, 40, 50, 60, 70 }, { 199, 200, 200, 30, 40, 50, 60, 70 } },
        { "written back per line", { 90, 20, 91, 21, 150, 150, 60, 240 }, { 90, 20, 93, 23, 150, 153, 60, 240 } },
    };

    for (const auto& c : cases)
    {
        auto delays = c.input;
        DelayTopology::spaceDelays (delays);
        for (size_t k = 0; k < 8; ++k)
            EXPECT_FLOAT_EQ (delays[k], c.expected[k]) << c.name << ", line " << k;
    }
}

TEST (DelayTopology, GainsAreClampedAndBroughtToAMeanNearOne)
{
    struct Case
    {
        Lines input, expected;
    };
    // All zeros show why the clamp comes before the division: they become 0.5 each, so the mean is
    // not 0.
    const Case cases[] = {
        { { 5.5f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f },
          { 1.5f, 0.875f, 0.875f, 0.875f, 0.875f, 0.875f, 0.875f, 0.875f } },
        { { 0, 0, 0, 0, 0, 0, 0, 0 }, { 1, 1, 1, 1, 1, 1, 1, 1 } },
        { { 1, 1, 1, 1, 1.2f, 1.2f, 1.2f, 1.2f },
          { 1.0f / 1.1f, 1.0f / 1.1f, 1.0f / 1.1f, 1.0f / 1.1f, 1.2f / 1.1f, 1.2f / 1.1f, 1.2f / 1.1f, 1.2f / 1.1f } },
    };

    for (const auto& c : cases)
    {
        auto gains = c.input;
        DelayTopology::normaliseGains (gains);
        for (size_t k = 0; k < 8; ++k)
            EXPECT_NEAR (gains[k], c.expected[k], 1e-6f) << "line " << k;
    }
}

TEST (DelayTopology, UniformGreyUsesTheHalfSumsAsTheLargestStatistics)
{
    ImageAnalysisResult result; // default feature vector: 0.5 everywhere
    DelayTopology::computeTopology (TestPictures::uniform (40, 40, TestPictures::grey (150)), result);

    // Normalised statistics: halves 1, diagonals 1/8, centre mean 1/128, colour spread 0.
    const double n[8] = { 1, 1, 1, 1, 1.0 / 8, 1.0 / 8, 1.0 / 128, 0 };
    Lines expected {};
    // A statistic of 1 scales its base by 2.5 x 0.75 + 0.5 = 2.375, and one of 0 by 1.125, given
    // the default feature of 0.5.
    for (size_t k = 0; k < 8; ++k)
        expected[k] =
            (float) DelayTopology::avoidPitchPeriods ((2.5 * (0.5 * n[k] + 0.25) + 0.5) * DelayTopology::kBase[k]);
    // Spacing comes after pitch avoidance, as it must in the expected values too: in the other
    // order the pushes could bring two lines closer than 3 ms again.
    DelayTopology::spaceDelays (expected);

    for (size_t k = 0; k < 8; ++k)
        EXPECT_NEAR (result.delayTimesMs[k], expected[k], 0.01f) << "line " << k;

    EXPECT_TRUE (result.hasFeedbackMatrix);
    expectOrthonormal (result);
}

TEST (DelayTopology, MatrixIsOrthonormalAndCompletedWithTheConstantRow)
{
    for (const auto& picture :
         { TestPictures::noise (33, 47, 5, true), TestPictures::gradient (64, 16),
           TestPictures::uniform (1, 1, juce::Colours::orange), TestPictures::transparent (5, 5) })
    {
        ImageAnalysisResult result;
        result.featureVector = { 0.1f, 0.9f, 0.3f, 0.7f, 0.5f, 0.2f, 0.8f, 0.6f };
        // Raw gains, as the chromatic stage gives them for a single-level picture, so the limits
        // below hold only if computeTopology normalises them.
        result.lineGains = { 5.5f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f };
        DelayTopology::computeTopology (picture, result);

        expectOrthonormal (result);

        // Centred rows span at most seven directions; the constant direction completes the basis.
        const float first = result.feedbackMatrix[56];
        // Eight equal entries in a row of length 1 are each 1 / sqrt (8), about 0.354. The sign is
        // left open, but the loop below requires it to be the same along the row.
        EXPECT_NEAR (std::abs (first), 1.0f / std::sqrt (8.0f), 1e-6f);
        for (size_t j = 57; j < 64; ++j)
            EXPECT_NEAR (result.feedbackMatrix[j], first, 1e-6f);

        for (size_t k = 0; k < 8; ++k)
        {
            EXPECT_GE (result.delayTimesMs[k], 9.0f);
            EXPECT_LE (result.delayTimesMs[k], 243.0f);
            EXPECT_GE (result.lineGains[k], 0.5f);
            EXPECT_LE (result.lineGains[k], 1.5f);
        }
    }
}
