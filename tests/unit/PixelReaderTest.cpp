/*
 * Checks how stored pixels become colour values: the integer division that undoes premultiplied
 * alpha, reading by position from ARGB, RGB and null images, and the Rec. 709 weights behind
 * luminance. The arithmetic is tested on bare pixels first, so the image test has only to show
 * that the right pixel is reached.
 */
#include "analysis/PixelReader.h"

#include <gtest/gtest.h>

namespace
{
// Takes the channels exactly as stored, so a case can hold values no real colour gives, such as
// red 200 under alpha 0.
juce::PixelARGB stored (uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    juce::PixelARGB p;
    p.setARGB (a, r, g, b);
    return p;
}
} // namespace

TEST (PixelReader, UnpremultipliesInIntegers)
{
    struct Case
    {
        uint8_t a, r, g, b;
        uint8_t expectedR, expectedG, expectedB;
    };
    // In the row with alpha 100, 99 x 255 / 100 is 252.45 and gives 252, while 200 gives 510 and
    // is capped.
    const Case cases[] = {
        { 255, 10, 20, 30, 10, 20, 30 },  // opaque: as stored
        { 0, 0, 0, 0, 0, 0, 0 },          // transparent: black
        { 0, 200, 100, 50, 0, 0, 0 },     // transparent with stray channels: still black
        { 128, 64, 128, 0, 127, 255, 0 }, // 64 x 255 / 128 = 127 (truncated)
        { 100, 200, 99, 1, 255, 252, 2 }, // over-bright channels are capped at 255
        { 1, 1, 0, 1, 255, 0, 255 },
    };

    for (const auto& c : cases)
    {
        const auto rgb = PixelReader::unpremultiply (stored (c.a, c.r, c.g, c.b));
        EXPECT_EQ (rgb.r, c.expectedR) << int (c.a) << " " << int (c.r);
        EXPECT_EQ (rgb.g, c.expectedG) << int (c.a) << " " << int (c.g);
        EXPECT_EQ (rgb.b, c.expectedB) << int (c.a) << " " << int (c.b);
    }
}

TEST (PixelReader, ReadsEveryPixelFormat)
{
    const juce::Colour colour (200, 100, 50);

    for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        juce::Image image (format, 3, 2, true);
        // The far corner of a 3 by 2 image, so swapped coordinates would miss it.
        image.setPixelAt (2, 1, colour);
        const PixelReader reader (image);
        ASSERT_EQ (reader.getWidth(), 3);
        ASSERT_EQ (reader.getHeight(), 2);

        const auto c = reader.rgbAt (2, 1);
        EXPECT_EQ (c.r, 200);
        EXPECT_EQ (c.g, 100);
        EXPECT_EQ (c.b, 50);
        EXPECT_EQ (reader.rgbAt (0, 0).r, 0);
    }

    // A half-transparent colour comes back close to its unpremultiplied value.
    juce::Image argb (juce::Image::ARGB, 1, 1, true);
    // Eight bits lose a little: 200 at alpha 128 is stored as about 100, which comes back as 199.
    argb.setPixelAt (0, 0, juce::Colour ((uint8_t) 200, (uint8_t) 100, (uint8_t) 50, (uint8_t) 128));
    const auto c = PixelReader (argb).rgbAt (0, 0);
    EXPECT_NEAR (c.r, 200, 2);
    EXPECT_NEAR (c.g, 100, 2);
    EXPECT_NEAR (c.b, 50, 2);

    // A null picture has no pixels to visit.
    const PixelReader none { juce::Image() };
    EXPECT_EQ (none.getWidth(), 0);
    EXPECT_EQ (none.getHeight(), 0);
}

TEST (PixelReader, LuminanceIsRec709)
{
    EXPECT_DOUBLE_EQ (PixelReader::luminance (1.0, 0.0, 0.0), 0.2126);
    EXPECT_DOUBLE_EQ (PixelReader::luminance (0.0, 1.0, 0.0), 0.7152);
    EXPECT_DOUBLE_EQ (PixelReader::luminance (0.0, 0.0, 1.0), 0.0722);
    EXPECT_NEAR (PixelReader::luminance (PixelReader::Rgb { 255, 255, 255 }), 1.0, 1e-12);
    // 51 / 255 is 0.2, so the channel is scaled linearly, with no gamma curve.
    EXPECT_NEAR (PixelReader::luminance (PixelReader::Rgb { 51, 0, 0 }), 0.2126 * 0.2, 1e-12);
}
