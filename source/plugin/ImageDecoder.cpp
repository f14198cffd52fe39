#include "plugin/ImageDecoder.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 65536
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wunused-function"
 #pragma GCC diagnostic ignored "-Wsign-compare"
 #pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
 #pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
 #pragma GCC diagnostic pop
#endif

#include <memory>

namespace
{
bool isBmp (const juce::uint8* bytes, size_t numBytes) { return numBytes >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

juce::Image decodeWithStb (const juce::uint8* bytes, int numBytes)
{
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*) (void*)> pixels (stbi_load_from_memory (bytes, numBytes, &width, &height, &channels, 4),
                                                       stbi_image_free);
    if (pixels == nullptr || width <= 0 || height <= 0)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, false);
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const auto* source = pixels.get() + (size_t) y * (size_t) width * 4;
        for (int x = 0; x < width; ++x, source += 4)
            bitmap.setPixelColour (x, y, juce::Colour (source[0], source[1], source[2], source[3]));
    }
    return image;
}
} // namespace

juce::Image ImageDecoder::decodeFromMemory (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || (juce::int64) numBytes > kMaxFileBytes)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);
    int width = 0, height = 0, channels = 0;
    const bool headerKnown = stbi_info_from_memory (bytes, (int) numBytes, &width, &height, &channels) != 0;

    // Pictures whose header we cannot read are refused: the decoders below would otherwise size
    // their memory from a header nobody checked.
    if (! headerKnown || width <= 0 || height <= 0 || (juce::int64) width * (juce::int64) height > kMaxPixels)
        return {};

    if (isBmp (bytes, numBytes))
        return decodeWithStb (bytes, (int) numBytes);

    return juce::ImageFileFormat::loadFrom (data, numBytes);
}

juce::Image ImageDecoder::decodeFile (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > kMaxFileBytes)
        return {};

    juce::MemoryBlock contents;
    if (! file.loadFileAsData (contents))
        return {};

    return decodeFromMemory (contents.getData(), contents.getSize());
}
