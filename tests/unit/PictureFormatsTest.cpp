#include "analysis/ImageRescaler.h"
#include "plugin/ExifOrientation.h"
#include "plugin/ImageDecoder.h"
#include "support/PictureFiles.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
using PictureFiles::Bytes;

juce::Colour letterColour (char letter)
{
    switch (letter)
    {
        case 'A':
            return juce::Colour (0xffff0000);
        case 'B':
            return juce::Colour (0xff00ff00);
        case 'C':
            return juce::Colour (0xff0000ff);
        case 'D':
            return juce::Colour (0xffffff00);
        case 'E':
            return juce::Colour (0xffff00ff);
        default:
            return juce::Colour (0xff00ffff); // F
    }
}

// A picture of lettered blocks, rows separated by '/': "ABC/DEF" is three blocks wide, two high.
juce::Image makeLettered (const std::string& layout, int block)
{
    std::vector<std::string> rows;
    for (size_t start = 0;;)
    {
        const auto end = layout.find ('/', start);
        rows.push_back (layout.substr (start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    juce::Image image (juce::Image::ARGB, (int) rows[0].size() * block, (int) rows.size() * block, true);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt (x, y, letterColour (rows[(size_t) (y / block)][(size_t) (x / block)]));
    return image;
}

// Every pixel of a picture made with block 1, or each block's centre pixel, against the layout.
void expectLayout (const juce::Image& image, const std::string& layout, int block, int tolerance)
{
    const auto expected = makeLettered (layout, 1);
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), expected.getWidth() * block);
    ASSERT_EQ (image.getHeight(), expected.getHeight() * block);
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
        {
            const auto want = expected.getPixelAt (x, y);
            const auto got = image.getPixelAt (x * block + block / 2, y * block + block / 2);
            EXPECT_NEAR (got.getRed(), want.getRed(), tolerance) << "block " << x << "," << y;
            EXPECT_NEAR (got.getGreen(), want.getGreen(), tolerance) << "block " << x << "," << y;
            EXPECT_NEAR (got.getBlue(), want.getBlue(), tolerance) << "block " << x << "," << y;
            EXPECT_EQ (got.getAlpha(), 255) << "block " << x << "," << y;
        }
}

// Each block's centre, for a picture of any size: the blocks then need not be whole pixels.
void expectLayoutAtAnySize (const juce::Image& image, const std::string& layout, int tolerance)
{
    const auto expected = makeLettered (layout, 1);
    ASSERT_TRUE (image.isValid());
    const int columns = expected.getWidth(), rows = expected.getHeight();
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
        {
            const auto want = expected.getPixelAt (x, y);
            const auto got = image.getPixelAt ((2 * x + 1) * image.getWidth() / (2 * columns),
                                               (2 * y + 1) * image.getHeight() / (2 * rows));
            EXPECT_NEAR (got.getRed(), want.getRed(), tolerance) << "block " << x << "," << y;
            EXPECT_NEAR (got.getGreen(), want.getGreen(), tolerance) << "block " << x << "," << y;
            EXPECT_NEAR (got.getBlue(), want.getBlue(), tolerance) << "block " << x << "," << y;
        }
}

juce::Image decode (const Bytes& bytes) { return ImageDecoder::decodeFromMemory (bytes.data(), bytes.size()); }

void expectSamePixels (const juce::Image& actual, const juce::Image& expected)
{
    ASSERT_TRUE (actual.isValid());
    ASSERT_EQ (actual.getWidth(), expected.getWidth());
    ASSERT_EQ (actual.getHeight(), expected.getHeight());
    int differing = 0;
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
            differing += actual.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

// The stored picture "ABC/DEF" as each orientation says it is to be seen.
struct OrientationCase
{
    int orientation;
    const char* upright;
};

constexpr OrientationCase kOrientations[] = {
    { 1, "ABC/DEF" },  { 2, "CBA/FED" },  { 3, "FED/CBA" },  { 4, "DEF/ABC" },
    { 5, "AD/BE/CF" }, { 6, "DA/EB/FC" }, { 7, "FC/EB/DA" }, { 8, "CF/BE/AD" },
};
} // namespace

TEST (PictureOrientation, EachExifOrientationTurnsThePictureUpright)
{
    // PNG is lossless: a 3 x 2 picture, pixel by pixel. JPEG blurs across blocks: 28-pixel blocks,
    // checked at their centres, which lie in coding units of one colour; 56 rows are not a whole
    // number of the 16-row blocks a quarter turn places at once.
    const auto png = PictureFiles::encodePng (makeLettered ("ABC/DEF", 1));
    const auto jpeg = PictureFiles::encodeJpeg (makeLettered ("ABC/DEF", 28));
    // Rows placed as they are read, as for JPEG, when the eXIf chunk comes first: 56 rows, again
    // not a whole number of blocks.
    const auto largerPng = PictureFiles::encodePng (makeLettered ("ABC/DEF", 28));

    for (const auto& c : kOrientations)
    {
        SCOPED_TRACE ("orientation " + std::to_string (c.orientation));
        const auto bigEndian = PictureFiles::makeExifBlock (c.orientation, true);
        const auto littleEndian = PictureFiles::makeExifBlock (c.orientation, false);

        {
            SCOPED_TRACE ("larger png, eXIf before and after the pixels");
            const auto asStored = decode (largerPng);
            const auto placed = decode (PictureFiles::withPngChunk (largerPng, "eXIf", bigEndian));
            expectLayout (placed, c.upright, 28, 0);
            expectSamePixels (placed, ExifOrientation::apply (asStored, c.orientation));
            expectSamePixels (decode (PictureFiles::withPngChunk (largerPng, "eXIf", bigEndian, true)), placed);
        }

        {
            SCOPED_TRACE ("png, eXIf before the pixels");
            expectLayout (decode (PictureFiles::withPngChunk (png, "eXIf", bigEndian)), c.upright, 1, 0);
        }
        {
            SCOPED_TRACE ("png, eXIf after the pixels");
            expectLayout (decode (PictureFiles::withPngChunk (png, "eXIf", littleEndian, true)), c.upright, 1, 0);
        }
        {
            SCOPED_TRACE ("jpeg, big-endian Exif");
            expectLayout (decode (PictureFiles::withExifSegment (jpeg, bigEndian)), c.upright, 28, 12);
        }
        {
            SCOPED_TRACE ("jpeg, little-endian Exif");
            const auto turned = decode (PictureFiles::withExifSegment (jpeg, littleEndian));
            expectLayout (turned, c.upright, 28, 12);
            // Every pixel, the last partial block of rows included, where turning the picture
            // decoded as stored puts it.
            expectSamePixels (turned, ExifOrientation::apply (decode (jpeg), c.orientation));
        }
    }
}

TEST (PictureOrientation, FilesAndReducedDecodesTurnToo)
{
    // Files are decoded as they are read (libpng from a stream, libjpeg from the file), and a JPEG
    // decoded for a bound is scaled by libjpeg itself: each path turns the picture, the reduced one
    // by the size libjpeg puts out, and the bound applies to the upright picture.
    const prismora::test::TemporaryFolder folder;
    const auto png = PictureFiles::encodePng (makeLettered ("ABC/DEF", 1));
    const auto jpeg = PictureFiles::encodeJpeg (makeLettered ("ABC/DEF", 64)); // 192 x 128 stored
    const auto write = [] (const juce::File& file, const Bytes& bytes)
    { return file.replaceWithData (bytes.data(), bytes.size()); };

    for (const auto& c : kOrientations)
    {
        SCOPED_TRACE ("orientation " + std::to_string (c.orientation));
        const auto exif = PictureFiles::makeExifBlock (c.orientation, c.orientation % 2 == 0);
        const bool quarterTurn = c.orientation >= 5;
        const int uprightWidth = quarterTurn ? 128 : 192, uprightHeight = quarterTurn ? 192 : 128;

        const auto pngFile = folder.file ("turned.png");
        ASSERT_TRUE (write (pngFile, PictureFiles::withPngChunk (png, "eXIf", exif, true)));
        expectLayout (ImageDecoder::decodeFile (pngFile), c.upright, 1, 0);

        const auto jpegFile = folder.file ("turned.jpg");
        ASSERT_TRUE (write (jpegFile, PictureFiles::withExifSegment (jpeg, exif)));
        expectLayout (ImageDecoder::decodeFile (jpegFile), c.upright, 64, 12);

        // Bounds libjpeg's quarter scale meets exactly, and ones between its scales (the
        // upright size is then fitted from libjpeg's output), from the file and from memory.
        const auto jpegBytes = PictureFiles::withExifSegment (jpeg, exif);
        for (const auto bound :
             { juce::Point<int> { 48, 48 }, juce::Point<int> { 40, 40 }, juce::Point<int> { 100, 30 } })
        {
            SCOPED_TRACE ("bound " + bound.toString().toStdString());
            const auto want = ImageDecoder::fittedSize (uprightWidth, uprightHeight, bound);
            for (const auto& reduced : { ImageDecoder::decodeFile (jpegFile, bound),
                                         ImageDecoder::decodeFromMemory (jpegBytes.data(), jpegBytes.size(), bound) })
            {
                ASSERT_TRUE (reduced.isValid());
                EXPECT_EQ (reduced.getWidth(), want.x);
                EXPECT_EQ (reduced.getHeight(), want.y);
                expectLayoutAtAnySize (reduced, c.upright, 16);
            }
        }
    }
}

TEST (PictureOrientation, TurningKeepsThePixelFormatAndEveryPixel)
{
    const auto rgb = makeLettered ("ABC/DEF", 1).convertedToFormat (juce::Image::RGB);
    for (const auto& c : kOrientations)
    {
        SCOPED_TRACE ("orientation " + std::to_string (c.orientation));
        const auto upright = ExifOrientation::apply (rgb, c.orientation);
        EXPECT_EQ (upright.getFormat(), juce::Image::RGB);
        expectLayout (upright, c.upright, 1, 0);
    }

    // A picture of several blocks of rows and a partial one: each turn and the turn that undoes it
    // (a quarter turn one way and the other; every other case is its own inverse) give it back.
    const auto gradient = PictureFiles::makeGradient (7, 37);
    for (const auto& [orientation, inverse] :
         { std::pair { 2, 2 }, std::pair { 3, 3 }, std::pair { 4, 4 }, std::pair { 5, 5 }, std::pair { 6, 8 },
           std::pair { 7, 7 }, std::pair { 8, 6 } })
    {
        SCOPED_TRACE ("orientation " + std::to_string (orientation) + " undone by " + std::to_string (inverse));
        const auto turned = ExifOrientation::apply (gradient, orientation);
        EXPECT_EQ (turned.getWidth(), orientation >= 5 ? 37 : 7);
        expectSamePixels (ExifOrientation::apply (turned, inverse), gradient);
    }
}

namespace
{
// The big-endian block of makeExifBlock (orientation 6): header 0..7, IFD0 at 8 with its count,
// the width entry at 10, the orientation entry at 22 (type at 24, count at 26, value at 30) and
// the next-directory offset at 34; 38 bytes in all.
Bytes exifSix() { return PictureFiles::makeExifBlock (6, true); }

Bytes patched (Bytes bytes, size_t at, std::initializer_list<juce::uint8> values)
{
    for (auto v : values)
    {
        if (at >= bytes.size())
            bytes.resize (at + 1);
        bytes[at++] = v;
    }
    return bytes;
}

Bytes withSecondDirectory (Bytes block, int orientation)
{
    // IFD0 loses its orientation entry (tag rewritten to an unknown one); IFD1 holds one.
    block = patched (block, 22, { 0x99, 0x99 });
    block = patched (block, 34, { 0, 0, 0, 38 });
    const Bytes second { 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, (juce::uint8) orientation, 0, 0, 0, 0, 0, 0 };
    block.insert (block.end(), second.begin(), second.end());
    return block;
}

struct ExifCase
{
    const char* name;
    Bytes block;
    int expected;
};

std::vector<ExifCase> exifCases()
{
    const auto good = exifSix();
    return {
        { "a good block", good, 6 },
        { "IFD0 whose next directory is itself", patched (good, 34, { 0, 0, 0, 8 }), 6 },
        { "IFD0 without orientation whose next directory is itself",
          patched (patched (good, 22, { 0x99, 0x99 }), 34, { 0, 0, 0, 8 }), 1 },
        { "orientation only in the thumbnail's directory", withSecondDirectory (good, 6), 1 },
        { "two directories pointing at each other", patched (withSecondDirectory (good, 3), 52, { 0, 0, 0, 8 }), 1 },
        { "IFD0 offset past the end", patched (good, 4, { 0xff, 0xff, 0xff, 0xf0 }), 1 },
        { "IFD0 offset at the last byte", patched (good, 4, { 0, 0, 0, 37 }), 1 },
        { "IFD0 offset at the header (count read from the byte-order mark)", patched (good, 4, { 0, 0, 0, 0 }), 1 },
        { "entry count far past the end", patched (good, 8, { 0xff, 0xff }), 1 },
        { "entry count one more than fits", patched (good, 8, { 0, 3 }), 1 },
        { "no entries", patched (good, 8, { 0, 0 }), 1 },
        { "orientation as a LONG", patched (good, 24, { 0, 4 }), 1 },
        { "orientation with a count of two", patched (good, 26, { 0, 0, 0, 2 }), 1 },
        { "orientation with a huge count", patched (good, 26, { 0xff, 0xff, 0xff, 0xff }), 1 },
        { "orientation 0", patched (good, 30, { 0, 0 }), 1 },
        { "orientation 9", patched (good, 30, { 0, 9 }), 1 },
        { "orientation 65535", patched (good, 30, { 0xff, 0xff }), 1 },
        { "mixed byte-order mark", patched (good, 0, { 'M', 'I' }), 1 },
        { "wrong magic number", patched (good, 2, { 0, 43 }), 1 },
        { "empty", {}, 1 },
    };
}
} // namespace

TEST (ExifOrientationParsing, HostileBlocksReadAsUprightAndGoodOnesAsWritten)
{
    for (const auto& c : exifCases())
        EXPECT_EQ (ExifOrientation::fromTiff (c.block.data(), c.block.size()), c.expected) << c.name;

    // Every cut: the table must fit whole; the next-directory offset after it may be missing.
    const auto good = exifSix();
    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_EQ (ExifOrientation::fromTiff (good.data(), length), length >= 34 ? 6 : 1) << "cut to " << length;
}

TEST (ExifOrientationParsing, FindsTheExifSegmentAmongAJpegsSegments)
{
    const auto plain = PictureFiles::encodeJpeg (makeLettered ("AB", 8));
    const auto withExif = PictureFiles::withExifSegment (plain, exifSix());
    const auto orientationOf = [] (const Bytes& b) { return ExifOrientation::fromJpeg (b.data(), b.size()); };

    // An XMP segment, also APP1, before the Exif one.
    auto afterXmp = withExif;
    const Bytes xmp { 0xff, 0xe1, 0, 8, 'h', 't', 't', 'p', ':', '/' };
    afterXmp.insert (afterXmp.begin() + 2, xmp.begin(), xmp.end());

    // An Exif segment after the start of the scan belongs to no header.
    auto afterScan = plain;
    const juce::uint8 startOfScan[] = { 0xff, 0xda };
    const auto scan =
        std::search (afterScan.begin(), afterScan.end(), std::begin (startOfScan), std::end (startOfScan));
    ASSERT_NE (scan, afterScan.end());
    const auto scanData = scan + 2 + ((scan[2] << 8) | scan[3]);
    const auto segment = PictureFiles::withExifSegment ({ 0xff, 0xd8 }, exifSix());
    afterScan.insert (scanData, segment.begin() + 2, segment.end());

    auto afterFill = withExif;
    afterFill.insert (afterFill.begin() + 2, 0xff);

    auto lengthPastEnd = withExif;
    lengthPastEnd[4] = 0xff;
    auto lengthBelowTwo = withExif;
    lengthBelowTwo[4] = 0;
    lengthBelowTwo[5] = 1;

    struct Row
    {
        const char* name;
        Bytes bytes;
        int expected;
    };
    for (const auto& row :
         { Row { "exif first", withExif, 6 }, Row { "after an XMP segment", afterXmp, 6 },
           Row { "after a fill byte", afterFill, 6 }, Row { "no exif", plain, 1 },
           Row { "exif after the scan", afterScan, 1 }, Row { "segment length past the end", lengthPastEnd, 1 },
           Row { "segment length below two", lengthBelowTwo, 1 },
           Row { "cut inside the segment", PictureFiles::truncated (withExif, 20), 1 },
           Row { "segment payload only 'Exif'", PictureFiles::withExifSegment (plain, {}), 1 } })
        EXPECT_EQ (orientationOf (row.bytes), row.expected) << row.name;
}

TEST (PictureOrientation, HostileExifLeavesThePictureAsStored)
{
    // Whatever the block holds, the picture decodes, as stored, unless the block is readable.
    const auto png = PictureFiles::encodePng (makeLettered ("ABC/DEF", 1));
    const auto jpeg = PictureFiles::encodeJpeg (makeLettered ("ABC/DEF", 28));
    for (const auto& c : exifCases())
    {
        if (c.expected != 1)
            continue;
        SCOPED_TRACE (c.name);
        expectLayout (decode (PictureFiles::withPngChunk (png, "eXIf", c.block)), "ABC/DEF", 1, 0);
        expectLayout (decode (PictureFiles::withExifSegment (jpeg, c.block)), "ABC/DEF", 28, 12);
    }
}

TEST (PictureInks, CmykAndYcckJpegsComeOutInTheirColours)
{
    // Inks C, M, Y, K (255: full ink) and the light they leave, one 16-pixel block each.
    struct Patch
    {
        juce::uint8 c, m, y, k;
        int r, g, b;
    };
    const Patch patches[] = {
        { 0, 0, 0, 0, 255, 255, 255 },    { 255, 0, 0, 0, 0, 255, 255 },    { 0, 255, 0, 0, 255, 0, 255 },
        { 0, 0, 255, 0, 255, 255, 0 },    { 0, 0, 0, 255, 0, 0, 0 },        { 0, 0, 0, 128, 127, 127, 127 },
        { 128, 64, 0, 64, 95, 143, 191 }, { 64, 192, 32, 0, 191, 63, 223 },
    };
    constexpr int kBlock = 16, kColumns = 4, kRows = 2;
    constexpr int width = kBlock * kColumns, height = kBlock * kRows;
    std::vector<juce::uint8> inks;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto& p = patches[(y / kBlock) * kColumns + x / kBlock];
            inks.insert (inks.end(), { p.c, p.m, p.y, p.k });
        }

    using PictureFiles::InkStorage;
    for (const auto storage : { InkStorage::Cmyk, InkStorage::AdobeCmyk, InkStorage::AdobeYcck })
    {
        SCOPED_TRACE (storage == InkStorage::Cmyk ? "cmyk" : storage == InkStorage::AdobeCmyk ? "adobe cmyk" : "ycck");
        const auto bytes = PictureFiles::encodeInkJpeg (inks, width, height, storage);
        // Also at half the size, which libjpeg decodes at its half scale.
        for (const int scale : { 1, 2 })
        {
            SCOPED_TRACE ("1/" + std::to_string (scale));
            const auto image =
                ImageDecoder::decodeFromMemory (bytes.data(), bytes.size(), { width / scale, height / scale });
            ASSERT_TRUE (image.isValid());
            ASSERT_EQ (image.getWidth(), width / scale);
            ASSERT_EQ (image.getHeight(), height / scale);
            const int block = kBlock / scale;
            for (int i = 0; i < kColumns * kRows; ++i)
            {
                const auto& p = patches[i];
                const auto got =
                    image.getPixelAt ((i % kColumns) * block + block / 2, (i / kColumns) * block + block / 2);
                EXPECT_NEAR (got.getRed(), p.r, 4) << "patch " << i;
                EXPECT_NEAR (got.getGreen(), p.g, 4) << "patch " << i;
                EXPECT_NEAR (got.getBlue(), p.b, 4) << "patch " << i;
                EXPECT_EQ (got.getAlpha(), 255) << "patch " << i;
            }
        }
    }
}

TEST (PictureRowOrder, ATopDownBmpEqualsItsBottomUpTwin)
{
    for (const auto& [width, height] :
         { std::pair { 3, 2 }, std::pair { 1, 1 }, std::pair { 5, 3 }, std::pair { 2, 4 } })
    {
        SCOPED_TRACE (std::to_string (width) + " x " + std::to_string (height));
        const auto bottomUp = decode (PictureFiles::makeBmp (width, height));
        const auto topDown = decode (PictureFiles::makeTopDownBmp (width, height));
        ASSERT_TRUE (bottomUp.isValid());
        ASSERT_TRUE (topDown.isValid());
        ASSERT_EQ (topDown.getWidth(), width);
        ASSERT_EQ (topDown.getHeight(), height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ (topDown.getPixelAt (x, y).getARGB(), bottomUp.getPixelAt (x, y).getARGB()) << x << "," << y;
    }
}

TEST (PictureSideLimit, SidesUpToTheLimitDecodeAndLongerOnesAreRefused)
{
    constexpr int limit = ImageDecoder::kMaxSide;
    struct Row
    {
        const char* name;
        Bytes bytes;
        int width, height; // 0: refused
    };
    const Row rows[] = {
        { "png 70000 x 1", PictureFiles::makeBlankPng (70000, 1), 70000, 1 },
        { "png 1 x 70000", PictureFiles::makeBlankPng (1, 70000), 1, 70000 },
        { "bmp 70000 x 1", PictureFiles::makeBmp (70000, 1), 70000, 1 },
        { "top-down bmp 1 x 70000", PictureFiles::makeTopDownBmp (1, 70000), 1, 70000 },
        { "png at the limit", PictureFiles::makeBlankPng (limit, 1), limit, 1 },
        { "png one wider than the limit", PictureFiles::makeBlankPng (limit + 1, 1), 0, 0 },
        { "png one taller than the limit", PictureFiles::makeBlankPng (1, limit + 1), 0, 0 },
        { "bmp one wider than the limit", PictureFiles::makeBmp (limit + 1, 1), 0, 0 },
    };
    for (const auto& row : rows)
    {
        const auto image = decode (row.bytes);
        EXPECT_EQ (image.isValid(), row.width > 0) << row.name;
        EXPECT_EQ (image.getWidth(), row.width) << row.name;
        EXPECT_EQ (image.getHeight(), row.height) << row.name;
    }
}

TEST (PictureSideLimit, APictureAtTheLimitScalesRight)
{
    // The limit is where the framework's renderer still maps the picture onto the analysis grids
    // and the display without overflowing (the sanitizer build sees an overflow): the left half red
    // and the right half blue must stay so.
    const int width = ImageDecoder::kMaxSide;
    juce::Image image (juce::Image::ARGB, width, 1, false);
    {
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        for (int x = 0; x < width; ++x)
            reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, 0))
                ->setARGB (255, x < width / 2 ? 255 : 0, 0, x < width / 2 ? 0 : 255);
    }
    // The framework's own drawing leaves the last column slightly transparent; the colours stand.
    const auto expectHalves = [] (const juce::Image& scaled, int y, const char* what)
    {
        const int columns = scaled.getWidth();
        for (int x = 0; x < columns; ++x)
        {
            const auto pixel = scaled.getPixelAt (x, y);
            EXPECT_EQ (pixel.getRed(), x < columns / 2 ? 255 : 0) << what << ", column " << x;
            EXPECT_EQ (pixel.getBlue(), x < columns / 2 ? 0 : 255) << what << ", column " << x;
            EXPECT_GE (pixel.getAlpha(), 240) << what << ", column " << x;
        }
    };

    expectHalves (ImageRescaler::rescaled (image, 16, 16), 8, "16 x 16 grid");
    expectHalves (ImageRescaler::rescaled (image, 256, 256), 128, "256 x 256 grid");

    juce::Image strip (juce::Image::ARGB, 64, 1, true);
    {
        juce::Graphics g (strip);
        g.drawImage (image, strip.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }
    expectHalves (strip, 0, "drawn as the display draws");
}
