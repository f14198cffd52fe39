#include "plugin/ImageDecoder.h"
#include "plugin/ExifOrientation.h"

#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 4194304 // ImageDecoder::kMaxSide
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#if JUCE_LINUX
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

// Which reader takes which format, and why: the framework's own readers are not safe on hostile
// files. Its PNG and JPEG error handlers return into libpng and libjpeg after a fatal error, which
// then crash on corrupt files, and its GIF reader sizes the image from the frame rather than the
// screen and reads outside its tables on ordinary files. So PNG and JPEG go to libpng and libjpeg
// directly, with error handlers that leave them as they must, BMP goes to stb, and GIF is read
// by our own reader below (stb's needs several times the picture's memory). stb is not used for
// PNG and JPEG: its JPEG reader in this version writes past a table on corrupt
// Huffman tables, and its PNG reader keeps growing its buffer while a compressed stream goes on,
// whatever the header announced. Every reader checks the announced size against kMaxPixels and
// kMaxSide before it allocates the picture. The fallback for other systems is meant for macOS,
// where the framework hands PNG and JPEG to the system's decoders.

namespace
{
bool isPng (const juce::uint8* bytes, size_t numBytes)
{
    return numBytes >= 8 && std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool isJpeg (const juce::uint8* bytes, size_t numBytes)
{
    return numBytes >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

bool isGif (const juce::uint8* bytes, size_t numBytes)
{
    return numBytes >= 6 && (std::memcmp (bytes, "GIF87a", 6) == 0 || std::memcmp (bytes, "GIF89a", 6) == 0);
}

bool isBmp (const juce::uint8* bytes, size_t numBytes) { return numBytes >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

// A decode on a thread that is asked to exit (the picture loader, when its processor goes) stops
// early; its result is thrown away. Elsewhere this is always false.
// The framework finds the calling thread's object under one process-wide spin lock, which many
// decoders asking for every row would fight over: each thread looks itself up once.
bool decodingCancelled()
{
    thread_local juce::Thread* const self = juce::Thread::getCurrentThread();
    return self != nullptr && self->threadShouldExit();
}

// Where a probe or decode on this thread notes that a picture was refused for its size, if its
// caller asks.
thread_local bool* refusedForSize = nullptr;

bool withinPixelLimit (juce::int64 width, juce::int64 height)
{
    if (width <= 0 || height <= 0)
        return false;
    const bool within = width <= ImageDecoder::kMaxSide && height <= ImageDecoder::kMaxSide &&
                        width * height <= ImageDecoder::kMaxPixels;
    if (!within && refusedForSize != nullptr)
        *refusedForSize = true;
    return within;
}

// A BMP whose height is negative stores its rows top-down; its size is the height's magnitude.
// stb reads both orders, but reports the height as stored.
juce::int64 bmpAnnouncedHeight (juce::int32 heightAsStored)
{
    return heightAsStored == std::numeric_limits<juce::int32>::min() ? 0 : std::abs ((juce::int64) heightAsStored);
}

// stb's RGBA buffer turned into the framework's premultiplied ARGB where it lies, and used as the
// picture's pixels: a picture of 100 megapixels then needs no second copy.
class StbPixelData : public juce::ImagePixelData
{
public:
    static juce::Image adopt (std::unique_ptr<stbi_uc, void (*) (void*)> rgba, int width, int height)
    {
        auto* bytes = rgba.get();
        for (size_t i = 0, n = (size_t) width * (size_t) height; i < n; ++i, bytes += 4)
        {
            juce::PixelARGB pixel (bytes[3], bytes[0], bytes[1], bytes[2]);
            pixel.premultiply();
            std::memcpy (bytes, &pixel, 4);
        }
        return juce::Image (juce::ImagePixelData::Ptr (new StbPixelData (std::move (rgba), width, height)));
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y,
                               juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto lineStride = (size_t) width * 4;
        const auto offset = (size_t) x * 4 + (size_t) y * lineStride;
        bitmap.data = pixels.get() + offset;
        bitmap.size = (size_t) height * lineStride - offset;
        bitmap.pixelFormat = juce::Image::ARGB;
        bitmap.lineStride = (int) lineStride;
        bitmap.pixelStride = 4;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        juce::Image copy (juce::Image::ARGB, width, height, false);
        {
            const juce::Image::BitmapData destination (copy, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < height; ++y)
                std::memcpy (destination.getLinePointer (y), pixels.get() + (size_t) y * (size_t) width * 4,
                             (size_t) width * 4);
        }
        return copy.getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    StbPixelData (std::unique_ptr<stbi_uc, void (*) (void*)> rgba, int w, int h)
        : juce::ImagePixelData (juce::Image::ARGB, w, h), pixels (std::move (rgba))
    {
    }

    std::unique_ptr<stbi_uc, void (*) (void*)> pixels;
};

// stb reading a stream, for files: then the file's bytes are never all in memory beside the picture.
int readStbBytes (void* user, char* destination, int size)
{
    if (decodingCancelled())
        return 0; // stb then fills the rest quickly
    return juce::jmax (0, static_cast<juce::InputStream*> (user)->read (destination, size));
}
void skipStbBytes (void* user, int count)
{
    auto* stream = static_cast<juce::InputStream*> (user);
    stream->setPosition (stream->getPosition() + count);
}
int atStbEnd (void* user) { return static_cast<juce::InputStream*> (user)->isExhausted() ? 1 : 0; }
const stbi_io_callbacks stbStreamCallbacks { readStbBytes, skipStbBytes, atStbEnd };

// From bytes[0 .. numBytes), or, with a stream, from the stream (bytes then holds at least its
// first 30 bytes and numBytes is its whole length).
juce::Image decodeWithStb (const juce::uint8* bytes, int numBytes, juce::InputStream* stream = nullptr)
{
    int width = 0, height = 0, channels = 0;
    const auto start = stream != nullptr ? stream->getPosition() : 0;
    const int known = stream != nullptr
                          ? stbi_info_from_callbacks (&stbStreamCallbacks, stream, &width, &height, &channels)
                          : stbi_info_from_memory (bytes, numBytes, &width, &height, &channels);
    if (known == 0)
        return {};
    const bool bmp = numBytes >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
    if (bmp)
        height = (int) bmpAnnouncedHeight (height);
    if (!withinPixelLimit (width, height))
        return {};
    if (stream != nullptr && !stream->setPosition (start))
        return {};

    // The BMPs read here are uncompressed: a file too short for the pixels its header announces is
    // refused rather than decoded into a huge picture of padding.
    if (bmp && numBytes >= 30)
    {
        const int bitsPerPixel = juce::jmax (1, (int) bytes[28] | ((int) bytes[29] << 8));
        const juce::int64 rowBytes = (((juce::int64) width * bitsPerPixel + 31) / 32) * 4;
        if (rowBytes * height > (juce::int64) numBytes)
            return {};
    }

    std::unique_ptr<stbi_uc, void (*) (void*)> pixels (
        stream != nullptr ? stbi_load_from_callbacks (&stbStreamCallbacks, stream, &width, &height, &channels, 4)
                          : stbi_load_from_memory (bytes, numBytes, &width, &height, &channels, 4),
        stbi_image_free);
    if (pixels == nullptr || !withinPixelLimit (width, height))
        return {};

    return StbPixelData::adopt (std::move (pixels), width, height);
}

//==============================================================================
// GIF: the first frame, drawn straight into the picture. stb's reader needs nine bytes a pixel
// besides the picture (its own canvas, the previous frame and a history) for a format whose small
// files can announce 100 megapixels, so GIF is read here, in the same way: the logical screen
// sizes the picture, pixels the frame leaves out are transparent (or the background colour when
// one is named), a transparent colour leaves its pixels clear, and pixel data that ends early
// leaves the rest of the frame as it is.

// The file read in small pieces, so a large GIF's bytes are never all in memory beside its picture.
class GifBytes
{
public:
    explicit GifBytes (juce::InputStream& streamToUse) : stream (streamToUse) {}

    // Past the end every byte reads as 0, which ends a run of data blocks.
    int next()
    {
        if (position == filled && !refill())
            return 0;
        return buffer[position++];
    }
    int next16()
    {
        const int low = next();
        return low | (next() << 8);
    }
    void skip (size_t count)
    {
        while (count > 0 && (position < filled || refill()))
        {
            const auto step = juce::jmin (count, filled - position);
            position += step;
            count -= step;
        }
    }

private:
    bool refill()
    {
        filled = (size_t) juce::jmax (0, stream.read (buffer, (int) sizeof (buffer)));
        position = 0;
        return filled > 0;
    }

    juce::InputStream& stream;
    juce::uint8 buffer[1 << 14] {};
    size_t position = 0, filled = 0;
};

struct GifColour
{
    juce::uint8 r = 0, g = 0, b = 0, a = 0;
};

void readGifColours (GifBytes& in, GifColour* table, int count, int transparent)
{
    for (int i = 0; i < count; ++i)
    {
        table[i].r = (juce::uint8) in.next();
        table[i].g = (juce::uint8) in.next();
        table[i].b = (juce::uint8) in.next();
        table[i].a = i == transparent ? 0 : 255;
    }
}

// Where the next decoded pixel goes: left to right, rows in order or in the four interlaced passes.
struct GifCursor
{
    int left, right, bottom, x, y, step, passesLeft;

    bool atEnd() const noexcept { return y >= bottom; }
    void advance() noexcept
    {
        if (++x < right)
            return;
        x = left;
        y += step;
        while (y >= bottom && passesLeft > 0)
        {
            step = 1 << passesLeft;
            y = bottom - frameHeight + step / 2;
            --passesLeft;
        }
    }
    int frameHeight;
};

// The frame's LZW stream, codes of up to 12 bits. False when it is corrupt.
bool decodeGifPixels (GifBytes& in, const GifColour* table, GifCursor& cursor, const juce::Image::BitmapData& bitmap,
                      std::vector<juce::uint8>* painted, int screenWidth)
{
    const int minimumCodeSize = in.next();
    if (minimumCodeSize > 12)
        return false;

    struct Code
    {
        juce::int16 prefix;
        juce::uint8 first, suffix;
    };
    std::vector<Code> codes (8192);
    const int clear = 1 << minimumCodeSize;
    for (int i = 0; i < clear; ++i)
        codes[(size_t) i] = Code { -1, (juce::uint8) i, (juce::uint8) i };

    std::vector<juce::uint8> stack (8192);
    const auto output = [&] (int code)
    {
        int depth = 0;
        for (int c = code; c >= 0 && depth < (int) stack.size(); c = codes[(size_t) c].prefix)
            stack[(size_t) depth++] = codes[(size_t) c].suffix;

        while (depth > 0 && !cursor.atEnd())
        {
            const auto& colour = table[stack[(size_t) --depth]];
            if (painted != nullptr)
            {
                const auto index = (size_t) cursor.y * (size_t) screenWidth + (size_t) cursor.x;
                (*painted)[index / 8] |= (juce::uint8) (1u << (index % 8));
            }
            if (colour.a > 128)
                reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (cursor.x, cursor.y))
                    ->setARGB (colour.a, colour.r, colour.g, colour.b);
            cursor.advance();
        }
    };

    int codeSize = minimumCodeSize + 1;
    int codeMask = (1 << codeSize) - 1;
    int available = clear + 2;
    int previous = -1;
    bool expectClear = true;
    juce::uint32 bits = 0;
    int bitCount = 0;
    int blockLeft = 0;

    for (;;)
    {
        if (bitCount < codeSize)
        {
            if (blockLeft == 0)
            {
                if (decodingCancelled())
                    return false;
                blockLeft = in.next();
                if (blockLeft == 0)
                    return true; // the data ends without an end code: keep what was drawn
            }
            --blockLeft;
            bits |= (juce::uint32) in.next() << bitCount;
            bitCount += 8;
            continue;
        }

        const int code = (int) (bits & (juce::uint32) codeMask);
        bits >>= codeSize;
        bitCount -= codeSize;

        if (code == clear)
        {
            codeSize = minimumCodeSize + 1;
            codeMask = (1 << codeSize) - 1;
            available = clear + 2;
            previous = -1;
            expectClear = false;
        }
        else if (code == clear + 1)
        {
            in.skip ((size_t) blockLeft);
            while (const int length = in.next())
                in.skip ((size_t) length);
            return true;
        }
        else if (code <= available)
        {
            if (expectClear)
                return false;

            if (previous >= 0)
            {
                if (available >= 8192)
                    return false;
                auto& entry = codes[(size_t) available++];
                entry.prefix = (juce::int16) previous;
                entry.first = codes[(size_t) previous].first;
                entry.suffix = code == available ? entry.first : codes[(size_t) code].first;
            }
            else if (code == available)
            {
                return false;
            }

            output (code);

            if ((available & codeMask) == 0 && available <= 0x0fff)
            {
                ++codeSize;
                codeMask = (1 << codeSize) - 1;
            }
            previous = code;
        }
        else
        {
            return false;
        }
    }
}

juce::Image decodeGif (juce::InputStream& stream)
{
    GifBytes in (stream);
    in.skip (6); // the signature, checked by the caller
    const int width = in.next16();
    const int height = in.next16();
    const int flags = in.next();
    const int backgroundIndex = in.next();
    in.next(); // aspect ratio
    if (!withinPixelLimit (width, height))
        return {};

    GifColour global[256], local[256];
    if ((flags & 0x80) != 0)
        readGifColours (in, global, 2 << (flags & 7), -1);

    int transparent = -1, extensionFlags = 0;
    for (;;)
    {
        const int tag = in.next();
        if (tag == 0x21)
        {
            const int label = in.next();
            if (label == 0xf9)
            {
                const int length = in.next();
                if (length != 4)
                {
                    in.skip ((size_t) length);
                    continue;
                }
                extensionFlags = in.next();
                in.next16(); // delay
                if (transparent >= 0)
                    global[transparent].a = 255;
                if ((extensionFlags & 1) != 0)
                {
                    transparent = in.next();
                    global[transparent].a = 0;
                }
                else
                {
                    in.next();
                    transparent = -1;
                }
            }
            while (const int length = in.next())
                in.skip ((size_t) length);
            continue;
        }
        if (tag != 0x2c)
            return {}; // the end of the file, or garbage, before any frame

        const int frameX = in.next16(), frameY = in.next16();
        const int frameWidth = in.next16(), frameHeight = in.next16();
        if (frameX + frameWidth > width || frameY + frameHeight > height)
            return {};

        const int frameFlags = in.next();
        const GifColour* table = global;
        if ((frameFlags & 0x80) != 0)
        {
            readGifColours (in, local, 2 << (frameFlags & 7), (extensionFlags & 1) != 0 ? transparent : -1);
            table = local;
        }
        else if ((flags & 0x80) == 0)
        {
            return {};
        }

        juce::Image image (juce::Image::ARGB, width, height, true);
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readWrite);
        if (bitmap.pixelStride != 4)
            return {};

        // Only when a background colour is named does it matter which pixels the frame drew.
        std::vector<juce::uint8> painted;
        if (backgroundIndex > 0)
            painted.assign (((size_t) width * (size_t) height + 7) / 8, 0);

        const bool interlaced = (frameFlags & 0x40) != 0;
        GifCursor cursor { frameX, frameX + frameWidth, frameY + frameHeight, frameX,
                           frameY, interlaced ? 8 : 1,  interlaced ? 3 : 0,   frameHeight };
        if (frameWidth == 0)
            cursor.y = cursor.bottom;

        if (!decodeGifPixels (in, table, cursor, bitmap, backgroundIndex > 0 ? &painted : nullptr, width))
            return {};

        if (backgroundIndex > 0)
        {
            const auto& background = global[backgroundIndex];
            for (int y = 0; y < height; ++y)
            {
                if (decodingCancelled())
                    return {};
                for (int x = 0; x < width; ++x)
                {
                    const auto index = (size_t) y * (size_t) width + (size_t) x;
                    if ((painted[index / 8] & (1u << (index % 8))) == 0)
                        reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y))
                            ->setARGB (255, background.r, background.g, background.b);
                }
            }
        }
        return image;
    }
}

#if JUCE_LINUX
//==============================================================================
// Both libraries report fatal errors through a callback that must not return; it jumps back to
// the setjmp in the reading function. Only objects that exist before a setjmp, and are not
// touched by the jump, are used after it.
// After a jump the reading functions only return, so values set after their setjmp are never read
// again; GCC cannot see that and warns that they might be clobbered.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wclobbered"
#endif

struct PngSource
{
    const juce::uint8* data;
    size_t remaining;
    juce::InputStream* stream; // read instead of data when set
};

void readPngBytes (png_structp png, png_bytep destination, png_size_t length)
{
    auto* source = static_cast<PngSource*> (png_get_io_ptr (png));
    if (source->stream != nullptr)
    {
        if (length > (png_size_t) (1 << 30) || source->stream->read (destination, (int) length) != (int) length)
            png_error (png, "truncated");
        return;
    }
    if (length > source->remaining)
        png_error (png, "truncated");
    std::memcpy (destination, source->data, length);
    source->data += length;
    source->remaining -= length;
}

void onPngError (png_structp png, png_const_charp) { png_longjmp (png, 1); }
void onPngWarning (png_structp, png_const_charp) {}
void onPngRow (png_structp png, png_uint_32, int)
{
    if (decodingCancelled())
        png_error (png, "cancelled");
}

struct PngReader
{
    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct (png) : nullptr;

    ~PngReader() { png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr); }
};

int pngExifOrientation (png_structp png, png_infop info)
{
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1 (png, info, &size, &exif) == 0 || exif == nullptr)
        return ExifOrientation::kNormal;
    return ExifOrientation::fromTiff (exif, size);
}

// The eXIf chunk may come before the pixels or after them. Reading on past the pixels may fail on
// a file cut short after its last pixel row; the pixels then stand as read.
int readPngOrientation (PngReader& reader)
{
    const int beforePixels = pngExifOrientation (reader.png, reader.info);
    if (beforePixels != ExifOrientation::kNormal)
        return beforePixels;
    if (setjmp (png_jmpbuf (reader.png)) != 0)
        return ExifOrientation::kNormal;
    png_read_end (reader.png, reader.info);
    return pngExifOrientation (reader.png, reader.info);
}

juce::Image decodePng (const juce::uint8* bytes, size_t numBytes, juce::InputStream* stream = nullptr)
{
    PngReader reader;
    if (reader.png == nullptr || reader.info == nullptr)
        return {};

    PngSource source { bytes, numBytes, stream };
    juce::Image image;
    juce::HeapBlock<png_bytep> rows;
    juce::HeapBlock<png_byte> storedRows;
    png_uint_32 width = 0, height = 0;

    if (setjmp (png_jmpbuf (reader.png)) != 0)
        return {};

    png_set_read_fn (reader.png, &source, readPngBytes);
    png_set_read_status_fn (reader.png, onPngRow);
    // The size is checked below, where a refusal is noted; libpng's own limit would refuse first.
    png_set_user_limits (reader.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max (reader.png, 8 * 1024 * 1024);
    png_read_info (reader.png, reader.info);

    width = png_get_image_width (reader.png, reader.info);
    height = png_get_image_height (reader.png, reader.info);
    if (!withinPixelLimit (width, height))
        return {};

    // Everything becomes 8-bit BGRA, the byte order of the framework's ARGB pixels.
    png_set_expand (reader.png);
    png_set_strip_16 (reader.png);
    png_set_gray_to_rgb (reader.png);
    png_set_add_alpha (reader.png, 0xff, PNG_FILLER_AFTER);
    png_set_bgr (reader.png);
    const int passes = png_set_interlace_handling (reader.png);
    png_read_update_info (reader.png, reader.info);
    if (png_get_rowbytes (reader.png, reader.info) != (size_t) width * 4)
        return {};

    // An eXIf chunk before the pixels is known now: a picture stored row after row then has its rows
    // placed upright as they are read, as JPEG's are, with no second full-size copy.
    const int orientationBefore = pngExifOrientation (reader.png, reader.info);
    if (orientationBefore != ExifOrientation::kNormal && passes == 1)
    {
        const auto upright = ExifOrientation::uprightSize (orientationBefore, (int) width, (int) height);
        image = juce::Image (juce::Image::ARGB, upright.x, upright.y, false);
        // A quarter turn places several rows at once, in a block of at most 4 MB.
        const int rowsPerBlock =
            orientationBefore >= 5 ? juce::jlimit (1, ExifOrientation::kRowsPerBlock, (int) ((4u << 20) / (width * 4)))
                                   : 1;
        storedRows.malloc ((size_t) width * 4 * (size_t) rowsPerBlock);
        {
            const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
            if (bitmap.pixelStride != 4)
                return {};

            if (setjmp (png_jmpbuf (reader.png)) != 0)
                return {};
            for (int y = 0; y < (int) height; ++y)
            {
                const int inBlock = y % rowsPerBlock;
                auto* row = storedRows.get() + (size_t) inBlock * (size_t) width * 4;
                png_read_row (reader.png, row, nullptr);
                auto* pixel = reinterpret_cast<juce::PixelARGB*> (row);
                for (png_uint_32 x = 0; x < width; ++x)
                    pixel[x].premultiply();
                if (inBlock == rowsPerBlock - 1 || y == (int) height - 1)
                    ExifOrientation::placeRows (bitmap, orientationBefore, (int) width, (int) height, y - inBlock,
                                                inBlock + 1, storedRows.get(), (size_t) width * 4);
            }
        }
        return image;
    }

    image = juce::Image (juce::Image::ARGB, (int) width, (int) height, false);
    rows.malloc (height);
    {
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readWrite);
        if (bitmap.pixelStride != 4)
            return {};
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = bitmap.getLinePointer ((int) y);

        if (setjmp (png_jmpbuf (reader.png)) != 0)
            return {};
        png_read_image (reader.png, rows.get());

        for (png_uint_32 y = 0; y < height; ++y)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (rows[y]);
            for (png_uint_32 x = 0; x < width; ++x)
                pixel[x].premultiply();
        }
    }
    // An interlaced picture, or one whose eXIf chunk follows the pixels, is turned once it is read:
    // a second copy for a moment, for the few PNGs that carry an orientation there.
    return ExifOrientation::apply (image, readPngOrientation (reader));
}

//==============================================================================
constexpr int kMaxJpegScans = 500;
constexpr long kMaxJpegWorkingMemory = 1024L * 1024L * 1024L;

struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void onJpegError (j_common_ptr info) { std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1); }
void onJpegMessage (j_common_ptr, int) {}
void onJpegOutput (j_common_ptr) {}

// A progressive file can hold thousands of tiny scans that each walk the whole picture. A decode
// whose thread is asked to exit stops here too.
void onJpegProgress (j_common_ptr info)
{
    if ((info->is_decompressor && reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > kMaxJpegScans) ||
        decodingCancelled())
        std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

struct JpegReader
{
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    jpeg_progress_mgr progress {};
    volatile bool created = false; // set after the first setjmp, read after a jump

    ~JpegReader()
    {
        if (created)
            jpeg_destroy_decompress (&info);
    }
};

// The smallest libjpeg scale (N/8) whose output still covers the size the picture is fitted to,
// so the final fit only averages down a little. maxSize bounds the upright picture, which a
// quarter turn makes the stored one's sides swapped.
void chooseJpegScale (jpeg_decompress_struct& info, juce::Point<int> maxSize, int orientation)
{
    const auto upright = ExifOrientation::uprightSize (orientation, (int) info.image_width, (int) info.image_height);
    const auto fitted = ImageDecoder::fittedSize (upright.x, upright.y, maxSize);
    const auto target = ExifOrientation::uprightSize (orientation, fitted.x, fitted.y);
    info.scale_denom = 8;
    for (unsigned int numerator = 1; numerator <= 8; ++numerator)
    {
        const auto scaledWidth = ((juce::int64) info.image_width * numerator + 7) / 8;
        const auto scaledHeight = ((juce::int64) info.image_height * numerator + 7) / 8;
        if (scaledWidth >= target.x && scaledHeight >= target.y)
        {
            info.scale_num = numerator;
            return;
        }
    }
    info.scale_num = 8;
}

// The orientation in the first Exif APP1 segment libjpeg kept while it read the header.
int jpegExifOrientation (const jpeg_decompress_struct& info)
{
    static constexpr juce::uint8 exifHeader[] = { 'E', 'x', 'i', 'f', 0, 0 };
    for (auto* marker = info.marker_list; marker != nullptr; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= sizeof (exifHeader) &&
            std::memcmp (marker->data, exifHeader, sizeof (exifHeader)) == 0)
            return ExifOrientation::fromJpegApp1 (marker->data, marker->data_length);
    return ExifOrientation::kNormal;
}

// Four-channel JPEGs hold inks, not light. libjpeg turns YCCK into CMYK but converts neither to RGB,
// so this does, without a colour profile: each channel is the light its ink and the black let
// through. Files with Adobe's marker (nearly all of them) store the inks inverted, 255 for none.
bool isInkJpeg (const jpeg_decompress_struct& info)
{
    return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

void inksToArgb (const JSAMPLE* inks, juce::PixelARGB* pixels, int width, bool invertedInks) noexcept
{
    const auto light = [invertedInks] (int ink, int black)
    {
        if (!invertedInks)
        {
            ink = 255 - ink;
            black = 255 - black;
        }
        return (juce::uint8) ((ink * black + 127) / 255);
    };

    for (int x = 0; x < width; ++x, inks += 4)
        pixels[x].setARGB (0xff, light (inks[0], inks[3]), light (inks[1], inks[3]), light (inks[2], inks[3]));
}

void samplesToArgb (const JSAMPLE* samples, juce::PixelARGB* pixels, int width, bool inks, bool invertedInks) noexcept
{
    if (inks)
        inksToArgb (samples, pixels, width, invertedInks);
    else
        for (int x = 0; x < width; ++x, samples += 3)
            pixels[x].setARGB (0xff, samples[0], samples[1], samples[2]);
}

// From bytes, or, with a file, from the file. Rows go straight to where they belong in the upright
// picture, at the size libjpeg puts out: no second full-size copy.
juce::Image decodeJpeg (const juce::uint8* bytes, size_t numBytes, juce::Point<int> maxSize, std::FILE* file = nullptr)
{
    JpegReader reader;
    juce::Image image;
    juce::HeapBlock<JSAMPLE> row;
    juce::HeapBlock<juce::PixelARGB> storedRows;

    reader.info.err = jpeg_std_error (&reader.errors.manager);
    reader.errors.manager.error_exit = onJpegError;
    reader.errors.manager.emit_message = onJpegMessage;
    reader.errors.manager.output_message = onJpegOutput;

    if (setjmp (reader.errors.jump) != 0)
        return {};

    jpeg_create_decompress (&reader.info);
    reader.created = true;
    reader.progress.progress_monitor = onJpegProgress;
    reader.info.progress = &reader.progress;
    reader.info.mem->max_memory_to_use = kMaxJpegWorkingMemory;
    if (file != nullptr)
        jpeg_stdio_src (&reader.info, file);
    else
        jpeg_mem_src (&reader.info, bytes, (unsigned long) numBytes);
    jpeg_save_markers (&reader.info, JPEG_APP0 + 1, 0xffff); // Exif lives in APP1
    if (jpeg_read_header (&reader.info, TRUE) != JPEG_HEADER_OK)
        return {};

    if (!withinPixelLimit (reader.info.image_width, reader.info.image_height))
        return {};

    const int orientation = jpegExifOrientation (reader.info);
    const bool inks = isInkJpeg (reader.info);
    const int components = inks ? 4 : 3;
    reader.info.out_color_space = inks ? JCS_CMYK : JCS_RGB;
    if (maxSize.x > 0 || maxSize.y > 0)
        chooseJpegScale (reader.info, maxSize, orientation);
    jpeg_start_decompress (&reader.info);

    const int width = (int) reader.info.output_width;
    const int height = (int) reader.info.output_height;
    if (!withinPixelLimit (width, height) || reader.info.output_components != components)
        return {};

    const auto upright = ExifOrientation::uprightSize (orientation, width, height);
    image = juce::Image (juce::Image::ARGB, upright.x, upright.y, false);
    row.malloc ((size_t) width * (size_t) components);
    // A quarter turn places several rows at once, in a block of at most 4 MB.
    const int rowsPerBlock =
        orientation >= 5 ? juce::jlimit (1, ExifOrientation::kRowsPerBlock, (4 << 20) / (width * 4)) : 1;
    storedRows.malloc ((size_t) width * (size_t) rowsPerBlock);
    {
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        if (bitmap.pixelStride != (int) sizeof (juce::PixelARGB))
            return {};

        if (setjmp (reader.errors.jump) != 0)
            return {};

        for (int y = 0; y < height; ++y)
        {
            JSAMPROW rowPointer = row.get();
            if (jpeg_read_scanlines (&reader.info, &rowPointer, 1) != 1)
                return {};

            const int inBlock = y % rowsPerBlock;
            samplesToArgb (row.get(), storedRows.get() + (size_t) inBlock * (size_t) width, width, inks,
                           reader.info.saw_Adobe_marker);
            if (inBlock == rowsPerBlock - 1 || y == height - 1)
                ExifOrientation::placeRows (bitmap, orientation, width, height, y - inBlock, inBlock + 1,
                                            reinterpret_cast<const juce::uint8*> (storedRows.get()),
                                            (size_t) width * sizeof (juce::PixelARGB));
        }
        jpeg_finish_decompress (&reader.info);
    }
    return image;
}
#else
juce::Image decodePng (const juce::uint8* bytes, size_t numBytes, juce::InputStream* stream = nullptr)
{
    return stream != nullptr ? juce::ImageFileFormat::loadFrom (*stream)
                             : juce::ImageFileFormat::loadFrom (bytes, numBytes);
}
juce::Image decodeJpeg (const juce::uint8* bytes, size_t numBytes, juce::Point<int>, std::FILE* = nullptr)
{
    return juce::ImageFileFormat::loadFrom (bytes, numBytes);
}
#endif

//==============================================================================
// The header probe reads through this, from memory or from a file, so a file is looked at only
// where its header says to look.
class HeaderSource
{
public:
    virtual ~HeaderSource() = default;
    // Copies numBytes from position into destination; false when the data ends first.
    virtual bool read (juce::int64 position, void* destination, int numBytes) = 0;
    virtual juce::int64 length() const = 0;
};

class MemoryHeaderSource : public HeaderSource
{
public:
    MemoryHeaderSource (const void* dataToUse, size_t sizeToUse)
        : data (static_cast<const juce::uint8*> (dataToUse)), size ((juce::int64) sizeToUse)
    {
    }

    bool read (juce::int64 position, void* destination, int numBytes) override
    {
        if (position < 0 || numBytes < 0 || position + numBytes > size)
            return false;
        std::memcpy (destination, data + position, (size_t) numBytes);
        return true;
    }

    juce::int64 length() const override { return size; }

private:
    const juce::uint8* data;
    juce::int64 size;
};

class FileHeaderSource : public HeaderSource
{
public:
    explicit FileHeaderSource (juce::FileInputStream& streamToUse) : stream (streamToUse) {}

    bool read (juce::int64 position, void* destination, int numBytes) override
    {
        if (position < 0 || numBytes < 0 || position + numBytes > stream.getTotalLength())
            return false;
        return stream.setPosition (position) && stream.read (destination, numBytes) == numBytes;
    }

    juce::int64 length() const override { return stream.getTotalLength(); }

private:
    juce::FileInputStream& stream;
};

juce::uint32 bigEndian16 (const juce::uint8* b) { return ((juce::uint32) b[0] << 8) | b[1]; }
juce::uint32 bigEndian32 (const juce::uint8* b) { return (bigEndian16 (b) << 16) | bigEndian16 (b + 2); }
juce::uint32 littleEndian16 (const juce::uint8* b) { return ((juce::uint32) b[1] << 8) | b[0]; }
juce::uint32 littleEndian32 (const juce::uint8* b) { return (littleEndian16 (b + 2) << 16) | littleEndian16 (b); }

// Walks the segments up to the first frame header, which holds the size.
bool readJpegSize (HeaderSource& source, juce::int64& width, juce::int64& height)
{
    constexpr int kMaxSegments = 4096;
    constexpr int kMaxStrayBytes = 4096;
    int strayBytes = 0;
    juce::int64 position = 2;
    for (int segment = 0; segment < kMaxSegments; ++segment)
    {
        juce::uint8 marker[2];
        if (!source.read (position, marker, 2))
            return false;
        if (marker[0] != 0xff)
        {
            // Stray bytes before a marker, which libjpeg skips too (within reason).
            if (++strayBytes > kMaxStrayBytes)
                return false;
            ++position;
            --segment;
            continue;
        }
        if (marker[1] == 0xff) // fill byte before a marker
        {
            ++position;
            continue;
        }
        if (marker[1] == 0x01 || marker[1] == 0xd8 || (marker[1] >= 0xd0 && marker[1] <= 0xd7))
        {
            position += 2;
            continue;
        }
        if (marker[1] == 0xd9 || marker[1] == 0xda) // image end or scan before any frame
            return false;

        juce::uint8 lengthBytes[2];
        if (!source.read (position + 2, lengthBytes, 2))
            return false;
        const auto length = bigEndian16 (lengthBytes);
        if (length < 2)
            return false;

        const bool isFrame =
            marker[1] >= 0xc0 && marker[1] <= 0xcf && marker[1] != 0xc4 && marker[1] != 0xc8 && marker[1] != 0xcc;
        if (isFrame)
        {
            juce::uint8 frame[5];
            if (length < 7 || !source.read (position + 4, frame, 5))
                return false;
            height = bigEndian16 (frame + 1);
            width = bigEndian16 (frame + 3);
            return true;
        }
        position += 2 + (juce::int64) length;
    }
    return false;
}

std::optional<ImageDecoder::Header> probe (HeaderSource& source)
{
    using Format = ImageDecoder::Format;
    const auto fileLength = source.length();
    if (fileLength <= 0 || fileLength > ImageDecoder::kMaxFileBytes)
        return std::nullopt;

    juce::uint8 head[26] = {};
    const size_t available = (size_t) juce::jmin<juce::int64> (fileLength, (juce::int64) sizeof (head));
    if (!source.read (0, head, (int) available))
        return std::nullopt;

    juce::int64 width = 0, height = 0;
    Format format;
    if (isPng (head, available))
    {
        if (available < 24 || std::memcmp (head + 12, "IHDR", 4) != 0)
            return std::nullopt;
        format = Format::png;
        width = bigEndian32 (head + 16);
        height = bigEndian32 (head + 20);
    }
    else if (isJpeg (head, available))
    {
        format = Format::jpeg;
        if (!readJpegSize (source, width, height))
            return std::nullopt;
    }
    else if (isGif (head, available))
    {
        if (available < 10)
            return std::nullopt;
        format = Format::gif;
        width = littleEndian16 (head + 6);
        height = littleEndian16 (head + 8);
    }
    else if (isBmp (head, available))
    {
        if (available < 26)
            return std::nullopt;
        format = Format::bmp;
        if (littleEndian32 (head + 14) == 12) // the old core header: 16-bit sizes
        {
            width = littleEndian16 (head + 18);
            height = littleEndian16 (head + 20);
        }
        else
        {
            width = (juce::int32) littleEndian32 (head + 18);
            height = bmpAnnouncedHeight ((juce::int32) littleEndian32 (head + 22));
        }
    }
    else
    {
        return std::nullopt;
    }

    if (!withinPixelLimit (width, height))
        return std::nullopt;

    // No picture of that size takes more than 8 bytes a pixel (16-bit RGBA stored raw) plus room for
    // its metadata; a longer file is not read.
    constexpr juce::int64 kMetadataAllowance = 32 * 1024 * 1024;
    if (fileLength > width * height * 8 + kMetadataAllowance)
        return std::nullopt;

    return ImageDecoder::Header { format, (int) width, (int) height };
}

// While it lives, a size refusal on this thread is noted in *tooLarge (when given, cleared first).
// Nested probes and decodes that ask for nothing leave the outer note in place.
class SizeRefusalNote
{
public:
    explicit SizeRefusalNote (bool* tooLarge) : previous (refusedForSize)
    {
        if (tooLarge != nullptr)
        {
            *tooLarge = false;
            refusedForSize = tooLarge;
        }
    }
    ~SizeRefusalNote() { refusedForSize = previous; }

private:
    bool* previous;
    JUCE_DECLARE_NON_COPYABLE (SizeRefusalNote)
};

juce::Image decodeFull (const juce::uint8* bytes, size_t numBytes, juce::Point<int> maxSize)
{
    if (isPng (bytes, numBytes))
        return decodePng (bytes, numBytes);
    if (isJpeg (bytes, numBytes))
        return decodeJpeg (bytes, numBytes, maxSize);
    if (isGif (bytes, numBytes))
    {
        juce::MemoryInputStream stream (bytes, numBytes, false);
        return decodeGif (stream);
    }
    if (isBmp (bytes, numBytes))
        return decodeWithStb (bytes, (int) numBytes);
    return {};
}
} // namespace

std::optional<ImageDecoder::Header> ImageDecoder::probeMemory (const void* data, size_t numBytes, bool* tooLarge)
{
    const SizeRefusalNote note (tooLarge);
    if (data == nullptr)
        return std::nullopt;
    MemoryHeaderSource source (data, numBytes);
    return probe (source);
}

std::optional<ImageDecoder::Header> ImageDecoder::probeFile (const juce::File& file, bool* tooLarge)
{
    const SizeRefusalNote note (tooLarge);
    // Only regular files: a device never ends and a pipe blocks the caller until someone writes.
    std::error_code error;
    const auto status = std::filesystem::status (file.getFullPathName().toStdString(), error);
    if (error || !std::filesystem::is_regular_file (status))
        return std::nullopt;

    juce::FileInputStream stream (file);
    if (!stream.openedOk())
        return std::nullopt;

    FileHeaderSource source (stream);
    return probe (source);
}

juce::Image ImageDecoder::decodeFromMemory (const void* data, size_t numBytes, juce::Point<int> maxSize)
{
    if (data == nullptr || numBytes == 0 || (juce::int64) numBytes > kMaxFileBytes)
        return {};

    auto decoded = decodeFull (static_cast<const juce::uint8*> (data), numBytes, maxSize);
    if (maxSize.x > 0 || maxSize.y > 0)
        return fitWithin (decoded, maxSize);
    return decoded;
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
        const int chunk =
            stream.read (destination + numRead, (int) juce::jmin ((juce::int64) (1 << 24), announced - numRead));
        if (chunk <= 0)
            return {};
        numRead += chunk;
    }

    return decodeFromMemory (contents.getData(), contents.getSize());
}

juce::String ImageDecoder::tooLargeMessage()
{
    return "Picture too large (at most " + juce::String (kMaxPixels / 1000000) + " megapixels, " +
           juce::String (kMaxSide) + " pixels a side)";
}

namespace
{
juce::Image decodeWholeFile (const juce::File& file, juce::Point<int> maxSize)
{
    const auto header = ImageDecoder::probeFile (file);
    if (!header.has_value())
        return {};

    juce::FileInputStream fileStream (file);
    if (!fileStream.openedOk())
        return {};
    const auto length = fileStream.getTotalLength();
    if (length <= 0 || length > ImageDecoder::kMaxFileBytes)
        return {};

    // Every format is decoded as it is read (JPEG here only), so the file's bytes never sit in
    // memory beside the picture.
    juce::Image decoded;
    if (header->format == ImageDecoder::Format::gif)
    {
        decoded = decodeGif (fileStream);
    }
    else if (header->format == ImageDecoder::Format::png || header->format == ImageDecoder::Format::bmp)
    {
        juce::BufferedInputStream stream (fileStream, 1 << 16);
        if (header->format == ImageDecoder::Format::png)
        {
            decoded = decodePng (nullptr, 0, &stream);
        }
        else
        {
            juce::uint8 head[30] = {};
            if (stream.read (head, (int) sizeof (head)) != (int) sizeof (head) || !stream.setPosition (0))
                return {};
            decoded = decodeWithStb (head, (int) length, &stream);
        }
    }
#if JUCE_LINUX
    else if (header->format == ImageDecoder::Format::jpeg)
    {
        std::unique_ptr<std::FILE, int (*) (std::FILE*)> stdioFile (
            std::fopen (file.getFullPathName().toRawUTF8(), "rb"), std::fclose);
        if (stdioFile == nullptr)
            return {};
        decoded = decodeJpeg (nullptr, 0, maxSize, stdioFile.get());
    }
#endif
    else
    {
        juce::MemoryBlock contents ((size_t) length);
        if (fileStream.read (contents.getData(), (int) length) != (int) length)
            return {};
        decoded = decodeFull (static_cast<const juce::uint8*> (contents.getData()), contents.getSize(), maxSize);
    }

    if (maxSize.x > 0 || maxSize.y > 0)
        return ImageDecoder::fitWithin (decoded, maxSize);
    return decoded;
}
} // namespace

juce::Image ImageDecoder::decodeFile (const juce::File& file, juce::Point<int> maxSize, bool* tooLarge)
{
    const SizeRefusalNote note (tooLarge);
    auto image = decodeWholeFile (file, maxSize);
    if (image.isValid() && tooLarge != nullptr)
        *tooLarge = false;
    return image;
}

juce::Point<int> ImageDecoder::fittedSize (int width, int height, juce::Point<int> maxSize)
{
    const double limitX = maxSize.x > 0 ? (double) maxSize.x / width : 1.0;
    const double limitY = maxSize.y > 0 ? (double) maxSize.y / height : 1.0;
    const double scale = juce::jmin (1.0, limitX, limitY);
    if (scale >= 1.0)
        return { width, height };
    return { juce::jmax (1, (int) std::floor (width * scale + 0.5)),
             juce::jmax (1, (int) std::floor (height * scale + 0.5)) };
}

juce::Image ImageDecoder::fitWithin (const juce::Image& image, juce::Point<int> maxSize)
{
    if (!image.isValid())
        return {};

    const int width = image.getWidth(), height = image.getHeight();
    const auto size = fittedSize (width, height, maxSize);
    if (size.x == width && size.y == height)
        return image;

    // A box filter: every source pixel counts once, so a large reduction does not alias. Channels
    // are averaged as stored (premultiplied), which is the right average for premultiplied pixels.
    const auto source = image.convertedToFormat (juce::Image::ARGB);
    juce::Image fitted (juce::Image::ARGB, size.x, size.y, false);
    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (fitted, juce::Image::BitmapData::writeOnly);

    std::vector<juce::uint64> sums ((size_t) size.x * 4);
    std::vector<int> firstColumn ((size_t) size.x + 1);
    for (int x = 0; x <= size.x; ++x)
        firstColumn[(size_t) x] = (int) ((juce::int64) x * width / size.x);

    for (int y = 0; y < size.y; ++y)
    {
        if (decodingCancelled())
            return {};
        const int top = (int) ((juce::int64) y * height / size.y);
        const int bottom = juce::jmax (top + 1, (int) ((juce::int64) (y + 1) * height / size.y));
        std::fill (sums.begin(), sums.end(), 0);
        for (int sy = top; sy < bottom; ++sy)
        {
            const auto* row = in.getLinePointer (sy);
            for (int x = 0; x < size.x; ++x)
            {
                auto* sum = sums.data() + (size_t) x * 4;
                const int right = juce::jmax (firstColumn[(size_t) x] + 1, firstColumn[(size_t) x + 1]);
                for (int sx = firstColumn[(size_t) x]; sx < right; ++sx)
                {
                    const auto* pixel = row + (size_t) sx * (size_t) in.pixelStride;
                    sum[0] += pixel[0];
                    sum[1] += pixel[1];
                    sum[2] += pixel[2];
                    sum[3] += pixel[3];
                }
            }
        }

        auto* destination = out.getLinePointer (y);
        for (int x = 0; x < size.x; ++x)
        {
            const int right = juce::jmax (firstColumn[(size_t) x] + 1, firstColumn[(size_t) x + 1]);
            const auto count = (juce::uint64) (right - firstColumn[(size_t) x]) * (juce::uint64) (bottom - top);
            for (int c = 0; c < 4; ++c)
                destination[(size_t) x * (size_t) out.pixelStride + (size_t) c] =
                    (juce::uint8) ((sums[(size_t) x * 4 + (size_t) c] + count / 2) / count);
        }
    }
    return fitted;
}
