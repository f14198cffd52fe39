// The bundled demo files are what the project's own generator makes.

#include "DemoPicture.h"
#include "DemoSignal.h"
#include "FixturePictures.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
// The path is compiled in through the macro, so the tests find the files whatever directory they
// are started from.
const juce::File kAssets (PRISMORA_ASSETS_DIR);
}

TEST (DemoAssets, BundledSignalIsTheGeneratedOneAndSmall)
{
    const auto file = kAssets.getChildFile ("demo-dry.wav");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_LT (file.getSize(), 300 * 1024);

    juce::WavAudioFormat format;
    // The reader takes ownership of the released stream, and the true argument has the stream
    // deleted if no reader can be made, so it is freed either way.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    const auto expected = DemoSignal::synthesise();
    // Channel count and length are asserted, not just expected, because the comparison below
    // indexes channel 0 up to the generated length.
    ASSERT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->sampleRate, DemoSignal::kSampleRate);
    ASSERT_EQ (reader->lengthInSamples, expected.getNumSamples());

    juce::AudioBuffer<float> bundled (1, expected.getNumSamples());
    reader->read (&bundled, 0, bundled.getNumSamples(), 0, true, true);
    float worst = 0.0f;
    for (int i = 0; i < bundled.getNumSamples(); ++i)
        worst = juce::jmax (worst, std::abs (bundled.getSample (0, i) - expected.getSample (0, i)));
    // The tolerance is one and a half 16-bit steps: a sample off by one step (1/32768) through
    // rounding passes, one off by two steps fails. The worst sample decides, so a single wrong one
    // is enough.
    EXPECT_LE (worst, 1.5f / 32768.0f) << "assets/demo-dry.wav is not what prismora-make-demo-assets writes";
    EXPECT_NEAR (bundled.getMagnitude (0, 0, bundled.getNumSamples()), DemoSignal::kPeak, 1.0e-3f);
}

TEST (DemoAssets, BundledPictureIsTheGeneratedOneAndSmall)
{
    const auto file = kAssets.getChildFile ("demo-picture.png");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_LT (file.getSize(), 300 * 1024);

    const auto bundled = juce::ImageFileFormat::loadFrom (file);
    const auto expected = DemoPicture::draw();
    ASSERT_TRUE (bundled.isValid());
    // Equal sizes come first because the loops below use the drawn picture's size to index both.
    ASSERT_EQ (bundled.getWidth(), expected.getWidth());
    ASSERT_EQ (bundled.getHeight(), expected.getHeight());

    // Antialiasing may differ by a step between renderer versions; the picture itself may not.
    double totalDifference = 0.0;
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
        {
            const auto a = bundled.getPixelAt (x, y);
            const auto b = expected.getPixelAt (x, y);
            // The channel values are bytes promoted to int before subtracting, so a darker pixel
            // gives a negative difference for abs instead of wrapping. Alpha is left out of the
            // sum.
            totalDifference += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
                               std::abs (a.getBlue() - b.getBlue());
        }
    // Dividing by three channels per pixel gives a mean on the 0 to 255 scale. For a 100 by 100
    // picture the total must stay below 15000.
    const double meanDifference = totalDifference / (3.0 * expected.getWidth() * expected.getHeight());
    EXPECT_LT (meanDifference, 0.5) << "assets/demo-picture.png is not what prismora-make-demo-assets draws";
}

TEST (DemoAssets, FixturePicturesAreTheGeneratedOnes)
{
    // tests/fixtures/pictures holds what prismora-make-demo-assets --fixtures draws, one small file each.
    const juce::File fixtures (PRISMORA_FIXTURES_DIR);
    for (const auto& fixture : FixturePictures::all())
    {
        // Puts the fixture's name into each failure message of this pass. A failed ASSERT ends the
        // whole test, so the fixtures after it go unchecked in that run.
        SCOPED_TRACE (fixture.name);
        const auto file = fixtures.getChildFile (juce::String (fixture.name) + ".png");
        ASSERT_TRUE (file.existsAsFile());
        EXPECT_LT (file.getSize(), 64 * 1024);
        const auto committed = juce::ImageFileFormat::loadFrom (file);
        const auto drawn = fixture.draw();
        ASSERT_TRUE (committed.isValid());
        ASSERT_EQ (committed.getWidth(), drawn.getWidth());
        ASSERT_EQ (committed.getHeight(), drawn.getHeight());
        double totalDifference = 0.0;
        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = 0; x < drawn.getWidth(); ++x)
            {
                const auto a = committed.getPixelAt (x, y);
                const auto b = drawn.getPixelAt (x, y);
                totalDifference += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
                                   std::abs (a.getBlue() - b.getBlue());
            }
        // The same mean per colour channel and the same limit as for the demo picture, taken for
        // each fixture separately so that one bad picture cannot hide among good ones.
        EXPECT_LT (totalDifference / (3.0 * drawn.getWidth() * drawn.getHeight()), 0.5);
    }
}
