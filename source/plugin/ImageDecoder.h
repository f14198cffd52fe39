#pragma once

#include <juce_graphics/juce_graphics.h>

// Decodes picture files by their content (PNG, JPEG, GIF, BMP) and refuses pictures whose header
// announces more pixels than kMaxPixels, or a side longer than kMaxSide, before any pixel memory
// is allocated. JPEG and PNG pictures come out turned as their Exif orientation says; CMYK and
// YCCK JPEGs come out as RGB; BMPs may store their rows bottom-up or top-down.
class ImageDecoder
{
public:
    static constexpr juce::int64 kMaxPixels = 100 * 1000 * 1000;
    // The framework's software renderer, which scales every picture for the analysis and the
    // display, holds source coordinates as 24.8 fixed point in an int, and overflows near 2^23
    // pixels on a side (sooner when it reads past the picture's edge, as the analysis grid's
    // one-pixel margin makes it). Half of that leaves room for both.
    static constexpr int kMaxSide = 1 << 22;
    static constexpr juce::int64 kMaxFileBytes = 512 * 1024 * 1024;

    // Any thread. A null image when the data is not a picture we read, or is too large.
    static juce::Image decodeFromMemory (const void* data, size_t numBytes);
    // Any thread. Reads a regular file whole, then decodes it as above. A missing file, a
    // directory, a device or a pipe gives a null image.
    static juce::Image decodeFile (const juce::File& file);
    // Any thread. As above; tooLarge tells whether a null image came from a picture whose header
    // announced more than the limits allow, which the editor says (tooLargeMessage).
    static juce::Image decodeFile (const juce::File& file, bool& tooLarge);
    static juce::String tooLargeMessage();
    // Any thread. Reads the stream's announced length and decodes it; a stream that delivers less
    // than it announced (a file cut short or removed while it was read) gives a null image.
    static juce::Image decodeStream (juce::InputStream& stream);
};
