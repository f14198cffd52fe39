#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <random>

// Small pictures made in code for the analysis tests.
namespace TestPictures
{
// An ARGB picture whose pixel (x, y) is colourAt (x, y).
inline juce::Image make (int width, int height, const std::function<juce::Colour (int x, int y)>& colourAt)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data.setPixelColour (x, y, colourAt (x, y));
    return image;
}

inline juce::Image uniform (int width, int height, juce::Colour colour)
{
    return make (width, height, [colour] (int, int) { return colour; });
}

inline juce::Colour grey (uint8_t level) { return juce::Colour (level, level, level); }

// Rows alternate between black and white every `period / 2` rows: edges run horizontally.
inline juce::Image horizontalStripes (int width, int height, int period)
{
    return make (width, height, [period] (int, int y) { return (y % period) < period / 2 ? grey (255) : grey (0); });
}

// Columns alternate between black and white every `period / 2` columns: edges run vertically.
inline juce::Image verticalStripes (int width, int height, int period)
{
    return make (width, height, [period] (int x, int) { return (x % period) < period / 2 ? grey (255) : grey (0); });
}

inline juce::Image checkerboard (int width, int height)
{
    return make (width, height, [] (int x, int y) { return ((x + y) & 1) != 0 ? grey (255) : grey (0); });
}

// Independent random colour (or grey) per pixel, from a fixed seed.
inline juce::Image noise (int width, int height, uint32_t seed, bool colour)
{
    std::mt19937 generator (seed);
    return make (width, height,
                 [&] (int, int)
                 {
                     const auto r = (uint8_t) (generator() >> 24);
                     if (!colour)
                         return grey (r);
                     return juce::Colour (r, (uint8_t) (generator() >> 24), (uint8_t) (generator() >> 24));
                 });
}

// A smooth, colourful picture with a partly transparent corner.
inline juce::Image gradient (int width, int height)
{
    return make (width, height,
                 [width, height] (int x, int y)
                 {
                     const auto fx = (float) x / (float) juce::jmax (1, width - 1);
                     const auto fy = (float) y / (float) juce::jmax (1, height - 1);
                     const auto alpha = (x < width / 4 && y < height / 4) ? (uint8_t) 96 : (uint8_t) 255;
                     return juce::Colour ((uint8_t) (255 * fx), (uint8_t) (255 * fy), (uint8_t) (255 * (1 - fx)),
                                          alpha);
                 });
}

inline juce::Image transparent (int width, int height) { return uniform (width, height, juce::Colour (0x00ff8040)); }
} // namespace TestPictures
