/*
 * Paints a fixed set of small RGB pictures with JUCE and offers them as a table of names and
 * drawing functions. Each drawing function takes a cleared image from blank(), paints it from back
 * to front and returns it, so later shapes cover earlier ones. The pictures that need random
 * values create their own std::mt19937 with a constant seed inside the function, so no state
 * passes from one picture or call to the next. Nothing is painted until a caller invokes the
 * function pointer of an entry in all().
 */
#include "FixturePictures.h"

#include <cmath>
#include <random>

namespace
{
constexpr float kW = (float) FixturePictures::kWidth;
constexpr float kH = (float) FixturePictures::kHeight;

// Scales the raw 32-bit engine output by 2^-32. The range includes 1.0, because the largest
// integers round up to 2^32 when they become floats.
float draw01 (std::mt19937& generator) { return (float) generator() * (1.0f / 4294967296.0f); }

juce::Image blank() { return juce::Image (juce::Image::RGB, FixturePictures::kWidth, FixturePictures::kHeight, true); }

// A dim room: brown walls, a dark floor, one warm lamp and a window of night.
juce::Image darkInterior()
{
    auto image = blank();
    juce::Graphics g (image);
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff2a1a10), 0.0f, 0.0f, juce::Colour (0xff0c0806), 0.0f, kH, false));
    g.fillAll();
    g.setColour (juce::Colour (0xff140c08));
    g.fillRect (0.0f, kH * 0.72f, kW, kH * 0.28f);
    g.setColour (juce::Colour (0xff0a1228));
    g.fillRect (kW * 0.62f, kH * 0.15f, kW * 0.22f, kH * 0.3f);
    g.setColour (juce::Colour (0xff3b2a1c));
    g.drawRect (kW * 0.62f, kH * 0.15f, kW * 0.22f, kH * 0.3f, 2.0f);
    // A radial gradient from (40, 40) that reaches zero alpha 30 pixels out. The ellipse below has
    // the same centre and radius, so the glow fades out with no visible rim.
    juce::ColourGradient lamp (juce::Colour (0xaaffb060), kW * 0.25f, kH * 0.4f, juce::Colour (0x00ff8020),
                               kW * 0.25f + 30.0f, kH * 0.4f, true);
    g.setGradientFill (lamp);
    g.fillEllipse (kW * 0.25f - 30.0f, kH * 0.4f - 30.0f, 60.0f, 60.0f);
    // Painted after the lamp, so it hides the lower part of the glow: the block covers y 55 to 75,
    // the glow y 10 to 70.
    g.setColour (juce::Colour (0xff201410));
    g.fillRect (kW * 0.1f, kH * 0.55f, kW * 0.35f, kH * 0.2f); // a sofa
    return image;
}

// Midday over fields: a wide pale sky, a bright sun, green and yellow bands to the horizon.
juce::Image brightLandscape()
{
    auto image = blank();
    juce::Graphics g (image);
    // The sky gradient ends at 55 % of the height, exactly where the first band starts.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff9fd8ff), 0.0f, 0.0f, juce::Colour (0xffeaf6ff), 0.0f,
                                             kH * 0.55f, false));
    g.fillAll();
    g.setColour (juce::Colour (0xfffffbe0));
    g.fillEllipse (kW * 0.75f, kH * 0.08f, 18.0f, 18.0f);
    const juce::uint32 bands[] = { 0xff9bd35a, 0xffd8e06a, 0xff7fc04a, 0xfff0d060 };
    for (int i = 0; i < 4; ++i)
    {
        // Four bands of 11.25 % fill the remaining 45 %. The extra pixel of height lets each band
        // run under the next, so no sky shows through at fractional edges: the first covers y 55
        // to 67.25, the second starts at 66.25.
        g.setColour (juce::Colour (bands[i]));
        g.fillRect (0.0f, kH * (0.55f + 0.1125f * (float) i), kW, kH * 0.1125f + 1.0f);
    }
    return image;
}

// Dense, many-coloured speckle and small strokes everywhere.
juce::Image busyTexture()
{
    auto image = blank();
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff404040));
    std::mt19937 generator (41u);
    for (int i = 0; i < 1800; ++i)
    {
        // Each mark uses seven random numbers, whichever shape it becomes. Adding or removing a
        // draw shifts the sequence and so changes every later mark.
        const float x = draw01 (generator) * kW, y = draw01 (generator) * kH;
        g.setColour (juce::Colour::fromHSV (draw01 (generator), 0.4f + 0.6f * draw01 (generator),
                                            0.2f + 0.8f * draw01 (generator), 1.0f));
        // Every third mark is a stroke reaching at most 3 pixels along each axis; the others are
        // dots 1 to 4 pixels across.
        if (i % 3 == 0)
            g.drawLine (x, y, x + 6.0f * (draw01 (generator) - 0.5f), y + 6.0f * (draw01 (generator) - 0.5f), 1.0f);
        else
            g.fillEllipse (x, y, 1.0f + 3.0f * draw01 (generator), 1.0f + 3.0f * draw01 (generator));
    }
    return image;
}

juce::Image flatGrey()
{
    auto image = blank();
    image.clear (image.getBounds(), juce::Colour (0xff808080));
    return image;
}

// Black and white vertical stripes, four pixels each.
juce::Image stripes()
{
    auto image = blank();
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    // The integer fillRect keeps the edges free of blended greys. White covers x 0 to 3, black 4
    // to 7, and so on for 20 pairs.
    for (int x = 0; x < FixturePictures::kWidth; x += 8)
        g.fillRect (x, 0, 4, FixturePictures::kHeight);
    return image;
}

// Every pixel's channels drawn independently.
juce::Image noise()
{
    auto image = blank();
    std::mt19937 generator (7u);
    for (int y = 0; y < FixturePictures::kHeight; ++y)
        for (int x = 0; x < FixturePictures::kWidth; ++x)
            image.setPixelAt (x, y,
                              juce::Colour ((juce::uint8) (generator() & 0xff), (juce::uint8) (generator() & 0xff),
                                            (juce::uint8) (generator() & 0xff)));
    return image;
}

// Under the sea: deep blue-green with pale shafts of light and a few round shapes.
juce::Image underwater()
{
    auto image = blank();
    juce::Graphics g (image);
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff2a8fa0), 0.0f, 0.0f, juce::Colour (0xff04223a), 0.0f, kH, false));
    g.fillAll();
    for (int i = 0; i < 5; ++i)
    {
        juce::Path shaft;
        // The shafts start at x 16, 44.8, 73.6, 102.4 and 131.2, and each narrows to a point 30
        // pixels further right at the bottom.
        const float x = kW * (0.1f + 0.18f * (float) i);
        shaft.addTriangle (x, 0.0f, x + 10.0f, 0.0f, x + 30.0f, kH);
        g.setColour (juce::Colour (0x30c8f0ff));
        g.fillPath (shaft);
    }
    std::mt19937 generator (99u);
    for (int i = 0; i < 14; ++i)
    {
        // Used as width and height, so this is a diameter of 2 to 7 pixels.
        const float r = 2.0f + 5.0f * draw01 (generator);
        g.setColour (juce::Colour (0x90e0ffff));
        g.drawEllipse (draw01 (generator) * kW, draw01 (generator) * kH, r, r, 1.0f);
    }
    return image;
}

// A city at night: dark sky, black blocks of buildings with rows of lit yellow and red windows.
juce::Image nightCity()
{
    auto image = blank();
    juce::Graphics g (image);
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff05040f), 0.0f, 0.0f, juce::Colour (0xff30143a), 0.0f, kH, false));
    g.fillAll();
    std::mt19937 generator (2026u);
    float x = 0.0f;
    while (x < kW)
    {
        // At least 12 pixels, so the loop always ends. The last building may run past the right
        // edge, where it is clipped.
        const float width = 12.0f + 18.0f * draw01 (generator);
        const float top = kH * (0.2f + 0.45f * draw01 (generator));
        g.setColour (juce::Colour (0xff0a0a10));
        g.fillRect (x, top, width - 1.0f, kH - top);
        // The bounds keep each 2-pixel window inside its block: wx stays below x + width - 3, so a
        // window ends before the block's right edge at x + width - 1.
        for (float wy = top + 3.0f; wy < kH - 3.0f; wy += 5.0f)
            for (float wx = x + 2.0f; wx < x + width - 3.0f; wx += 4.0f)
                if (draw01 (generator) < 0.45f)
                {
                    g.setColour (draw01 (generator) < 0.8f ? juce::Colour (0xffffd060) : juce::Colour (0xffff4030));
                    g.fillRect (wx, wy, 2.0f, 2.0f);
                }
        x += width;
    }
    return image;
}
} // namespace

const std::vector<FixturePictures::Fixture>& FixturePictures::all()
{
    // Built once, on the first call, and kept until the program exits, so callers may hold the
    // reference.
    static const std::vector<Fixture> fixtures {
        { "dark-interior", &darkInterior },
        { "bright-landscape", &brightLandscape },
        { "busy-texture", &busyTexture },
        { "flat-grey", &flatGrey },
        { "stripes", &stripes },
        { "noise", &noise },
        { "underwater", &underwater },
        { "night-city", &nightCity },
    };
    return fixtures;
}
