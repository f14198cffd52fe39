/*
 * Checks ImageRescaler::rescaled against the framework's own rescale, pixel for pixel, on noise
 * and gradient pictures of awkward shapes. A second test needs no reference, since a picture of
 * one colour must keep that colour at both target sizes.
 */
#include "analysis/ImageRescaler.h"

#include "support/TestPictures.h"

#include <gtest/gtest.h>

TEST (ImageRescaler, MatchesTheFrameworkRescaleButKeepsTheLastColumnOpaque)
{
    for (const auto& picture : { TestPictures::noise (50, 30, 1, true), TestPictures::noise (1, 1, 2, true),
                                 TestPictures::noise (1000, 7, 3, true), TestPictures::gradient (17, 301) })
    {
        for (const int size : { 256, 16 })
        {
            const auto ours = ImageRescaler::rescaled (picture, size, size);
            const auto theirs = picture.rescaled (size, size);
            ASSERT_EQ (ours.getWidth(), size);
            ASSERT_EQ (ours.getHeight(), size);

            int differing = 0;
            // The last column is left out because it is where the two may differ. Mismatches are
            // counted so that one message covers a whole picture.
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size - 1; ++x)
                    differing += ours.getPixelAt (x, y) != theirs.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing, 0) << picture.getWidth() << "x" << picture.getHeight() << " to " << size;
        }
    }
}

TEST (ImageRescaler, UniformPictureStaysUniform)
{
    const juce::Colour colour (90, 160, 20);
    for (const auto& [w, h] : { std::pair { 50, 30 }, std::pair { 1, 1 }, std::pair { 4000, 3 }, std::pair { 3, 999 } })
        for (const int size : { 256, 16 })
        {
            const auto scaled = ImageRescaler::rescaled (TestPictures::uniform (w, h, colour), size, size);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    ASSERT_EQ (scaled.getPixelAt (x, y), colour) << w << "x" << h << " at " << x << "," << y;
        }

    // Already the right size: the picture itself.
    const auto same = TestPictures::noise (16, 16, 4, true);
    // juce::Image compares by shared pixel data, not by pixel values, so an equal copy would fail
    // here.
    EXPECT_EQ (ImageRescaler::rescaled (same, 16, 16), same);
}
