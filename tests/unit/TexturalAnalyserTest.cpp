#include "analysis/TexturalAnalyser.h"

#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
const AnalysisExitCheck kNeverExit = [] { return false; };

ImageAnalysisResult analyseTextural (const juce::Image& picture)
{
    ImageAnalysisResult result;
    result.mode = 3;
    EXPECT_TRUE (TexturalAnalyser::analyse (picture, result, kNeverExit));
    return result;
}

int audibleSamples (const std::vector<float>& samples)
{
    return (int) std::count_if (samples.begin(), samples.end(), [] (float s) { return std::abs (s) > 1e-9f; });
}
} // namespace

TEST (TexturalAnalyser, PicturesSmallerThanABlockKeepTheDefaults)
{
    for (const auto& picture : { TestPictures::noise (7, 100, 1, false), TestPictures::noise (100, 7, 2, false) })
    {
        const auto result = analyseTextural (picture);
        EXPECT_EQ (result.mode, 3);
        EXPECT_TRUE (result.impulseResponse.empty());
        EXPECT_FLOAT_EQ (result.diffusion, 0.5f);
        EXPECT_EQ (result.featureVector, ImageAnalysisResult().featureVector);
    }
    EXPECT_EQ (analyseTextural (TestPictures::noise (8, 8, 3, false)).impulseResponse.size(), 44100u);
}

TEST (TexturalAnalyser, UniformPictureHasNoDetail)
{
    const auto result = analyseTextural (TestPictures::uniform (300, 200, juce::Colour (40, 200, 90)));

    EXPECT_FLOAT_EQ (result.featureVector[0], 0.5f); // low
    EXPECT_FLOAT_EQ (result.featureVector[1], 0.5f); // high
    EXPECT_FLOAT_EQ (result.featureVector[7], 0.0f); // mid
    EXPECT_FLOAT_EQ (result.brightness, 0.55f);
    EXPECT_FLOAT_EQ (result.diffusion, 0.5f);
    EXPECT_FLOAT_EQ (result.shimmerAmount, 0.175f);
    EXPECT_FLOAT_EQ (result.roomSize, 0.55f);
    for (float g : result.lineGains)
        EXPECT_FLOAT_EQ (g, 0.7f);

    // Only the sparse impulses: a few hundred isolated samples, not a ringing buffer (the transform of
    // a flat block leaves rounding residue of about 1e-17, far below anything audible).
    ASSERT_EQ (result.impulseResponse.size(), 44100u);
    const int busy = audibleSamples (result.impulseResponse);
    EXPECT_GT (busy, 50);
    EXPECT_LT (busy, 1000);
}

TEST (TexturalAnalyser, FinestDetailIsAllHigh)
{
    struct Case
    {
        const char* name;
        juce::Image picture;
        float minimumHigh;
    };
    // Pixel checkerboard: the energy lies in the odd coefficients, mostly the finest ones.
    const Case cases[] = {
        { "checkerboard", TestPictures::checkerboard (256, 256), 0.95f },
        { "fine noise",
          TestPictures::make (256, 256,
                              [generator = std::mt19937 (9)] (int x, int y) mutable
                              {
                                  const auto depth = (int) (generator() % 40) + 60;
                                  return TestPictures::grey ((uint8_t) (128 + (((x + y) & 1) != 0 ? depth : -depth)));
                              }),
          0.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = analyseTextural (c.picture);
        const float high = result.featureVector[1];
        EXPECT_GE (high, c.minimumHigh);
        EXPECT_NEAR (result.diffusion, 0.2f + 0.6f * high, 1e-6f);
        EXPECT_GE (result.diffusion, 0.74f);
        EXPECT_LE (result.hfDamping, 0.125f);
        EXPECT_GE (result.hfDamping, 0.1f);
        EXPECT_LE (result.earlyReflections, 0.035f);
        EXPECT_GT (audibleSamples (result.impulseResponse), 40000); // the resonances ring throughout
    }
}

TEST (TexturalAnalyser, StripeDirectionPicksRowOrColumnShare)
{
    // Coefficients with a = 0 vary along a row only: vertical stripes. b = 0: horizontal stripes.
    const auto vertical = analyseTextural (TestPictures::verticalStripes (256, 256, 4));
    const auto horizontal = analyseTextural (TestPictures::horizontalStripes (256, 256, 4));

    EXPECT_GT (vertical.featureVector[4], 0.99f);
    EXPECT_LT (vertical.featureVector[5], 0.01f);
    EXPECT_GT (horizontal.featureVector[5], 0.99f);
    EXPECT_LT (horizontal.featureVector[4], 0.01f);

    // Transposing a picture swaps the two shares and leaves the other measures alone.
    const auto picture = TestPictures::noise (256, 256, 11, true);
    const auto transposed = TestPictures::make (256, 256, [&] (int x, int y) { return picture.getPixelAt (y, x); });
    const auto a = analyseTextural (picture);
    const auto b = analyseTextural (transposed);
    EXPECT_NEAR (a.featureVector[4], b.featureVector[5], 1e-5f);
    EXPECT_NEAR (a.featureVector[5], b.featureVector[4], 1e-5f);
    for (size_t k : { 0u, 1u, 2u, 6u, 7u })
        EXPECT_NEAR (a.featureVector[k], b.featureVector[k], 1e-5f) << k;
}
