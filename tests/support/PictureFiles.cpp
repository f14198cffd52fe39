/*
 * Builds picture files as byte vectors, so that a test needs no files on disk. BMP, GIF, PNG
 * chunks and Exif data are written field by field through the small byte-order helpers. Ordinary
 * PNG and JPEG pictures go through JUCE's writers, and four-channel JPEGs go through libjpeg
 * directly. The damaging and inserting functions take finished bytes by value, change their own
 * copy and return it, so calls can be chained, for example an Exif block into a segment into an
 * encoded JPEG.
 */
#include "PictureFiles.h"

#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>
#include <map>

namespace PictureFiles
{
namespace
{
// Lowest byte first, so 0x0112 in two bytes gives 12 01. Bytes above numBytes are dropped without
// notice, and numBytes is at most 4, as a shift of 32 would be undefined.
void putLittleEndian (Bytes& out, juce::uint32 value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        out.push_back ((juce::uint8) (value >> (8 * i)));
}

void putBigEndian (Bytes& out, juce::uint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((juce::uint8) (value >> shift));
}

// An empty result means that the writer refused the image. Otherwise the bytes are copied out
// before the stream that owns them goes away.
Bytes encode (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    if (!format.writeImageToStream (image, out))
        return {};
    const auto* data = static_cast<const juce::uint8*> (out.getData());
    return { data, data + out.getDataSize() };
}

// The length counts the data alone, while the checksum covers type and data, so those two are
// joined first. Exactly four characters are read from type.
void putPngChunk (Bytes& out, const char* type, const Bytes& data)
{
    putBigEndian (out, (juce::uint32) data.size());
    Bytes typeAndData (type, type + 4);
    typeAndData.insert (typeAndData.end(), data.begin(), data.end());
    out.insert (out.end(), typeAndData.begin(), typeAndData.end());
    putBigEndian (out, (juce::uint32) crc32 (0, typeAndData.data(), (uInt) typeAndData.size()));
}
} // namespace

juce::Image makeGradient (int width, int height, juce::uint8 alpha)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    // Red runs from 0 to 255 across and green from 0 to 255 down; the divisor of at least 1 keeps
    // a picture one pixel wide or high from dividing by zero. Blue wraps: x + y = 7 gives 280,
    // stored as 24.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y,
                              juce::Colour ((juce::uint8) (x * 255 / juce::jmax (1, width - 1)),
                                            (juce::uint8) (y * 255 / juce::jmax (1, height - 1)),
                                            (juce::uint8) ((x + y) * 40), alpha));
    return image;
}

Bytes encodePng (const juce::Image& image)
{
    juce::PNGImageFormat format;
    return encode (format, image);
}

Bytes encodeJpeg (const juce::Image& image)
{
    juce::JPEGImageFormat format;
    format.setQuality (0.9f);
    return encode (format, image);
}

namespace
{
Bytes makeBmpRows (int width, int height, int pixelWidth, int pixelHeight, bool topDown)
{
    pixelWidth = pixelWidth < 0 ? width : pixelWidth;
    pixelHeight = pixelHeight < 0 ? height : pixelHeight;
    // BMP rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes, and (9 + 3) & ~3 makes
    // 12.
    const int rowBytes = (pixelWidth * 3 + 3) & ~3;
    const int pixelBytes = rowBytes * pixelHeight;

    Bytes out { 'B', 'M' };
    // The pixels start at byte 54, after a 14-byte file header and a 40-byte info header. The
    // sizes written in bytes follow the pixels carried, while width and height below are the
    // announced ones.
    putLittleEndian (out, (juce::uint32) (54 + pixelBytes), 4);
    putLittleEndian (out, 0, 4);
    putLittleEndian (out, 54, 4);
    putLittleEndian (out, 40, 4);
    putLittleEndian (out, (juce::uint32) width, 4);
    // A negative height marks top-down rows. The cast keeps its two's complement, so -2 is written
    // as fe ff ff ff.
    putLittleEndian (out, (juce::uint32) (topDown ? -height : height), 4);
    putLittleEndian (out, 1, 2);
    putLittleEndian (out, 24, 2);
    putLittleEndian (out, 0, 4);
    putLittleEndian (out, (juce::uint32) pixelBytes, 4);
    putLittleEndian (out, 2835, 4);
    putLittleEndian (out, 2835, 4);
    putLittleEndian (out, 0, 4);
    putLittleEndian (out, 0, 4);
    // Row y is the y-th from the bottom in both orders.
    for (int i = 0; i < pixelHeight; ++i)
    {
        // With 2 rows stored top-down, i = 0 gives y = 1, the top row, so both orders show the
        // same picture.
        const int y = topDown ? pixelHeight - 1 - i : i;
        for (int x = 0; x < pixelWidth; ++x)
        {
            out.push_back ((juce::uint8) (40 * x));       // blue
            out.push_back ((juce::uint8) (60 * y));       // green
            out.push_back ((juce::uint8) (200 - 30 * x)); // red
        }
        for (int pad = pixelWidth * 3; pad < rowBytes; ++pad)
            out.push_back (0);
    }
    return out;
}
} // namespace

Bytes makeBmp (int width, int height, int pixelWidth, int pixelHeight)
{
    return makeBmpRows (width, height, pixelWidth, pixelHeight, false);
}

Bytes makeTopDownBmp (int width, int height) { return makeBmpRows (width, height, -1, -1, true); }

Bytes makeGif (int screenWidth, int screenHeight, int frameWidth, int frameHeight)
{
    Bytes out { 'G', 'I', 'F', '8', '9', 'a' };
    putLittleEndian (out, (juce::uint32) screenWidth, 2);
    putLittleEndian (out, (juce::uint32) screenHeight, 2);
    out.insert (out.end(), { 0x81, 0x00, 0x00 }); // a global table of 4 colours
    out.insert (out.end(), { 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff });
    out.insert (out.end(), { 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x03, 0x00 }); // colour 3 transparent
    out.push_back (0x2c);
    putLittleEndian (out, 0, 4);
    putLittleEndian (out, (juce::uint32) frameWidth, 2);
    putLittleEndian (out, (juce::uint32) frameHeight, 2);
    out.push_back (0x00);
    out.push_back (0x02); // minimum code size: codes of 3 bits, clear 4, end 5

    // Pixel codes without compression: a clear code before every two pixels keeps the width at 3.
    std::vector<int> codes;
    // The product is taken in 64 bits because 65535 x 65535 does not fit an int; the int product
    // is only evaluated once it is known to be at most 64.
    const int numPixels = (juce::int64) frameWidth * frameHeight <= 64 ? frameWidth * frameHeight : 4;
    for (int i = 0; i < numPixels; ++i)
    {
        // A decoder adds its first entry, 6, at the second pixel after a clear. A third pixel
        // would add 7 and widen the codes to 4 bits, so the clear must come before it.
        if (i % 2 == 0)
            codes.push_back (4);
        // Row plus column, modulo 4, gives diagonal stripes: in a frame 3 wide, pixel 5 is row 1,
        // column 2, so colour 3.
        codes.push_back ((i / juce::jmax (1, frameWidth) + i % juce::jmax (1, frameWidth)) % 4);
    }
    codes.push_back (5);

    Bytes packed;
    juce::uint32 bits = 0;
    int numBits = 0;
    for (int code : codes)
    {
        // Codes are packed from the low bit up: 4, 0, 1 make 4 + 0 + 64 = 0x44, with one bit left
        // over for the next byte.
        bits |= (juce::uint32) code << numBits;
        numBits += 3;
        while (numBits >= 8)
        {
            packed.push_back ((juce::uint8) bits);
            bits >>= 8;
            numBits -= 8;
        }
    }
    if (numBits > 0)
        packed.push_back ((juce::uint8) bits);

    // One length byte is enough: 64 pixels need 32 clears and an end code, so 97 codes of 3 bits,
    // or 37 bytes, well below the 255 a sub-block can hold.
    out.push_back ((juce::uint8) packed.size());
    out.insert (out.end(), packed.begin(), packed.end());
    out.push_back (0x00);
    out.push_back (0x3b);
    return out;
}

Bytes encodeGif (const GifFrame& frame)
{
    // The smallest power of two that holds the palette, at least 2 colours: 5 entries give 3 bits,
    // and putTable fills the remaining 3 places with black.
    int tableBits = 1;
    while ((1 << tableBits) < (int) frame.palette.size())
        ++tableBits;
    const auto putTable = [&] (Bytes& out)
    {
        for (int i = 0; i < (1 << tableBits); ++i)
        {
            const auto rgb = i < (int) frame.palette.size() ? frame.palette[(size_t) i] : 0u;
            out.insert (out.end(), { (juce::uint8) (rgb >> 16), (juce::uint8) (rgb >> 8), (juce::uint8) rgb });
        }
    };

    Bytes out { 'G', 'I', 'F', '8', '9', 'a' };
    putLittleEndian (out, (juce::uint32) frame.screenWidth, 2);
    putLittleEndian (out, (juce::uint32) frame.screenHeight, 2);
    // The global table is always written (the background colour comes from it).
    out.push_back ((juce::uint8) (0x80 | (tableBits - 1)));
    out.push_back ((juce::uint8) frame.backgroundIndex);
    out.push_back (0);
    putTable (out);

    if (frame.transparentIndex >= 0)
        out.insert (out.end(), { 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, (juce::uint8) frame.transparentIndex, 0x00 });

    out.push_back (0x2c);
    putLittleEndian (out, (juce::uint32) frame.frameX, 2);
    putLittleEndian (out, (juce::uint32) frame.frameY, 2);
    putLittleEndian (out, (juce::uint32) frame.frameWidth, 2);
    putLittleEndian (out, (juce::uint32) frame.frameHeight, 2);
    // The local table repeats the global one and so shares its size field; 0x40 flags interlacing.
    out.push_back ((juce::uint8) ((frame.localPalette ? 0x80 | (tableBits - 1) : 0) | (frame.interlaced ? 0x40 : 0)));
    if (frame.localPalette)
        putTable (out);

    // The pixels in stream order: rows as they are, or in the four interlaced passes.
    std::vector<int> rows;
    if (frame.interlaced)
    {
        // For a height of 10 the passes give rows 0 8, then 4, then 2 6, then 1 3 5 7 9.
        for (const auto& [start, step] :
             { std::pair { 0, 8 }, std::pair { 4, 8 }, std::pair { 2, 4 }, std::pair { 1, 2 } })
            for (int y = start; y < frame.frameHeight; y += step)
                rows.push_back (y);
    }
    else
    {
        for (int y = 0; y < frame.frameHeight; ++y)
            rows.push_back (y);
    }

    // GIF allows no code size below 2, so a two-colour picture also starts with clear 4, end 5 and
    // first free code 6.
    const int minimumCodeSize = juce::jmax (2, tableBits);
    const int clear = 1 << minimumCodeSize;
    Bytes packed;
    juce::uint32 bits = 0;
    int bitCount = 0, codeSize = minimumCodeSize + 1, next = clear + 2;
    // Uses codeSize as it stands at the call, so the width must change only after the code it does
    // not apply to has been emitted. At most 7 bits wait from before, so 12 more always fit in 32.
    const auto emit = [&] (int code)
    {
        bits |= (juce::uint32) code << bitCount;
        bitCount += codeSize;
        while (bitCount >= 8)
        {
            packed.push_back ((juce::uint8) bits);
            bits >>= 8;
            bitCount -= 8;
        }
    };

    std::map<int, int> table; // (prefix code << 8 | index) -> code
    emit (clear);
    int prefix = -1;
    for (const int y : rows)
        for (int x = 0; x < frame.frameWidth; ++x)
        {
            // Indices must stay below clear, or they would be read as control codes.
            const int index = frame.indices[(size_t) y * (size_t) frame.frameWidth + (size_t) x];
            if (prefix < 0)
            {
                prefix = index;
                continue;
            }
            // Grows the run while the table knows it. With four colours, pixels 1 1 1 go out as 4,
            // 1, 6, 5: the second pixel emits 1 and stores the pair as 6, the third finds that
            // pair, and the end flushes 6.
            const auto found = table.find ((prefix << 8) | index);
            if (found != table.end())
            {
                prefix = found->second;
                continue;
            }
            emit (prefix);
            if (next < 4096)
            {
                table[(prefix << 8) | index] = next++;
                // Code 8 is the first to need 4 bits; storing it makes next 9, above 1 << 3, so
                // the codes after it are wider.
                if (next > (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            }
            else
            {
                // The clear goes out at the old width, as a decoder still reads at that width;
                // only then do table and width start over.
                emit (clear);
                table.clear();
                codeSize = minimumCodeSize + 1;
                next = clear + 2;
            }
            prefix = index;
        }
    // A frame without pixels has no pending run and holds just the clear and end codes.
    if (prefix >= 0)
        emit (prefix);
    emit (clear + 1);
    if (bitCount > 0)
        packed.push_back ((juce::uint8) bits);

    out.push_back ((juce::uint8) minimumCodeSize);
    // Sub-blocks carry at most 255 bytes behind a length byte: 600 bytes become 255, 255 and 90.
    // The zero length after them ends the data.
    for (size_t start = 0; start < packed.size(); start += 255)
    {
        const auto length = juce::jmin ((size_t) 255, packed.size() - start);
        out.push_back ((juce::uint8) length);
        out.insert (out.end(), packed.begin() + (std::ptrdiff_t) start,
                    packed.begin() + (std::ptrdiff_t) (start + length));
    }
    out.push_back (0x00);
    out.push_back (0x3b);
    return out;
}

Bytes makePngHeaderOnly (int width, int height)
{
    Bytes out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    Bytes header;
    putBigEndian (header, (juce::uint32) width);
    putBigEndian (header, (juce::uint32) height);
    header.insert (header.end(), { 8, 6, 0, 0, 0 });
    putPngChunk (out, "IHDR", header);

    // One filtered row of zeros at most 4096 pixels long, compressed.
    const Bytes row ((size_t) juce::jmin (4096, width) * 4 + 1, 0);
    uLongf compressedSize = compressBound ((uLong) row.size());
    Bytes compressed (compressedSize);
    // compressedSize goes in as the buffer's capacity and comes back as the length used, hence the
    // resize after it.
    compress2 (compressed.data(), &compressedSize, row.data(), (uLong) row.size(), 9);
    compressed.resize (compressedSize);
    putPngChunk (out, "IDAT", compressed);
    putPngChunk (out, "IEND", {});
    return out;
}

Bytes makeJpegAnnouncing (int width, int height)
{
    auto bytes = encodeJpeg (makeGradient (8, 8));
    // Finds the baseline (c0) or progressive (c2) frame header. After the marker come two length
    // bytes and one for precision, so height sits at i + 5 and width at i + 7. Both keep 16 bits
    // only: 70000 would be announced as 4464.
    for (size_t i = 2; i + 9 < bytes.size(); ++i)
    {
        if (bytes[i] == 0xff && (bytes[i + 1] == 0xc0 || bytes[i + 1] == 0xc2))
        {
            bytes[i + 5] = (juce::uint8) (height >> 8);
            bytes[i + 6] = (juce::uint8) height;
            bytes[i + 7] = (juce::uint8) (width >> 8);
            bytes[i + 8] = (juce::uint8) width;
            break;
        }
    }
    return bytes;
}

Bytes makeBlankPng (int width, int height)
{
    Bytes out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    Bytes header;
    putBigEndian (header, (juce::uint32) width);
    putBigEndian (header, (juce::uint32) height);
    header.insert (header.end(), { 8, 6, 0, 0, 0 });
    putPngChunk (out, "IHDR", header);

    // Each row is a filter byte of 0 (none) and 4 bytes per pixel, so 2 x 3 takes 27 bytes. The
    // casts come first so that the product is not formed in int.
    const Bytes rows ((size_t) height * ((size_t) width * 4 + 1), 0);
    uLongf compressedSize = compressBound ((uLong) rows.size());
    Bytes compressed (compressedSize);
    compress2 (compressed.data(), &compressedSize, rows.data(), (uLong) rows.size(), 9);
    compressed.resize (compressedSize);
    putPngChunk (out, "IDAT", compressed);
    putPngChunk (out, "IEND", {});
    return out;
}

Bytes makeExifBlock (int orientation, bool bigEndian)
{
    Bytes out;
    const auto put = [&] (juce::uint32 value, int numBytes)
    {
        for (int i = 0; i < numBytes; ++i)
        {
            const int shift = bigEndian ? 8 * (numBytes - 1 - i) : 8 * i;
            out.push_back ((juce::uint8) (value >> shift));
        }
    };
    out.insert (out.end(), bigEndian ? std::initializer_list<juce::uint8> { 'M', 'M' }
                                     : std::initializer_list<juce::uint8> { 'I', 'I' });
    put (42, 2);
    put (8, 4); // IFD0 right after the header
    put (2, 2);
    put (0x0100, 2); // image width, a LONG
    put (4, 2);
    put (1, 4);
    put (640, 4);
    put (0x0112, 2); // orientation, a SHORT in the first half of the value field
    put (3, 2);
    put (1, 4);
    // Written as two bytes and then two of padding, since a SHORT is left-justified in its field
    // in both byte orders; a four-byte write would move it to the second half in big-endian.
    put ((juce::uint32) orientation, 2);
    put (0, 2);
    put (0, 4); // no next directory
    return out;
}

Bytes withExifSegment (Bytes jpeg, const Bytes& exifBlock)
{
    // The length counts its own 2 bytes and the 6 of the identifier: a 38-byte block gives 46. It
    // must fit 16 bits, so the block can have 65527 bytes at most.
    const size_t length = 2 + 6 + exifBlock.size();
    Bytes segment { 0xff, 0xe1, (juce::uint8) (length >> 8), (juce::uint8) length, 'E', 'x', 'i', 'f', 0, 0 };
    segment.insert (segment.end(), exifBlock.begin(), exifBlock.end());
    jpeg.insert (jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

Bytes withPngChunk (Bytes png, const char* type, const Bytes& data, bool afterPixels)
{
    Bytes chunk;
    putPngChunk (chunk, type, data);
    // Signature (8) and header chunk (25) come first; the end chunk is the last 12 bytes.
    const size_t at = afterPixels ? png.size() - 12 : 8 + 25;
    // The PNG must be complete, as the position comes from fixed sizes and not from parsing.
    png.insert (png.begin() + (std::ptrdiff_t) at, chunk.begin(), chunk.end());
    return png;
}

Bytes encodeInkJpeg (const std::vector<juce::uint8>& inks, int width, int height, InkStorage storage)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    // The error manager must be in place before the compressor is created. libjpeg's standard one
    // ends the process on a fatal error.
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);

    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer itself; pointer and size are final only after
    // jpeg_finish_compress, and the caller has to free it.
    jpeg_mem_dest (&info, &buffer, &size);
    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults (&info);
    // The order matters: the defaults depend on the input colour space and choose a stored one,
    // and setting the stored one switches the Adobe marker on, so the marker is decided last.
    jpeg_set_colorspace (&info, storage == InkStorage::AdobeYcck ? JCS_YCCK : JCS_CMYK);
    info.write_Adobe_marker = storage != InkStorage::Cmyk;
    jpeg_set_quality (&info, 100, TRUE);
    jpeg_start_compress (&info, TRUE);

    const bool inverted = storage != InkStorage::Cmyk;
    std::vector<JSAMPLE> row ((size_t) width * 4);
    for (int y = 0; y < height; ++y)
    {
        for (size_t i = 0; i < row.size(); ++i)
        {
            const auto ink = inks[(size_t) y * row.size() + i];
            row[i] = (JSAMPLE) (inverted ? 255 - ink : ink);
        }
        JSAMPROW rowPointer = row.data();
        jpeg_write_scanlines (&info, &rowPointer, 1);
    }
    jpeg_finish_compress (&info);
    jpeg_destroy_compress (&info);

    Bytes out (buffer, buffer + size);
    std::free (buffer);
    return out;
}

Bytes truncated (Bytes bytes, size_t length)
{
    // A length beyond the end leaves the bytes as they are instead of padding them.
    bytes.resize (juce::jmin (length, bytes.size()));
    return bytes;
}

Bytes corrupted (Bytes bytes, size_t from, size_t count)
{
    // Stops at the end of the bytes, so a start beyond it changes nothing. Inverting guarantees
    // that each byte touched differs.
    for (size_t i = from; i < bytes.size() && i < from + count; ++i)
        bytes[i] = (juce::uint8) ~bytes[i];
    return bytes;
}
} // namespace PictureFiles
