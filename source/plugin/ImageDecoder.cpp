#include "plugin/ImageDecoder.h"
#include "plugin/ExifOrientation.h"

#define STBI_ONLY_GIF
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

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

// Which reader takes which format, and why: the framework's own readers are not safe on hostile
// files. Its PNG and JPEG error handlers return into libpng and libjpeg after a fatal error, which
// then crash on corrupt files, and its GIF reader sizes the image from the frame rather than the
// screen and reads outside its tables on ordinary files. So PNG and JPEG go to libpng and libjpeg
// directly, with error handlers that leave them as they must, and GIF and BMP go to stb. stb is
// not used for the other two: its JPEG reader in this version writes past a table on corrupt
// Huffman tables, and its PNG reader keeps growing its buffer while a compressed stream goes on,
// whatever the header announced. Every reader checks the announced size against kMaxPixels before
// it allocates the picture. The fallback for other systems is meant for macOS, where the
// framework hands PNG and JPEG to the system's decoders.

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

bool isBmp (const juce::uint8* bytes, size_t numBytes)
{
    return numBytes >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

// Where a decode on this thread notes that a picture was refused for its size, if its caller asks.
thread_local bool* refusedForSize = nullptr;

bool withinPixelLimit (juce::int64 width, juce::int64 height)
{
    if (width <= 0 || height <= 0)
        return false;
    const bool within = width <= ImageDecoder::kMaxSide && height <= ImageDecoder::kMaxSide
                        && width * height <= ImageDecoder::kMaxPixels;
    if (!within && refusedForSize != nullptr)
        *refusedForSize = true;
    return within;
}

// A BMP whose height is negative stores its rows top-down; its size is the height's magnitude.
// stb reads both orders, but reports the height as stored.
juce::int64 bmpAnnouncedHeight (int heightAsStored)
{
    return heightAsStored == std::numeric_limits<int>::min() ? 0 : std::abs ((juce::int64) heightAsStored);
}

juce::Image decodeWithStb (const juce::uint8* bytes, int numBytes)
{
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory (bytes, numBytes, &width, &height, &channels) == 0)
        return {};
    const bool bmp = numBytes >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
    if (bmp)
        height = (int) bmpAnnouncedHeight (height);
    if (!withinPixelLimit (width, height))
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
        stbi_load_from_memory (bytes, numBytes, &width, &height, &channels, 4), stbi_image_free);
    if (pixels == nullptr || !withinPixelLimit (width, height))
        return {};

    juce::Image image (juce::Image::ARGB, width, height, false);
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const auto* source = pixels.get() + (size_t)y * (size_t)width * 4;
        for (int x = 0; x < width; ++x, source += 4)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y));
            pixel->setARGB (source[3], source[0], source[1], source[2]);
            pixel->premultiply();
        }
    }
    return image;
}

#if JUCE_LINUX
//==============================================================================
// Both libraries report fatal errors through a callback that must not return; it jumps back to
// the setjmp in the reading function. Only objects that exist before a setjmp, and are not
// touched by the jump, are used after it.

struct PngSource
{
    const juce::uint8* data;
    size_t remaining;
};

void readPngBytes (png_structp png, png_bytep destination, png_size_t length)
{
    auto* source = static_cast<PngSource*> (png_get_io_ptr (png));
    if (length > source->remaining)
        png_error (png, "truncated");
    std::memcpy (destination, source->data, length);
    source->data += length;
    source->remaining -= length;
}

void onPngError (png_structp png, png_const_charp)
{
    png_longjmp (png, 1);
}
void onPngWarning (png_structp, png_const_charp) {}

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

juce::Image decodePng (const juce::uint8* bytes, size_t numBytes)
{
    PngReader reader;
    if (reader.png == nullptr || reader.info == nullptr)
        return {};

    PngSource source{bytes, numBytes};
    juce::Image image;
    juce::HeapBlock<png_bytep> rows;
    png_uint_32 width = 0, height = 0;

    if (setjmp (png_jmpbuf (reader.png)) != 0)
        return {};

    png_set_read_fn (reader.png, &source, readPngBytes);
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
    png_set_interlace_handling (reader.png);
    png_read_update_info (reader.png, reader.info);
    if (png_get_rowbytes (reader.png, reader.info) != (size_t)width * 4)
        return {};

    image = juce::Image (juce::Image::ARGB, (int)width, (int)height, false);
    rows.malloc (height);
    {
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readWrite);
        if (bitmap.pixelStride != 4)
            return {};
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = bitmap.getLinePointer ((int)y);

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

void onJpegError (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}
void onJpegMessage (j_common_ptr, int) {}
void onJpegOutput (j_common_ptr) {}

// A progressive file can hold thousands of tiny scans that each walk the whole picture.
void onJpegProgress (j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > kMaxJpegScans)
        std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

struct JpegReader
{
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    jpeg_progress_mgr progress{};
    volatile bool created = false; // set after the first setjmp, read after a jump

    ~JpegReader()
    {
        if (created)
            jpeg_destroy_decompress (&info);
    }
};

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

juce::Image decodeJpeg (const juce::uint8* bytes, size_t numBytes)
{
    // Rows go straight to where they belong in the upright picture: no second full-size copy.
    const int orientation = ExifOrientation::fromJpeg (bytes, numBytes);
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
    jpeg_mem_src (&reader.info, bytes, (unsigned long)numBytes);
    if (jpeg_read_header (&reader.info, TRUE) != JPEG_HEADER_OK)
        return {};

    if (!withinPixelLimit (reader.info.image_width, reader.info.image_height))
        return {};

    const bool inks = isInkJpeg (reader.info);
    const int components = inks ? 4 : 3;
    reader.info.out_color_space = inks ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress (&reader.info);

    const int width = (int)reader.info.output_width;
    const int height = (int)reader.info.output_height;
    if (!withinPixelLimit (width, height) || reader.info.output_components != components)
        return {};

    const auto upright = ExifOrientation::uprightSize (orientation, width, height);
    image = juce::Image (juce::Image::ARGB, upright.x, upright.y, false);
    row.malloc ((size_t)width * (size_t)components);
    // A quarter turn places several rows at once, in a block of at most 4 MB.
    const int rowsPerBlock =
        orientation >= 5 ? juce::jlimit (1, ExifOrientation::kRowsPerBlock, (4 << 20) / (width * 4)) : 1;
    storedRows.malloc ((size_t)width * (size_t)rowsPerBlock);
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
            samplesToArgb (row.get(), storedRows.get() + (size_t)inBlock * (size_t)width, width, inks,
                           reader.info.saw_Adobe_marker);
            if (inBlock == rowsPerBlock - 1 || y == height - 1)
                ExifOrientation::placeRows (bitmap, orientation, width, height, y - inBlock, inBlock + 1,
                                            reinterpret_cast<const juce::uint8*> (storedRows.get()),
                                            (size_t)width * sizeof (juce::PixelARGB));
        }
        jpeg_finish_decompress (&reader.info);
    }
    return image;
}
#else
juce::Image decodePng (const juce::uint8* bytes, size_t numBytes)
{
    return juce::ImageFileFormat::loadFrom (bytes, numBytes);
}
juce::Image decodeJpeg (const juce::uint8* bytes, size_t numBytes)
{
    return juce::ImageFileFormat::loadFrom (bytes, numBytes);
}
#endif
} // namespace

juce::Image ImageDecoder::decodeFromMemory (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || (juce::int64)numBytes > kMaxFileBytes)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (isPng (bytes, numBytes))
        return decodePng (bytes, numBytes);
    if (isJpeg (bytes, numBytes))
        return decodeJpeg (bytes, numBytes);
    if (isGif (bytes, numBytes) || isBmp (bytes, numBytes))
        return decodeWithStb (bytes, (int)numBytes);
    return {};
}

juce::Image ImageDecoder::decodeStream (juce::InputStream& stream)
{
    const auto announced = stream.getTotalLength() - stream.getPosition();
    if (announced <= 0 || announced > kMaxFileBytes)
        return {};

    juce::MemoryBlock contents ((size_t)announced);
    auto* destination = static_cast<char*> (contents.getData());
    juce::int64 numRead = 0;
    while (numRead < announced)
    {
        const int chunk =
            stream.read (destination + numRead, (int)juce::jmin ((juce::int64) (1 << 24), announced - numRead));
        if (chunk <= 0)
            return {};
        numRead += chunk;
    }

    return decodeFromMemory (contents.getData(), contents.getSize());
}

juce::Image ImageDecoder::decodeFile (const juce::File& file, bool& tooLarge)
{
    tooLarge = false;
    const juce::ScopedValueSetter<bool*> noting (refusedForSize, &tooLarge);
    auto image = decodeFile (file);
    if (image.isValid())
        tooLarge = false;
    return image;
}

juce::String ImageDecoder::tooLargeMessage()
{
    return "Picture too large (at most " + juce::String (kMaxPixels / 1000000) + " megapixels, "
           + juce::String (kMaxSide) + " pixels a side)";
}

juce::Image ImageDecoder::decodeFile (const juce::File& file)
{
    // Only regular files: a device never ends and a pipe blocks the caller until someone writes.
    std::error_code error;
    const auto status = std::filesystem::status (file.getFullPathName().toStdString(), error);
    if (error || !std::filesystem::is_regular_file (status))
        return {};

    juce::FileInputStream stream (file);
    if (!stream.openedOk())
        return {};

    return decodeStream (stream);
}
