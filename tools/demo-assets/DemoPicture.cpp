/*
 * Paints a synthetic landscape in code, back to front: sky, sun, mountains, lake, blocks,
 * checkerboard, speckles and stars. Each layer covers what lies below it, so the order of the
 * steps is part of the picture. The random details come from one generator with a fixed seed,
 * which the speckles use first and the stars continue, so every run places them alike.
 */
#include "DemoPicture.h"

#include <cmath>
#include <random>

namespace
{
// Scales a 32-bit draw by 2^-32. The top values round up to 2^32 as floats, so the result can be
// exactly 1. The standard fixes this generator's sequence, but not how its distribution classes
// use it.
float draw01 (std::mt19937& generator) { return (float) generator() * (1.0f / 4294967296.0f); }
} // namespace

juce::Image DemoPicture::draw()
{
    juce::Image image (juce::Image::RGB, kWidth, kHeight, true);
    juce::Graphics g (image);
    const auto w = (float) kWidth;
    const auto h = (float) kHeight;

    // Dusk sky: deep blue at the top left into magenta and orange at the horizon.
    juce::ColourGradient sky (juce::Colour (0xff10206b), 0.0f, 0.0f, juce::Colour (0xffe0457b), w * 0.6f, h * 0.7f,
                              false);
    // Orange sits three quarters along the diagonal; the pink end colour follows and fills
    // everything past the end point.
    sky.addColour (0.75, juce::Colour (0xfff08a3c));
    g.setGradientFill (sky);
    g.fillAll();

    // A low sun with a soft halo.
    const juce::Point<float> sun (w * 0.72f, h * 0.42f);
    // The gradient's radius, 120, equals the ellipse's, so the halo reaches zero alpha right at
    // its rim and shows no edge.
    juce::ColourGradient halo (juce::Colour (0xccfff3b0), sun.x, sun.y, juce::Colour (0x00ff9040), sun.x + 120.0f,
                               sun.y, true);
    g.setGradientFill (halo);
    g.fillEllipse (sun.x - 120.0f, sun.y - 120.0f, 240.0f, 240.0f);
    g.setColour (juce::Colour (0xfffff6d0));
    g.fillEllipse (sun.x - 34.0f, sun.y - 34.0f, 68.0f, 68.0f);

    // Concentric rings around the sun: thin bright edges at many angles.
    g.setColour (juce::Colour (0x66ffffff));
    for (int ring = 0; ring < 5; ++ring)
    {
        // Radii run from 48 to 104, outside the sun's disc of 34 and inside the halo.
        const float radius = 48.0f + 14.0f * (float) ring;
        g.drawEllipse (sun.x - radius, sun.y - radius, radius * 2.0f, radius * 2.0f, 1.5f);
    }

    // Two ranges of mountains: hard diagonal edges against the sky.
    juce::Path farRange;
    farRange.startNewSubPath (0.0f, h * 0.62f);
    // Heights as fractions of the picture, at x = w/9, 2w/9 and so on; the ninth lands on the
    // right edge.
    const float farPeaks[] = { 0.55f, 0.40f, 0.52f, 0.33f, 0.47f, 0.38f, 0.58f, 0.45f, 0.60f };
    for (int i = 0; i < 9; ++i)
        farRange.lineTo (w * (float) (i + 1) / 9.0f, h * farPeaks[i]);
    farRange.lineTo (w, h);
    farRange.lineTo (0.0f, h);
    farRange.closeSubPath();
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff5a3a8c), 0.0f, h * 0.35f, juce::Colour (0xff241848), 0.0f, h, false));
    g.fillPath (farRange);

    juce::Path nearRange;
    nearRange.startNewSubPath (0.0f, h * 0.70f);
    nearRange.lineTo (w * 0.18f, h * 0.56f);
    nearRange.lineTo (w * 0.30f, h * 0.66f);
    nearRange.lineTo (w * 0.46f, h * 0.50f);
    nearRange.lineTo (w * 0.63f, h * 0.68f);
    nearRange.lineTo (w * 0.80f, h * 0.58f);
    nearRange.lineTo (w, h * 0.72f);
    nearRange.lineTo (w, h);
    nearRange.lineTo (0.0f, h);
    nearRange.closeSubPath();
    g.setColour (juce::Colour (0xff0f3d3a));
    g.fillPath (nearRange);

    // A lake with horizontal stripes of reflected light.
    const float lakeTop = h * 0.80f;
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff1b5f86), 0.0f, lakeTop, juce::Colour (0xff0a1f33), 0.0f, h, false));
    g.fillRect (0.0f, lakeTop, w, h - lakeTop);
    for (int stripe = 0; stripe < 9; ++stripe)
    {
        const float y = lakeTop + 4.0f + 7.0f * (float) stripe;
        // Going down, stripes narrow from 140 to 44 pixels wide and fade from alpha 0.8 to 0.24. A
        // twelfth stripe would have a negative alpha.
        const float half = 70.0f - 6.0f * (float) stripe;
        g.setColour (juce::Colour (0xfff7c978).withAlpha (0.8f - 0.07f * (float) stripe));
        g.fillRect (sun.x - half, y, half * 2.0f, 2.0f);
    }

    // Sharp-edged coloured blocks at the left: a strong vertical structure.
    const juce::uint32 blockColours[] = { 0xffe63946, 0xfff1c453, 0xff2a9d8f, 0xff8ac926, 0xff1982c4 };
    for (int i = 0; i < 5; ++i)
    {
        const float x = 18.0f + 20.0f * (float) i;
        // The tops step down by 0, 14, 28, 0 and 14 pixels, while all the blocks end at 0.78 h,
        // just above the lake.
        const float top = h * 0.30f + 14.0f * (float) (i % 3);
        g.setColour (juce::Colour (blockColours[i]));
        g.fillRect (x, top, 14.0f, h * 0.78f - top);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawRect (x, top, 14.0f, h * 0.78f - top, 1.0f);
    }

    // A checkerboard tile: fine, regular high-frequency detail.
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
        {
            g.setColour ((row + column) % 2 == 0 ? juce::Colour (0xfffafafa) : juce::Colour (0xff202020));
            g.fillRect (140.0f + 5.0f * (float) column, 24.0f + 5.0f * (float) row, 5.0f, 5.0f);
        }

    // Seeded speckles on the near slopes: an irregular texture.
    std::mt19937 generator (20240611u);
    // Each speckle takes five draws, so changing the count or adding a draw also moves every star.
    for (int i = 0; i < 900; ++i)
    {
        const float x = draw01 (generator) * w;
        // Keeps the top of each speckle between 0.62 h and the lake's edge at 0.80 h.
        const float y = h * 0.62f + draw01 (generator) * h * 0.18f;
        const float size = 1.0f + 2.5f * draw01 (generator);
        const float hue = 0.25f + 0.25f * draw01 (generator);
        g.setColour (juce::Colour::fromHSV (hue, 0.7f, 0.35f + 0.5f * draw01 (generator), 0.85f));
        g.fillEllipse (x, y, size, size);
    }

    // Stars in the upper sky.
    for (int i = 0; i < 60; ++i)
    {
        const float x = draw01 (generator) * w;
        const float y = draw01 (generator) * h * 0.3f;
        g.setColour (juce::Colours::white.withAlpha (0.5f + 0.5f * draw01 (generator)));
        g.fillRect (x, y, 1.5f, 1.5f);
    }

    return image;
}
