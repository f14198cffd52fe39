#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

// Read-only access to a picture as unpremultiplied 8-bit R, G, B, the one way every analysis stage
// looks at pixels. Pictures in a format other than ARGB or RGB are converted to ARGB first.
// Any thread; the reader keeps its own reference to the picture's pixels while it lives.
class PixelReader
{
public:
    struct Rgb
    {
        uint8_t r = 0, g = 0, b = 0;
    };

    explicit PixelReader (const juce::Image& picture);

    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }

    // x in 0..width-1, y in 0..height-1 (unchecked: callers iterate within the bounds).
    Rgb rgbAt (int x, int y) const noexcept
    {
        const auto* pixel = data.getLinePointer (y) + x * data.pixelStride;

        if (!hasAlpha)
        {
            const auto& p = *reinterpret_cast<const juce::PixelRGB*> (pixel);
            return { p.getRed(), p.getGreen(), p.getBlue() };
        }

        return unpremultiply (*reinterpret_cast<const juce::PixelARGB*> (pixel));
    }

    // Calls visit (Rgb) for the pixels of row y from left to right.
    template <typename Visitor> void visitRow (int y, Visitor&& visit) const
    {
        const auto* pixel = data.getLinePointer (y);
        const int stride = data.pixelStride;

        if (!hasAlpha)
        {
            for (int x = 0; x < width; ++x, pixel += stride)
            {
                const auto& p = *reinterpret_cast<const juce::PixelRGB*> (pixel);
                visit (Rgb { p.getRed(), p.getGreen(), p.getBlue() });
            }
            return;
        }

        for (int x = 0; x < width; ++x, pixel += stride)
            visit (unpremultiply (*reinterpret_cast<const juce::PixelARGB*> (pixel)));
    }

    // Stored channels are premultiplied by alpha; opaque pixels are used as stored, transparent ones
    // read as black, the rest are divided back by alpha in integers (and capped at 255).
    static Rgb unpremultiply (const juce::PixelARGB& p) noexcept
    {
        const uint32_t alpha = p.getAlpha();

        if (alpha == 255)
            return { p.getRed(), p.getGreen(), p.getBlue() };

        if (alpha == 0)
            return {};

        const auto channel = [alpha] (uint32_t c) { return (uint8_t) juce::jmin (255u, c * 255u / alpha); };
        return { channel (p.getRed()), channel (p.getGreen()), channel (p.getBlue()) };
    }

    // Rec. 709 weighting of channels already scaled to 0..1.
    static double luminance (double r, double g, double b) noexcept { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

    // Luminance of 8-bit channels, each divided by 255 first.
    static double luminance (Rgb c) noexcept { return luminance (c.r / 255.0, c.g / 255.0, c.b / 255.0); }

private:
    juce::Image image;
    juce::Image::BitmapData data;
    int width = 0, height = 0;
    bool hasAlpha = true;

    JUCE_DECLARE_NON_COPYABLE (PixelReader)
};
