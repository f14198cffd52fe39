#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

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

    enum class Format
    {
        png,
        jpeg,
        gif,
        bmp
    };

    // What a file's first bytes say it is: the format and the size its header announces (as
    // stored, before any Exif turn).
    struct Header
    {
        Format format;
        int width;
        int height;
    };

    // Any thread. Reads only the header (for JPEG, the segments up to the frame header) of a
    // regular file. Nothing when it is not a picture we read, announces no pixels or more than
    // kMaxPixels or a side longer than kMaxSide, or is far longer than any picture of that size can
    // be. tooLarge, when given, tells whether it was refused for the size its header announced.
    static std::optional<Header> probeFile (const juce::File& file, bool* tooLarge = nullptr);
    // Any thread. The same for bytes in memory (numBytes is the whole file's length).
    static std::optional<Header> probeMemory (const void* data, size_t numBytes, bool* tooLarge = nullptr);

    // Any thread. A null image when the data is not a picture we read, or is too large. With a
    // maxSize (either side above 0) the picture comes out fitted within it, aspect kept; JPEGs are
    // then decoded at a reduced scale by libjpeg itself, so no full-size copy is made.
    static juce::Image decodeFromMemory (const void* data, size_t numBytes, juce::Point<int> maxSize = {});
    // Any thread. Probes the header first, then reads a regular file whole and decodes it as above.
    // A missing file, a directory, a device, a pipe or a file the probe refuses gives a null image
    // without the file being read. tooLarge, when given, tells whether a null image came from a
    // picture whose header announced more than the limits allow, which the editor says
    // (tooLargeMessage).
    static juce::Image decodeFile (const juce::File& file, juce::Point<int> maxSize = {}, bool* tooLarge = nullptr);
    static juce::String tooLargeMessage();
    // Any thread. The picture fitted within maxSize (aspect kept, never enlarged), each pixel the
    // average of the pixels it covers; the picture itself when it already fits.
    // Decoding and fitting on a juce::Thread that has been asked to exit stop early and give a null
    // image (or, for BMP, an incomplete one), so a picture loader can be stopped mid-picture.
    static juce::Image fitWithin (const juce::Image& image, juce::Point<int> maxSize);
    // The size image fitted within maxSize would have.
    static juce::Point<int> fittedSize (int width, int height, juce::Point<int> maxSize);
    // Any thread. Reads the stream's announced length and decodes it; a stream that delivers less
    // than it announced (a file cut short or removed while it was read) gives a null image.
    static juce::Image decodeStream (juce::InputStream& stream);
};
