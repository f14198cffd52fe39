#include "analysis/PixelReader.h"

namespace
{
juce::Image inReadableFormat (const juce::Image& picture)
{
    // A null picture has nothing to read, but the bitmap view needs pixels behind it.
    if (!picture.isValid())
        return juce::Image (juce::Image::ARGB, 1, 1, true);

    if (picture.getFormat() == juce::Image::ARGB || picture.getFormat() == juce::Image::RGB)
        return picture;

    return picture.convertedToFormat (juce::Image::ARGB);
}
} // namespace

PixelReader::PixelReader (const juce::Image& picture)
    : image (inReadableFormat (picture)), data (image, juce::Image::BitmapData::readOnly),
      width (picture.isValid() ? image.getWidth() : 0), height (picture.isValid() ? image.getHeight() : 0),
      hasAlpha (image.getFormat() == juce::Image::ARGB)
{
}
