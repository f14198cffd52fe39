/*
 * Compares the pictures that ImageDecoder makes from GIF bytes with two references: the frame
 * description the bytes were encoded from, and stb's reader, which is compiled in here. Seeded
 * helpers build repeatable frames, and pixels are compared as straight ARGB with fully transparent
 * ones reduced to 0. The first test uses intact files and both references; the second damages an
 * encoded file, after which only stb can say what the result should be.
 */
#include "plugin/ImageDecoder.h"
#include "support/PictureFiles.h"

// stb's GIF reader, which the project used before its own, as the reference for the pixels.
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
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

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace
{
using PictureFiles::GifFrame;

// The standard fixes the sequence of mt19937, so a seed gives the same colours everywhere. The
// mask leaves the top byte empty for the alpha that expectedPixel adds.
std::vector<juce::uint32> palette (int size, unsigned seed)
{
    std::mt19937 random (seed);
    std::vector<juce::uint32> colours ((size_t) size);
    for (auto& colour : colours)
        colour = random() & 0xffffffu;
    return colours;
}

// Starts with a frame that fills its screen; tests then change single fields. The remainder keeps
// each index inside the palette, and colours must be from 1 to 256 for an index to fit its byte.
// The indices use another seed than the palette.
GifFrame frame (int width, int height, int colours, unsigned seed)
{
    GifFrame f;
    f.screenWidth = f.frameWidth = width;
    f.screenHeight = f.frameHeight = height;
    f.palette = palette (colours, seed);
    std::mt19937 random (seed + 1);
    f.indices.resize ((size_t) width * (size_t) height);
    for (auto& index : f.indices)
        index = (juce::uint8) (random() % (unsigned) colours);
    return f;
}

// The colour the frame puts at (x, y) of the screen, as straight ARGB.
juce::uint32 expectedPixel (const GifFrame& f, int x, int y)
{
    const bool inFrame = x >= f.frameX && x < f.frameX + f.frameWidth && y >= f.frameY && y < f.frameY + f.frameHeight;
    // Index 0 stands for no background here, which leaves the uncovered part of the screen
    // transparent.
    if (!inFrame)
        return f.backgroundIndex > 0 ? 0xff000000u | f.palette[(size_t) f.backgroundIndex] : 0u;

    // Screen coordinates become frame coordinates first. With a frame 21 wide at (5, 3), screen
    // pixel (7, 4) is index 1 * 21 + 2 = 23.
    const int index = f.indices[(size_t) (y - f.frameY) * (size_t) f.frameWidth + (size_t) (x - f.frameX)];
    return index == f.transparentIndex ? 0u : 0xff000000u | f.palette[(size_t) index];
}

// The colour under a fully transparent pixel is not visible and may differ between decoders, so it
// is dropped before comparing.
juce::uint32 argbAt (const juce::Image& image, int x, int y)
{
    const auto colour = image.getPixelAt (x, y);
    return colour.getAlpha() == 0 ? 0u : colour.getARGB();
}

// Owns the buffer stb allocated, which has to go back through stbi_image_free. The pointer is null
// when stb refused the data, so check it before calling argbAt, which reads four bytes per pixel
// in the order red, green, blue, alpha.
struct StbPixels
{
    int width = 0, height = 0;
    std::unique_ptr<stbi_uc, void (*) (void*)> rgba { nullptr, stbi_image_free };

    juce::uint32 argbAt (int x, int y) const
    {
        const auto* p = rgba.get() + ((size_t) y * (size_t) width + (size_t) x) * 4;
        return p[3] == 0
                   ? 0u
                   : ((juce::uint32) p[3] << 24) | ((juce::uint32) p[0] << 16) | ((juce::uint32) p[1] << 8) | p[2];
    }
};

StbPixels decodeWithStb (const PictureFiles::Bytes& bytes)
{
    StbPixels pixels;
    int channels = 0;
    // The last argument asks for four channels whatever the file holds, which argbAt relies on;
    // the count written to channels is not needed.
    pixels.rgba.reset (
        stbi_load_from_memory (bytes.data(), (int) bytes.size(), &pixels.width, &pixels.height, &channels, 4));
    return pixels;
}
} // namespace

TEST (GifReader, DrawsTheFirstFrameAsEncoded)
{
    struct Row
    {
        const char* name;
        GifFrame frame;
    };
    std::vector<Row> rows;
    rows.push_back ({ "256 colours at random: codes grow to 12 bits, the table resets", frame (200, 150, 256, 1) });
    {
        auto f = frame (37, 23, 16, 2);
        f.interlaced = true;
        rows.push_back ({ "interlaced, rows not a multiple of 8", f });
    }
    {
        auto f = frame (21, 13, 8, 3);
        // The 21 by 13 frame covers columns 5 to 25 and rows 3 to 15 of this screen; the rest must
        // come out transparent.
        f.screenWidth = 40;
        f.screenHeight = 30;
        f.frameX = 5;
        f.frameY = 3;
        f.localPalette = true;
        f.transparentIndex = 2;
        rows.push_back ({ "a local table with a transparent colour, the frame offset in a larger screen", f });
    }
    {
        auto f = frame (16, 16, 4, 4);
        f.transparentIndex = 0;
        rows.push_back ({ "the global table with a transparent colour", f });
    }
    {
        auto f = frame (500, 400, 2, 5);
        std::fill (f.indices.begin(), f.indices.end(), 1);
        rows.push_back ({ "one colour over 200000 pixels: long codes", f });
    }
    {
        auto f = frame (9, 7, 4, 6);
        f.screenWidth = 15;
        f.screenHeight = 11;
        f.frameX = 6;
        f.frameY = 4;
        // Any index above 0 also leaves stb out of the comparison for this row.
        f.backgroundIndex = 3;
        rows.push_back ({ "a background colour where the frame leaves the screen uncovered", f });
    }

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto& f = row.frame;
        const auto bytes = PictureFiles::encodeGif (f);
        const auto image = ImageDecoder::decodeFromMemory (bytes.data(), bytes.size());
        ASSERT_TRUE (image.isValid());
        ASSERT_EQ (image.getWidth(), f.screenWidth);
        ASSERT_EQ (image.getHeight(), f.screenHeight);

        // stb puts the background colour's channels in the wrong order; elsewhere it is the reference.
        const auto stb = decodeWithStb (bytes);
        ASSERT_NE (stb.rgba, nullptr);
        // Counted instead of expected one by one, so a broken decoder gives one failure per row,
        // not up to 200000.
        int mismatches = 0, stbMismatches = 0;
        for (int y = 0; y < f.screenHeight; ++y)
            for (int x = 0; x < f.screenWidth; ++x)
            {
                mismatches += argbAt (image, x, y) != expectedPixel (f, x, y) ? 1 : 0;
                if (f.backgroundIndex == 0)
                    stbMismatches += argbAt (image, x, y) != stb.argbAt (x, y) ? 1 : 0;
            }
        EXPECT_EQ (mismatches, 0);
        EXPECT_EQ (stbMismatches, 0);
    }
}

TEST (GifReader, DamagedDataIsReadAsStbReadsIt)
{
    // Cut short, the picture keeps what was drawn; corrupt codes refuse it, as stb does.
    const auto f = frame (120, 80, 64, 7);
    const auto bytes = PictureFiles::encodeGif (f);
    // Header and screen descriptor, 64 colours of three bytes, the image descriptor and the code
    // size byte: 13 + 192 + 10 + 1 = 216. That is the length byte of the first data block, so the
    // codes begin at 217.
    const size_t pixelsStart = 13 + 64 * 3 + 10 + 1;

    struct Row
    {
        const char* name;
        PictureFiles::Bytes bytes;
    };
    std::vector<Row> rows;
    for (const auto fraction : { 0.3, 0.6, 0.95 })
        rows.push_back ({ "cut short", PictureFiles::truncated (bytes, (size_t) (bytes.size() * fraction)) });
    // Near the start, in the middle and near the end of the file, all behind the colour table.
    for (const size_t at : { pixelsStart + 3, bytes.size() / 2, bytes.size() - 10 })
        rows.push_back ({ "corrupted", PictureFiles::corrupted (bytes, at, 4) });
    // 40 bytes leave 27 after the first 13, so only 9 of the 64 colours are there.
    rows.push_back ({ "cut inside the colour table", PictureFiles::truncated (bytes, 40) });
    {
        auto noClear = bytes;
        noClear[pixelsStart + 1] = 0x00; // the first code is no longer the clear code
        rows.push_back ({ "no clear code first", noClear });
    }

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.name) + " (" + juce::String ((int) row.bytes.size()) + " bytes)");
        const auto image = ImageDecoder::decodeFromMemory (row.bytes.data(), row.bytes.size());
        const auto stb = decodeWithStb (row.bytes);
        // Both must accept or both refuse. A shared refusal passes, and there are no pixels left
        // to compare.
        ASSERT_EQ (image.isValid(), stb.rgba != nullptr);
        if (!image.isValid())
            continue;

        // The frame only supplies the size now, as its indices no longer describe the damaged
        // data.
        int mismatches = 0;
        for (int y = 0; y < f.screenHeight; ++y)
            for (int x = 0; x < f.screenWidth; ++x)
                mismatches += argbAt (image, x, y) != stb.argbAt (x, y) ? 1 : 0;
        EXPECT_EQ (mismatches, 0);
    }
}
