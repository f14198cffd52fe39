// Decodes arbitrary bytes as a picture (PNG and JPEG through libpng and libjpeg, GIF through our own
// reader, BMP through stb) and reads
// every pixel of what comes out.

#include "plugin/ImageDecoder.h"
#include "plugin/VersionChecker.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr juce::int64 kMaxPixelsToRead = 1 << 20;

[[noreturn]] void fail (const char* what, int width, int height)
{
    std::fprintf (stderr, "fuzz_picture: %s (%d x %d)\n", what, width, height);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    VersionChecker::disableChecks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto image = ImageDecoder::decodeFromMemory (data, size);
    if (!image.isValid())
        return 0;

    const int width = image.getWidth();
    const int height = image.getHeight();
    if (width <= 0 || height <= 0)
        fail ("valid image without pixels", width, height);
    if ((juce::int64) width * height > ImageDecoder::kMaxPixels || width > ImageDecoder::kMaxSide ||
        height > ImageDecoder::kMaxSide)
        fail ("image above the pixel or side limit", width, height);

    if ((juce::int64) width * height > kMaxPixelsToRead)
        return 0;

    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    juce::uint32 sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            sum += bitmap.getPixelColour (x, y).getARGB();

    // Keeps the reads from being optimised away.
    volatile juce::uint32 sink = sum;
    (void) sink;
    return 0;
}
