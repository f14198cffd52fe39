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

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace
{
bool isPng (const juce::uint8* bytes, size_t numBytes)
{
    return numBytes >= 8 && std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
}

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

    // Only PNG goes through the framework (libpng). Its JPEG reader lets libjpeg carry on after a
    // fatal error, which crashes on corrupt files, and its GIF reader sizes the image from the
    // frame instead of the screen checked above and reads outside its tables on ordinary files.
    if (isPng (bytes, numBytes))
        return juce::ImageFileFormat::loadFrom (data, numBytes);

    return decodeWithStb (bytes, (int) numBytes);
}

juce::Image ImageDecoder::decodeStream (juce::InputStream& stream)
{
    const auto announced = stream.getTotalLength() - stream.getPosition();
    if (announced <= 0 || announced > kMaxFileBytes)
        return {};

    juce::MemoryBlock contents ((size_t) announced);
    auto* destination = static_cast<char*> (contents.getData());
    juce::int64 numRead = 0;
    while (numRead < announced)
    {
        const int chunk = stream.read (destination + numRead, (int) juce::jmin ((juce::int64) (1 << 24), announced - numRead));
        if (chunk <= 0)
            return {};
        numRead += chunk;
    }

    return decodeFromMemory (contents.getData(), contents.getSize());
}

juce::Image ImageDecoder::decodeFile (const juce::File& file)
{
    // Only regular files: a device never ends and a pipe blocks the caller until someone writes.
    std::error_code error;
    const auto status = std::filesystem::status (file.getFullPathName().toStdString(), error);
    if (error || ! std::filesystem::is_regular_file (status))
        return {};

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return {};

    return decodeStream (stream);
}
