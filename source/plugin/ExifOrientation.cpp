#include "plugin/ExifOrientation.h"

#include <cstring>

namespace
{
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::size_t kEntryBytes = 12;
// What an APP1 segment holding Exif starts with.
constexpr std::uint8_t kExifHeader[] = { 'E', 'x', 'i', 'f', 0, 0 };

struct TiffReader
{
    const std::uint8_t* data;
    std::size_t size;
    bool bigEndian;

    bool has (std::size_t offset, std::size_t count) const noexcept { return offset <= size && count <= size - offset; }

    // Callers check has (offset, 2) or has (offset, 4) first.
    std::uint32_t u16 (std::size_t offset) const noexcept
    {
        const std::uint32_t a = data[offset], b = data[offset + 1];
        return bigEndian ? (a << 8) | b : (b << 8) | a;
    }

    std::uint32_t u32 (std::size_t offset) const noexcept
    {
        return bigEndian ? (u16 (offset) << 16) | u16 (offset + 2) : (u16 (offset + 2) << 16) | u16 (offset);
    }
};

// Pixel (x, r) of the block goes to out + x * xStep + r * rStep. Pixels of a fixed size copy as
// single moves; the compiler sees the size.
template <size_t pixelBytes>
void copyBlock (juce::uint8* out, std::ptrdiff_t xStep, std::ptrdiff_t rStep, const juce::uint8* rows, size_t rowBytes,
                int width, int count, size_t runtimePixelBytes) noexcept
{
    const size_t size = pixelBytes != 0 ? pixelBytes : runtimePixelBytes;
    const auto copy = [&] (int x, int r)
    { std::memcpy (out + x * xStep + r * rStep, rows + (size_t) r * rowBytes + (size_t) x * size, size); };

    // Walk whichever way the writes are adjacent: along the rows for the mirrors, down the block
    // for the quarter turns.
    if (xStep == (std::ptrdiff_t) size || -xStep == (std::ptrdiff_t) size)
    {
        for (int r = 0; r < count; ++r)
            for (int x = 0; x < width; ++x)
                copy (x, r);
    }
    else
    {
        for (int x = 0; x < width; ++x)
            for (int r = 0; r < count; ++r)
                copy (x, r);
    }
}
} // namespace

int ExifOrientation::fromTiff (const std::uint8_t* data, std::size_t size) noexcept
{
    if (data == nullptr || size < 8)
        return kNormal;

    TiffReader tiff { data, size, false };
    if (data[0] == 'M' && data[1] == 'M')
        tiff.bigEndian = true;
    else if (!(data[0] == 'I' && data[1] == 'I'))
        return kNormal;

    if (tiff.u16 (2) != 42)
        return kNormal;

    const std::size_t directory = tiff.u32 (4);
    if (!tiff.has (directory, 2))
        return kNormal;

    // The whole table must lie inside the block: a count that runs past it marks a damaged block,
    // whose other entries are not trusted either.
    const std::size_t numEntries = tiff.u16 (directory);
    if (!tiff.has (directory + 2, numEntries * kEntryBytes))
        return kNormal;

    for (std::size_t i = 0; i < numEntries; ++i)
    {
        const std::size_t entry = directory + 2 + i * kEntryBytes;
        if (tiff.u16 (entry) != kOrientationTag)
            continue;

        // One SHORT, stored in the first half of the value field.
        if (tiff.u16 (entry + 2) != kTypeShort || tiff.u32 (entry + 4) != 1)
            return kNormal;
        const auto value = (int) tiff.u16 (entry + 8);
        return value >= 1 && value <= 8 ? value : kNormal;
    }
    return kNormal;
}

int ExifOrientation::fromJpegApp1 (const std::uint8_t* data, std::size_t size) noexcept
{
    if (data == nullptr || size < sizeof (kExifHeader) || std::memcmp (data, kExifHeader, sizeof (kExifHeader)) != 0)
        return kNormal;
    return fromTiff (data + sizeof (kExifHeader), size - sizeof (kExifHeader));
}

int ExifOrientation::fromJpeg (const std::uint8_t* data, std::size_t size) noexcept
{
    if (data == nullptr || size < 4 || data[0] != 0xff || data[1] != 0xd8)
        return kNormal;

    // Each step moves on by at least one byte, so the walk ends.
    std::size_t position = 2;
    while (position + 2 <= size)
    {
        if (data[position] != 0xff)
            return kNormal;
        const std::uint8_t marker = data[position + 1];
        if (marker == 0xff) // fill byte before a marker
        {
            ++position;
            continue;
        }
        position += 2;

        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) // no length field
            continue;
        if (marker == 0xd9 || marker == 0xda) // end of picture, start of scan: no Exif after this
            return kNormal;

        if (position + 2 > size)
            return kNormal;
        const std::size_t length = ((std::size_t) data[position] << 8) | data[position + 1];
        if (length < 2 || length > size - position)
            return kNormal;

        if (marker == 0xe1)
        {
            const auto* payload = data + position + 2;
            const std::size_t payloadSize = length - 2;
            // Other APP1 segments (XMP) may come first; the first Exif one is the picture's.
            if (payloadSize >= sizeof (kExifHeader) && std::memcmp (payload, kExifHeader, sizeof (kExifHeader)) == 0)
                return fromJpegApp1 (payload, payloadSize);
        }
        position += length;
    }
    return kNormal;
}

juce::Point<int> ExifOrientation::uprightSize (int orientation, int width, int height) noexcept
{
    return orientation >= 5 && orientation <= 8 ? juce::Point<int> { height, width }
                                                : juce::Point<int> { width, height };
}

juce::Point<int> ExifOrientation::uprightPosition (int orientation, int width, int height, int x, int y) noexcept
{
    // Exif's definitions of the eight cases: for example 6, the 0th row is the visual right-hand
    // side and the 0th column the visual top.
    switch (orientation)
    {
        case 2:
            return { width - 1 - x, y };
        case 3:
            return { width - 1 - x, height - 1 - y };
        case 4:
            return { x, height - 1 - y };
        case 5:
            return { y, x };
        case 6:
            return { height - 1 - y, x };
        case 7:
            return { height - 1 - y, width - 1 - x };
        case 8:
            return { y, width - 1 - x };
        default:
            return { x, y };
    }
}

void ExifOrientation::placeRows (const juce::Image::BitmapData& upright, int orientation, int width, int height, int y,
                                 int count, const juce::uint8* rows, size_t rowBytes) noexcept
{
    if (width <= 0 || count <= 0)
        return;

    const auto pixelBytes = (size_t) upright.pixelStride;
    if (orientation < 2 || orientation > 8)
    {
        for (int r = 0; r < count; ++r)
            std::memcpy (upright.getLinePointer (y + r), rows + (size_t) r * rowBytes, pixelBytes * (size_t) width);
        return;
    }

    // Every orientation maps the stored grid onto the upright one linearly, so steps along x and
    // along y from the block's first pixel find every other.
    const auto first = uprightPosition (orientation, width, height, 0, y);
    const auto alongX = uprightPosition (orientation, width, height, 1, y) - first;
    const auto alongY = uprightPosition (orientation, width, height, 0, y + 1) - first;
    const auto bytes = [&upright] (juce::Point<int> d)
    { return (std::ptrdiff_t) d.x * upright.pixelStride + (std::ptrdiff_t) d.y * upright.lineStride; };
    auto* out = upright.getPixelPointer (first.x, first.y);

    switch (pixelBytes)
    {
        case 4:
            copyBlock<4> (out, bytes (alongX), bytes (alongY), rows, rowBytes, width, count, 4);
            break;
        case 3:
            copyBlock<3> (out, bytes (alongX), bytes (alongY), rows, rowBytes, width, count, 3);
            break;
        case 1:
            copyBlock<1> (out, bytes (alongX), bytes (alongY), rows, rowBytes, width, count, 1);
            break;
        default:
            copyBlock<0> (out, bytes (alongX), bytes (alongY), rows, rowBytes, width, count, pixelBytes);
            break;
    }
}

juce::Image ExifOrientation::apply (const juce::Image& image, int orientation)
{
    if (!image.isValid() || orientation <= 1 || orientation > 8)
        return image;

    const int width = image.getWidth(), height = image.getHeight();
    const auto size = uprightSize (orientation, width, height);
    juce::Image upright (image.getFormat(), size.x, size.y, false);

    const juce::Image::BitmapData source (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData destination (upright, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; y += kRowsPerBlock)
        placeRows (destination, orientation, width, height, y, juce::jmin (kRowsPerBlock, height - y),
                   source.getLinePointer (y), (size_t) source.lineStride);
    return upright;
}
