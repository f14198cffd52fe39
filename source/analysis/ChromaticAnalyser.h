#pragma once

#include "analysis/AnalysisStage.h"
#include "analysis/ImageAnalysisResult.h"
#include "analysis/PixelReader.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

namespace ChromaticDetail
{
// The level of each grey, by the same double-precision formula as PixelReader::luminance.
constexpr std::array<uint8_t, 256> makeGreyLevels()
{
    std::array<uint8_t, 256> levels {};
    for (int c = 0; c < 256; ++c)
    {
        const double v = c / 255.0;
        levels[(size_t) c] = (uint8_t) (int) (255.0 * (0.2126 * v + 0.7152 * v + 0.0722 * v));
    }
    return levels;
}
} // namespace ChromaticDetail

class ChromaticAnalyser
{
    static constexpr std::array<uint8_t, 256> kGreyLevels = ChromaticDetail::makeGreyLevels();

public:
    // Any thread. Writes this mode's fields and impulse response into result; returns false when
    // shouldExit asked it to stop (result is then partial and must not be delivered).
    static bool analyse (const juce::Image& image, ImageAnalysisResult& result, const AnalysisExitCheck& shouldExit);

    // The histogram level of a pixel: trunc (255 x (0.2126 R + 0.7152 G + 0.0722 B)) with R, G, B the
    // channels / 255 in doubles, clamped to 0..255.
    // That is S / 10000 for the integer S = 2126 r + 7152 g + 722 b, up to an error below 1e-12 in the
    // doubles; unless S is a multiple of 10000 its fraction is at least 1e-4 from a whole number, so
    // integer division gives the same level. Multiples of 10000 (every grey, among others) take the
    // double-precision route (greys through a table made with the same formula), so the level is the
    // same bit for bit at a fraction of the cost.
    static int luminanceLevel (PixelReader::Rgb c) noexcept
    {
        const uint32_t weighted = 2126u * c.r + 7152u * c.g + 722u * c.b;
        const uint32_t quotient = weighted / 10000u;
        if (quotient * 10000u != weighted)
            return (int) quotient;

        if (c.r == c.g && c.g == c.b)
            return kGreyLevels[c.r];

        return juce::jlimit (0, 255, (int) (255.0 * PixelReader::luminance (c)));
    }
};
