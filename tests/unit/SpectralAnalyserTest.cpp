#include "analysis/SpectralAnalyser.h"

#include "support/Spectrum.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

namespace
{
const AnalysisExitCheck kNeverExit = [] { return false; };

ImageAnalysisResult analyseSpectral (const juce::Image& picture)
{
    ImageAnalysisResult result;
    EXPECT_TRUE (SpectralAnalyser::analyse (picture, result, kNeverExit));
    return result;
}
} // namespace

TEST (SpectralAnalyser, TooFewSamplesKeepTheDefaults)
{
    for (const auto& picture : { TestPictures::noise (2, 2, 1, true), TestPictures::noise (5, 1, 2, true),
                                 TestPictures::noise (1, 5, 3, true) })
    {
        ImageAnalysisResult result;
        EXPECT_TRUE (SpectralAnalyser::analyse (picture, result, kNeverExit));
        EXPECT_TRUE (result.impulseResponse.empty());
        EXPECT_FLOAT_EQ (result.brightness, 0.5f);
        EXPECT_FLOAT_EQ (result.roomSize, 0.5f);
        EXPECT_EQ (result.lineGains, ImageAnalysisResult().lineGains);
        EXPECT_EQ (result.impulseResponseSampleRate, 44100.0);
    }

    // Six samples are enough.
    EXPECT_EQ (analyseSpectral (TestPictures::noise (6, 1, 4, true)).impulseResponse.size(), 44100u);
}

TEST (SpectralAnalyser, GreyPictureIsAllNeutral)
{
    const auto result = analyseSpectral (TestPictures::uniform (120, 90, TestPictures::grey (128)));

    EXPECT_FLOAT_EQ (result.featureVector[0], 0.0f);    // W
    EXPECT_FLOAT_EQ (result.featureVector[1], 0.0f);    // Cool
    EXPECT_NEAR (result.featureVector[2], 0.0f, 1e-3f); // colour
    EXPECT_NEAR (result.roomSize, 0.8f, 1e-6f);         // N = 1
    EXPECT_FLOAT_EQ (result.hfDamping, 0.5f);
    EXPECT_FLOAT_EQ (result.lfDamping, 0.4f);
    EXPECT_NEAR (result.shimmerAmount, 0.0f, 1e-3f);
    EXPECT_NEAR (result.featureVector[4], 0.536f, 0.005f); // L* of mid grey is about 53.6
}

TEST (SpectralAnalyser, EqualSamplesAllJoinTheFirstCentre)
{
    // Every distance is zero, so every later pick falls back on a sample equal to the first and the
    // six centres coincide; the lowest index wins every tie.
    const auto result = analyseSpectral (TestPictures::uniform (64, 64, TestPictures::grey (128)));

    const float chromaGain = result.lineGains[1] - 0.7f; // min(0.3, chroma / 100), the same for all
    EXPECT_NEAR (chromaGain, 0.0f, 1e-3f);
    const float expected[8] = { 2.5f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 2.5f, 0.7f };
    for (size_t k = 0; k < 8; ++k)
        EXPECT_NEAR (result.lineGains[k], expected[k] + chromaGain, 1e-6f) << "line " << k;

    EXPECT_FLOAT_EQ (result.featureVector[7], 0.0f); // u_1: colour 1 has no members
    EXPECT_GT (result.featureVector[6], 0.0f);
}

TEST (SpectralAnalyser, SaturatedRedIsAllWarm)
{
    const auto result = analyseSpectral (TestPictures::uniform (100, 100, juce::Colour (255, 0, 0)));

    EXPECT_FLOAT_EQ (result.featureVector[0], 1.0f); // W
    EXPECT_FLOAT_EQ (result.featureVector[1], 0.0f);
    EXPECT_FLOAT_EQ (result.earlyReflections, 0.17f);
    EXPECT_FLOAT_EQ (result.lfDamping, 0.05f);
    EXPECT_FLOAT_EQ (result.shimmerAmount, 0.3f);    // capped
    EXPECT_FLOAT_EQ (result.roomSize, 0.3f);         // N = 0
    EXPECT_FLOAT_EQ (result.featureVector[2], 1.0f); // chroma above 80
}

TEST (SpectralAnalyser, TwoColoursSplitTheShares)
{
    // Left half red (warm), right half blue (cool: b below -10).
    const auto result = analyseSpectral (TestPictures::make (
        200, 100, [] (int x, int) { return x < 100 ? juce::Colour (255, 0, 0) : juce::Colour (0, 0, 255); }));

    EXPECT_NEAR (result.featureVector[0], 0.5f, 0.02f);
    EXPECT_NEAR (result.featureVector[1], 0.5f, 0.02f);
    EXPECT_NEAR (result.roomSize, 0.3f, 1e-5f);
    EXPECT_NEAR (result.hfDamping, 0.5f - 0.35f * result.featureVector[1], 1e-6f);
}

TEST (SpectralAnalyser, EachColourRingsInTheRangeOfItsHue)
{
    struct Case
    {
        const char* name;
        juce::Colour colour;
        double lowest, highest;
    };
    const Case cases[] = {
        { "grey", TestPictures::grey (128), 300.0, 4000.0 },
        { "red", juce::Colour (255, 0, 0), 1000.0, 8000.0 }, // hue about 0.61 of a turn
        { "blue", juce::Colour (0, 0, 255), 400.0, 5000.0 }, // about 0.35
        { "green", juce::Colour (0, 255, 0), 60.0, 800.0 },  // about 0.88
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto ir = analyseSpectral (TestPictures::uniform (80, 80, c.colour)).impulseResponse;
        ASSERT_EQ (ir.size(), 44100u);

        // Skip the first 0.1 s, where the sparse impulses are strongest.
        const double strongest = Spectrum::strongestFrequency (ir, 2205, 44100, 22050.0, 30.0, 11000.0);
        EXPECT_GE (strongest, c.lowest * 0.97);
        EXPECT_LE (strongest, c.highest * 1.03);
        EXPECT_GT (Spectrum::energyShareBetween (ir, 2205, 44100, 22050.0, c.lowest * 0.97, c.highest * 1.03), 0.8);
    }
}
