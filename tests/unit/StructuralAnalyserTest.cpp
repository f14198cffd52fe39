#include "analysis/StructuralAnalyser.h"

#include "support/Spectrum.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
const AnalysisExitCheck kNeverExit = [] { return false; };
constexpr int kLateStart = 1323; // the tail and the bands start at 60 ms

ImageAnalysisResult analyseStructural (const juce::Image& picture)
{
    ImageAnalysisResult result;
    EXPECT_TRUE (StructuralAnalyser::analyse (picture, result, kNeverExit));
    return result;
}

bool silentBefore (const std::vector<float>& samples, int end)
{
    return std::all_of (samples.begin(), samples.begin() + end, [] (float s) { return s == 0.0f; });
}
} // namespace

TEST (StructuralAnalyser, UniformPictureHasNoEdges)
{
    const auto result = analyseStructural (TestPictures::uniform (50, 30, juce::Colour (90, 160, 20)));

    EXPECT_FLOAT_EQ (result.featureVector[0], 0.0f); // E
    EXPECT_FLOAT_EQ (result.featureVector[4], 0.5f); // M
    EXPECT_FLOAT_EQ (result.featureVector[2], 0.5f); // H
    EXPECT_FLOAT_EQ (result.featureVector[6], 0.5f); // q0 + q3
    EXPECT_FLOAT_EQ (result.brightness, 0.9f);
    EXPECT_FLOAT_EQ (result.diffusion, 0.55f);
    EXPECT_FLOAT_EQ (result.hfDamping, 0.4f);
    EXPECT_FLOAT_EQ (result.lfDamping, 0.3f);
    EXPECT_FLOAT_EQ (result.stereoWidth, 0.55f);
    EXPECT_FLOAT_EQ (result.shimmerAmount, 0.35f);
    EXPECT_FLOAT_EQ (result.roomSize, 0.0f);
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ (result.lineGains[(size_t) k], k < 4 ? 1.0f : 1.2f) << "line " << k;

    // No peaks, so nothing before the tail; the tail and bands are there.
    ASSERT_EQ (result.impulseResponse.size(), 44100u);
    EXPECT_TRUE (silentBefore (result.impulseResponse, kLateStart));
    EXPECT_NE (result.impulseResponse[kLateStart + 100], 0.0f);
}

TEST (StructuralAnalyser, StripeDirectionSetsTheShareOfVerticalGradient)
{
    struct Case
    {
        const char* name;
        juce::Image picture;
        float H;
    };
    const Case cases[] = {
        { "horizontal stripes", TestPictures::horizontalStripes (256, 256, 16), 1.0f },
        { "vertical stripes", TestPictures::verticalStripes (256, 256, 16), 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = analyseStructural (c.picture);
        const float H = result.featureVector[2];
        EXPECT_NEAR (H, c.H, 1e-6f);

        const float I = 0.0f; // the stripes cover the four quadrants alike
        EXPECT_NEAR (result.lineGains[0], 0.7f + 0.6f * (1.0f - H) + 0.2f * I, 1e-5f);
        EXPECT_NEAR (result.lineGains[7], 0.7f + 0.6f * H + 0.2f * (1.0f - I), 1e-5f);
    }
}

TEST (StructuralAnalyser, BurstsArePitchedByTheGradientDirection)
{
    // Stripes in a window near the centre of a grey picture, so that the strongest edge points (the
    // stripe edges, taken row by row) are close enough to the centre for every burst to start and end
    // before the tail does.
    const auto windowedStripes = [] (bool horizontal)
    {
        return TestPictures::make (256, 256,
                                   [horizontal] (int x, int y)
                                   {
                                       if (x < 64 || x > 191 || y < 96 || y > 159)
                                           return TestPictures::grey (128);
                                       return ((horizontal ? y : x) % 8) < 4 ? TestPictures::grey (255)
                                                                             : TestPictures::grey (0);
                                   });
    };

    const auto horizontal = analyseStructural (windowedStripes (true));
    const auto vertical = analyseStructural (windowedStripes (false));
    EXPECT_GT (horizontal.featureVector[2], 0.9f);
    EXPECT_LT (vertical.featureVector[2], 0.1f);

    // Before the tail starts only the bursts sound. Their noise is alike in both; their tone is at
    // about 7083 Hz for vertical gradients and 800 Hz for horizontal ones.
    for (const auto* ir : { &horizontal.impulseResponse, &vertical.impulseResponse })
    {
        ASSERT_EQ (ir->size(), 44100u);
        ASSERT_FALSE (silentBefore (*ir, kLateStart));
    }
    const auto share = [] (const std::vector<float>& ir, double lowest, double highest)
    { return Spectrum::energyShareBetween (ir, 0, kLateStart, 22050.0, lowest, highest); };

    EXPECT_GT (share (horizontal.impulseResponse, 6500.0, 7700.0),
               2.5 * share (vertical.impulseResponse, 6500.0, 7700.0));
    EXPECT_GT (share (vertical.impulseResponse, 500.0, 1100.0),
               1.5 * share (horizontal.impulseResponse, 500.0, 1100.0));

    const double high = Spectrum::centroid (horizontal.impulseResponse, 0, kLateStart, 22050.0);
    const double low = Spectrum::centroid (vertical.impulseResponse, 0, kLateStart, 22050.0);
    EXPECT_GT (high - low, 500.0) << high << " Hz against " << low << " Hz";
}

TEST (StructuralAnalyser, AtMostFortyEightStrongestPeaksOnTheEvenGrid)
{
    constexpr int n = StructuralAnalyser::kSize;
    std::vector<float> magnitudes ((size_t) (n * n)), angles ((size_t) (n * n), 0.25f);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            magnitudes[(size_t) (y * n + x)] = 1.0f + (float) ((x * 7 + y * 13) % 101);

    // Odd rows and columns would hold the strongest points, but only the even grid counts.
    magnitudes[(size_t) (1 * n + 1)] = 1000.0f;
    magnitudes[(size_t) (4 * n + 3)] = 1000.0f;

    const auto peaks = StructuralAnalyser::strongestPeaks (magnitudes, angles, 0.5);
    ASSERT_EQ (peaks.size(), 48u);
    for (size_t i = 0; i < peaks.size(); ++i)
    {
        EXPECT_EQ (peaks[i].x % 2, 0);
        EXPECT_EQ (peaks[i].y % 2, 0);
        EXPECT_EQ (peaks[i].magnitude, magnitudes[(size_t) (peaks[i].y * n + peaks[i].x)]);
        EXPECT_EQ (peaks[i].angle, 0.25f);
        if (i > 0)
        {
            EXPECT_GE (peaks[i - 1].magnitude, peaks[i].magnitude);
        }
    }
    EXPECT_EQ (peaks.front().magnitude, 101.0f);
}

TEST (StructuralAnalyser, PeaksMustBeStrictlyAboveTheThreshold)
{
    constexpr int n = StructuralAnalyser::kSize;
    std::vector<float> magnitudes ((size_t) (n * n), 1.0f), angles ((size_t) (n * n), 0.0f);
    EXPECT_TRUE (StructuralAnalyser::strongestPeaks (magnitudes, angles, 1.0).empty());

    const std::pair<int, int> strong[] = { { 10, 20 }, { 0, 0 }, { 254, 254 }, { 128, 2 } };
    for (const auto& [x, y] : strong)
        magnitudes[(size_t) (y * n + x)] = 2.0f;
    magnitudes[(size_t) (3 * n + 8)] = 5.0f; // odd row: not a candidate

    const auto peaks = StructuralAnalyser::strongestPeaks (magnitudes, angles, 1.0);
    ASSERT_EQ (peaks.size(), 4u);
    // Equal magnitudes keep their row-by-row order.
    EXPECT_EQ (std::make_pair (peaks[0].x, peaks[0].y), std::make_pair (0, 0));
    EXPECT_EQ (std::make_pair (peaks[1].x, peaks[1].y), std::make_pair (128, 2));
    EXPECT_EQ (std::make_pair (peaks[2].x, peaks[2].y), std::make_pair (10, 20));
    EXPECT_EQ (std::make_pair (peaks[3].x, peaks[3].y), std::make_pair (254, 254));
}

TEST (StructuralAnalyser, BurstsLandWhereTheirDistanceFromTheCentrePutsThem)
{
    struct Case
    {
        int x, y;
        int onset, samples;
    };
    const Case cases[] = {
        { 128, 128, 22, 22 }, // centre: 1 ms late, 1 ms long
        { 0, 0, 2006, 88 },   // corner: about 91 ms late, 4 ms long
        { 254, 254, 1975, 87 },
        { 4146, 128, 44077, 44100 - 44077 }, // far off the grid: cut at the last sample
    };

    for (const auto& c : cases)
    {
        ImpulseResponseBuilder response;
        std::mt19937 generator (5);
        StructuralAnalyser::addBursts (response, { { 200.0f, c.x, c.y, 1.0f } }, generator);

        const auto& s = response.getSamples();
        ASSERT_EQ (s.size(), 44100u);
        int first = -1, last = -1;
        for (int i = 0; i < (int) s.size(); ++i)
            if (s[(size_t) i] != 0.0f)
            {
                first = first < 0 ? i : first;
                last = i;
            }
        EXPECT_EQ (first, c.onset) << c.x << "," << c.y;
        EXPECT_EQ (last, c.onset + c.samples - 1) << c.x << "," << c.y;
        EXPECT_LE (std::abs (s[(size_t) c.onset]), 0.5f * 1.0f + 1e-6f); // start amplitude capped at 0.5
    }

    // A burst that would start after the end writes nothing.
    ImpulseResponseBuilder response;
    std::mt19937 generator (5);
    StructuralAnalyser::addBursts (response, { { 200.0f, 20000, 128, 1.0f } }, generator);
    EXPECT_EQ (response.getSamples().size(), 44100u);
    EXPECT_TRUE (silentBefore (response.getSamples(), 44100));
}

TEST (StructuralAnalyser, TinyAndOddPicturesAreEnlargedAndAnalysed)
{
    for (const auto& picture :
         { TestPictures::uniform (1, 1, juce::Colours::white), TestPictures::checkerboard (3, 257) })
    {
        const auto result = analyseStructural (picture);
        EXPECT_EQ (result.impulseResponse.size(), 44100u);
    }
}
