/*
 * Checks the colour stage against values worked out by hand. Flat and two-tone pictures put all
 * pixels into one or two grey levels, so entropy, spread, skewness and line gains follow from
 * short formulas. The helper runs the stage alone, without the topology step, which is why line
 * gains appear here in their raw range of 0.7 to 5.5. Other tests compare the fast luminance with
 * a double precision reference, and cover transparent and empty pictures.
 */
#include "analysis/ChromaticAnalyser.h"

#include "support/Spectrum.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
const AnalysisExitCheck kNeverExit = [] { return false; };

ImageAnalysisResult analyseChromatic (const juce::Image& picture)
{
    ImageAnalysisResult result;
    EXPECT_TRUE (ChromaticAnalyser::analyse (picture, result, kNeverExit));
    return result;
}
} // namespace

// Goes through all 16.7 million colours, because a faster formula may differ only where the
// product lies next to a whole number.
TEST (ChromaticAnalyser, FastLevelIsTheDoublePrecisionLevelForEveryColour)
{
    int mismatches = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b)
            {
                const double luminance = 0.2126 * (r / 255.0) + 0.7152 * (g / 255.0) + 0.0722 * (b / 255.0);
                // The cast truncates: pure green gives 255 x 0.7152 = 182.376, hence level 182.
                const int expected = std::clamp ((int) (255.0 * luminance), 0, 255);
                const PixelReader::Rgb c { (uint8_t) r, (uint8_t) g, (uint8_t) b };
                // The count rises only on a mismatch, and only the first five are printed, so a
                // broken formula does not flood the log.
                if (ChromaticAnalyser::luminanceLevel (c) != expected && ++mismatches <= 5)
                    ADD_FAILURE() << "level of " << r << "," << g << "," << b << ": "
                                  << ChromaticAnalyser::luminanceLevel (c) << " instead of " << expected;
            }
    EXPECT_EQ (mismatches, 0);
}

TEST (ChromaticAnalyser, UniformGreyHasNoSpreadAndOneBusyEighth)
{
    const auto result = analyseChromatic (TestPictures::uniform (37, 23, TestPictures::grey (130)));

    EXPECT_FLOAT_EQ (result.diffusion, 0.2f); // entropy 0
    EXPECT_FLOAT_EQ (result.modDepth, 0.03f);
    EXPECT_FLOAT_EQ (result.stereoWidth, 0.4f);
    EXPECT_FLOAT_EQ (result.shimmerAmount, 0.0f);
    EXPECT_FLOAT_EQ (result.roomSize, 0.0f); // contrast 0
    EXPECT_FLOAT_EQ (result.modRate, 0.03f);
    EXPECT_FLOAT_EQ (result.featureVector[6], 0.5f); // skewness 0
    // The tolerance exceeds one grey level, 0.7 / 255 = 0.0027, so a level truncated to 129 still
    // passes.
    EXPECT_NEAR (result.brightness, 0.2f + 0.7f * 130.0f / 255.0f, 0.004f);

    // All pixels in the fifth eighth of the grey scale (levels 128..159).
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ (result.lineGains[(size_t) k], k == 4 ? 5.5f : 0.7f) << "line " << k;

    // The one resonant mode (levels 128..131, band 32) dominates the spectrum of the response.
    ASSERT_EQ (result.impulseResponse.size(), 44100u);
    // 64 bands spaced evenly in pitch from 60 Hz to 10 kHz (a ratio of 500 / 3). Level 130 falls
    // into band 130 / 4 = 32, at about 807 Hz.
    const double expected = 60.0 * std::pow (500.0 / 3.0, 32.0 / 63.0);
    const double strongest = Spectrum::strongestFrequency (result.impulseResponse, 0, 44100, 22050.0, 50.0, 10000.0);
    // Neighbouring bands are about 8 % apart, so 2 % is enough to tell the right band from the
    // next.
    EXPECT_NEAR (strongest / expected, 1.0, 0.02) << strongest << " Hz";
}

TEST (ChromaticAnalyser, HalfBlackHalfWhiteSetsTheMoments)
{
    const auto result = analyseChromatic (
        TestPictures::make (40, 10, [] (int x, int) { return TestPictures::grey (x < 20 ? 0 : 255); }));

    // Two equally filled levels at the ends: one bit of entropy, standard deviation about 127.5.
    EXPECT_NEAR (result.featureVector[2], 0.125f, 1e-6f);
    EXPECT_NEAR (result.diffusion, 0.2f + 0.7f * 0.125f, 1e-6f);
    EXPECT_NEAR (result.stereoWidth, 0.4f + 0.6f * 0.125f, 1e-6f);
    EXPECT_NEAR (result.roomSize, 127.5f / 128.0f, 0.01f);
    EXPECT_NEAR (result.brightness, 0.55f, 0.005f);
    EXPECT_NEAR (result.featureVector[6], 0.5f, 1e-3f); // symmetric: no skew
    EXPECT_NEAR (result.featureVector[5], 0.5f, 1e-6f); // as much red as blue

    // Gains follow 0.7 + 4.8 x the share of pixels in that eighth: half gives 3.1, all gives 5.5
    // and none 0.7.
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR (result.lineGains[(size_t) k], (k == 0 || k == 7) ? 3.1f : 0.7f, 1e-5f) << "line " << k;
}

TEST (ChromaticAnalyser, WarmthFollowsRedAgainstBlue)
{
    struct Case
    {
        juce::Colour colour;
        float warmth, lfDamping;
    };
    // The pairs lie on lfDamping = 0.35 - 0.2 x warmth; equal red and blue give the middle, 0.5
    // and 0.25.
    const Case cases[] = {
        { juce::Colour (255, 0, 0), 1.0f, 0.15f },
        { juce::Colour (0, 0, 255), 0.0f, 0.35f },
        { juce::Colour (255, 0, 255), 0.5f, 0.25f },
    };

    for (const auto& c : cases)
    {
        const auto result = analyseChromatic (TestPictures::uniform (9, 9, c.colour));
        EXPECT_FLOAT_EQ (result.featureVector[5], c.warmth) << c.colour.toDisplayString (false);
        EXPECT_FLOAT_EQ (result.lfDamping, c.lfDamping) << c.colour.toDisplayString (false);
    }
}

TEST (ChromaticAnalyser, TransparentPixelsReadAsBlack)
{
    const auto transparent = analyseChromatic (TestPictures::transparent (31, 17));
    const auto black = analyseChromatic (TestPictures::uniform (31, 17, juce::Colours::black));

    // Exact equality is intended: both pictures should present the same pixel values and so go
    // through the same arithmetic.
    EXPECT_EQ (transparent.brightness, black.brightness);
    EXPECT_EQ (transparent.hfDamping, black.hfDamping);
    EXPECT_EQ (transparent.lfDamping, black.lfDamping);
    EXPECT_EQ (transparent.lineGains, black.lineGains);
    EXPECT_EQ (transparent.featureVector, black.featureVector);
    EXPECT_EQ (transparent.impulseResponse, black.impulseResponse);
    // Fixed values as well, since the comparisons above would pass if both results were wrong in
    // the same way.
    EXPECT_FLOAT_EQ (black.brightness, 0.2f);
    EXPECT_FLOAT_EQ (black.lineGains[0], 5.5f);
}

// A null image counts as a completed run, not a cancelled one: the stage returns true and leaves
// the response empty and the brightness at its default.
TEST (ChromaticAnalyser, EmptyPictureKeepsTheDefaults)
{
    ImageAnalysisResult result;
    EXPECT_TRUE (ChromaticAnalyser::analyse (juce::Image(), result, kNeverExit));
    EXPECT_TRUE (result.impulseResponse.empty());
    EXPECT_FLOAT_EQ (result.brightness, 0.5f);
}
