#include "analysis/ImageRescaler.h"

juce::Image ImageRescaler::rescaled (const juce::Image& image, int width, int height)
{
    if (! image.isValid() || (image.getWidth() == width && image.getHeight() == height))
        return image;

    juce::Image canvas (image.getFormat() == juce::Image::RGB ? juce::Image::RGB : juce::Image::ARGB, width + 1,
                        height + 1, true);
    {
        juce::Graphics g (canvas);
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        g.drawImageTransformed (image,
                                juce::AffineTransform::scale ((float) width / (float) image.getWidth(),
                                                              (float) height / (float) image.getHeight()),
                                false);
    }
    return canvas.getClippedImage ({ 0, 0, width, height });
}
