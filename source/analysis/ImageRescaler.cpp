/*
 * Redraws a picture at a fixed size through a scale transform, and reads such a copy into a square
 * grid of luminances row by row.
 */
#include "analysis/ImageRescaler.h"

#include "analysis/PixelReader.h"

juce::Image ImageRescaler::rescaled (const juce::Image& image, int width, int height)
{
    // A null picture, or one already at the target size, is returned as it is, sharing its pixels
    // with the caller.
    if (!image.isValid() || (image.getWidth() == width && image.getHeight() == height))
        return image;

    juce::Image canvas (image.getFormat() == juce::Image::RGB ? juce::Image::RGB : juce::Image::ARGB, width + 1,
                        height + 1, true);
    {
        // The inner scope ends the drawing context before the canvas is read.
        juce::Graphics g (canvas);
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        g.drawImageTransformed (image,
                                juce::AffineTransform::scale ((float) width / (float) image.getWidth(),
                                                              (float) height / (float) image.getHeight()),
                                false);
    }
    return canvas.getClippedImage ({ 0, 0, width, height });
}

bool ImageRescaler::luminanceGrid (const juce::Image& image, int size, std::vector<float>& grid,
                                   const std::function<bool()>& shouldExit)
{
    // Filled with zeros first, so a stop part way leaves the rows not yet reached at 0.
    grid.assign ((size_t) (size * size), 0.0f);
    const PixelReader reader (rescaled (image, size, size));
    for (int y = 0; y < size; ++y)
    {
        if (shouldExit())
            return false;

        for (int x = 0; x < size; ++x)
            grid[(size_t) (y * size + x)] = (float) PixelReader::luminance (reader.rgbAt (x, y));
    }
    return true;
}
