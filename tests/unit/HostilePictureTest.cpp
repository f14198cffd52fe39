/*
 * Gives the picture decoder whole, damaged and falsely labelled files and checks that each one
 * decodes to its size or yields a null image. One table of cases serves both the decoder on its
 * own and the processor, where a refused load must leave the picture, its file and the saved state
 * as they were. The fixture supplies a folder, a processor and a good picture to fall back on, and
 * its tests wait for the load before they check the result. The last test cuts a stream short of
 * its announced length.
 */
#include "plugin/ImageDecoder.h"
#include "plugin/PluginProcessor.h"
#include "support/PictureFiles.h"

#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>

namespace
{
using PictureFiles::Bytes;

enum class Expect
{
    Decodes,         // a picture of exactly the given size
    Refused,         // a null image
    DecodesOrRefuses // either, but never anything else (readers differ on damaged files)
};

// Width and height are compared when an image comes out, so refused cases leave them at 0.
struct PictureCase
{
    const char* name;
    Bytes bytes;
    Expect expect;
    int width = 0;
    int height = 0;
};

// Builds one whole file of each format and derives the damaged ones from it. The announced sizes
// aim at the arithmetic as well as at memory: 20000 x 20000 is 400 million pixels, 65535 x 65535
// is more than a signed 32-bit int holds, and a BMP height of -2^31 cannot be negated in an int.
std::vector<PictureCase> pictureCases()
{
    using namespace PictureFiles;
    const auto png = encodePng (makeGradient (6, 4, 200));
    const auto jpeg = encodeJpeg (makeGradient (16, 8));
    const auto gif = makeGif (4, 3);
    const auto bmp = makeBmp (3, 2);

    // The cuts follow the formats. A PNG has 8 signature bytes, and 20 bytes end after the width
    // but before the height; leaving out the last 20 takes the 12-byte end chunk and 8 bytes of
    // what precedes it. 16 bytes of a GIF are 6 of signature, 7 of screen descriptor and 3 of the
    // colour table. 54 bytes of a BMP are its 14-byte and 40-byte headers, with no pixels.
    return {
        { "png", png, Expect::Decodes, 6, 4 },
        { "jpeg", jpeg, Expect::Decodes, 16, 8 },
        { "gif", gif, Expect::Decodes, 4, 3 },
        { "bmp", bmp, Expect::Decodes, 3, 2 },
        { "png 1x1", encodePng (makeGradient (1, 1)), Expect::Decodes, 1, 1 },
        { "jpeg 1x1", encodeJpeg (makeGradient (1, 1)), Expect::Decodes, 1, 1 },
        { "gif 1x1", makeGif (1, 1), Expect::Decodes, 1, 1 },
        { "bmp 1x1", makeBmp (1, 1), Expect::Decodes, 1, 1 },

        { "zero bytes", {}, Expect::Refused },
        { "png signature only", truncated (png, 8), Expect::Refused },
        { "png cut inside the header", truncated (png, 20), Expect::Refused },
        { "png cut inside the data", truncated (png, png.size() - 20), Expect::Refused },
        { "png with corrupted data", corrupted (png, png.size() / 2, 8), Expect::Refused },
        { "jpeg start marker only", truncated (jpeg, 3), Expect::Refused },
        { "jpeg cut inside the tables", truncated (jpeg, 100), Expect::Refused },
        { "jpeg cut inside the scan", truncated (jpeg, jpeg.size() - 40), Expect::DecodesOrRefuses, 16, 8 },
        { "jpeg with corrupted tables", corrupted (jpeg, 20, 60), Expect::DecodesOrRefuses, 16, 8 },
        { "jpeg with corrupted scan", corrupted (jpeg, jpeg.size() - 60, 40), Expect::DecodesOrRefuses, 16, 8 },
        { "gif signature only", truncated (gif, 6), Expect::Refused },
        { "gif cut inside the colour table", truncated (gif, 16), Expect::Refused },
        { "gif cut inside the pixels", truncated (gif, gif.size() - 4), Expect::DecodesOrRefuses, 4, 3 },
        { "gif with corrupted pixels", corrupted (gif, gif.size() - 8, 5), Expect::DecodesOrRefuses, 4, 3 },
        // stb reads missing BMP pixels as black.
        { "bmp header only", truncated (bmp, 54), Expect::DecodesOrRefuses, 3, 2 },
        { "bmp cut inside the file header", truncated (bmp, 10), Expect::Refused },
        { "bmp with corrupted header", corrupted (bmp, 14, 16), Expect::Refused },
        { "text named like a picture", Bytes { 'h', 'e', 'l', 'l', 'o' }, Expect::Refused },

        // Decompression bombs: a header announcing far more pixels than the body carries.
        { "png announcing 20000 x 20000", makePngHeaderOnly (20000, 20000), Expect::Refused },
        { "png announcing 65535 x 65535", makePngHeaderOnly (65535, 65535), Expect::Refused },
        { "png announcing 1 x 2^31", makePngHeaderOnly (1, 0x7fffffff), Expect::Refused },
        { "jpeg announcing 20000 x 20000", makeJpegAnnouncing (20000, 20000), Expect::Refused },
        { "jpeg announcing 65535 x 65535", makeJpegAnnouncing (65535, 65535), Expect::Refused },
        { "gif announcing 20000 x 20000", makeGif (20000, 20000, 20000, 20000), Expect::Refused },
        { "gif announcing 65535 x 65535", makeGif (65535, 65535, 65535, 65535), Expect::Refused },
        { "gif with a small screen and a 65535 x 65535 frame", makeGif (2, 2, 65535, 65535), Expect::Refused },
        { "bmp announcing 20000 x 20000", makeBmp (20000, 20000, 1, 1), Expect::Refused },
        { "bmp announcing 65535 x 65535", makeBmp (65535, 65535, 1, 1), Expect::Refused },
        { "top-down bmp", makeTopDownBmp (3, 2), Expect::Decodes, 3, 2 },
        { "top-down bmp announcing 20000 x 20000", makeBmp (20000, -20000, 1, 1), Expect::Refused },
        { "top-down bmp announcing 50 rows with pixels for 2", makeBmp (3, -50, 3, 2), Expect::Refused },
        { "bmp announcing a height of -2^31", makeBmp (3, std::numeric_limits<int>::min(), 3, 2), Expect::Refused },
    };
}

// The ASSERT leaves this function alone, so a loop over the cases goes on to the next one after a
// failure.
void expectOutcome (const PictureCase& c, const juce::Image& image)
{
    switch (c.expect)
    {
        case Expect::Decodes:
            ASSERT_TRUE (image.isValid()) << c.name;
            EXPECT_EQ (image.getWidth(), c.width) << c.name;
            EXPECT_EQ (image.getHeight(), c.height) << c.name;
            break;
        case Expect::Refused:
            EXPECT_FALSE (image.isValid()) << c.name;
            break;
        case Expect::DecodesOrRefuses:
            // Readers may recover part of a damaged file, but a picture that does come out must
            // have the announced size.
            if (image.isValid())
            {
                EXPECT_EQ (image.getWidth(), c.width) << c.name;
                EXPECT_EQ (image.getHeight(), c.height) << c.name;
            }
            break;
    }
}

// The whole state as the host would store it, so comparing two blocks finds any saved difference,
// not just one in the picture's path.
juce::MemoryBlock savedState (PrismoraProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

class HostilePicture : public ::testing::Test
{
protected:
    // Replaces what the file held before, so tests can use one name again for case after case.
    juce::File writeFile (const juce::String& name, const Bytes& bytes)
    {
        auto file = dir.getFile().getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    }

    // Loads a good picture first, so that a refused load has something to leave in place.
    void loadGoodPicture()
    {
        good = writeFile ("good.png", PictureFiles::encodePng (PictureFiles::makeGradient (5, 5)));
        processor.loadImage (good);
        // The load is not finished when loadImage() returns, so nothing about the picture may be
        // checked before this wait.
        ASSERT_TRUE (processor.waitForImageLoad (10000));
        ASSERT_TRUE (processor.getImage().isValid());
    }

    // Needs loadGoodPicture() first. The state is taken before the load and compared after it; the
    // wait must succeed for a refused file too. A width of 5 identifies the good picture, as no
    // picture in the case table is that wide.
    void expectUnchangedAfterLoading (const juce::File& file, const char* name)
    {
        const auto before = savedState (processor);
        processor.loadImage (file);
        ASSERT_TRUE (processor.waitForImageLoad (10000)) << name;
        EXPECT_EQ (processor.getImageFile(), good) << name;
        ASSERT_TRUE (processor.getImage().isValid()) << name;
        EXPECT_EQ (processor.getImage().getWidth(), 5) << name;
        EXPECT_TRUE (savedState (processor) == before) << name;
    }

    // Supplies a unique path, which SetUp() turns into a folder rather than a file.
    juce::TemporaryFile dir;
    PrismoraProcessor processor;
    juce::File good;

    void SetUp() override { ASSERT_TRUE (dir.getFile().createDirectory()); }
    // The folder holds the files of the test by now, so it has to be deleted with its contents.
    void TearDown() override { dir.getFile().deleteRecursively(); }
};
} // namespace

TEST (HostilePictureDecoding, EachCaseDecodesToItsSizeOrIsRefused)
{
    for (const auto& c : pictureCases())
    {
        SCOPED_TRACE (c.name);
        // For the "zero bytes" case the size is 0 and the pointer may be null, as data() of an
        // empty vector may be.
        expectOutcome (c, ImageDecoder::decodeFromMemory (c.bytes.data(), c.bytes.size()));
    }
}

TEST (HostilePictureDecoding, ColoursSurviveEachReader)
{
    // A half-transparent PNG, an opaque BMP and a GIF with a transparent colour, pixel by pixel.
    const auto source = PictureFiles::makeGradient (6, 4, 128);
    const auto png = PictureFiles::encodePng (source);
    const auto decodedPng = ImageDecoder::decodeFromMemory (png.data(), png.size());
    ASSERT_TRUE (decodedPng.isValid());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
        {
            const auto expected = source.getPixelAt (x, y), actual = decodedPng.getPixelAt (x, y);
            // The tolerances allow for premultiplied storage: at alpha 128 a channel has only 129
            // levels for 256 values, so a colour can come back slightly off.
            EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), 1) << x << "," << y;
            EXPECT_NEAR (actual.getRed(), expected.getRed(), 2) << x << "," << y;
            EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 2) << x << "," << y;
            EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 2) << x << "," << y;
        }

    const auto bmp = PictureFiles::makeBmp (3, 2);
    const auto decodedBmp = ImageDecoder::decodeFromMemory (bmp.data(), bmp.size());
    ASSERT_TRUE (decodedBmp.isValid());
    // The BMP's rows are stored bottom-up: its first stored row (y = 0 in the builder) is the bottom.
    EXPECT_EQ (decodedBmp.getPixelAt (2, 1).getARGB(), juce::Colour ((juce::uint8) 140, 0, 80).getARGB());
    // The top row of the picture is the second stored row. A reader that did not flip the rows
    // would fail here and at the pixel above.
    EXPECT_EQ (decodedBmp.getPixelAt (0, 0).getARGB(), juce::Colour ((juce::uint8) 200, 60, 0).getARGB());

    const auto gif = PictureFiles::makeGif (4, 3);
    const auto decodedGif = ImageDecoder::decodeFromMemory (gif.data(), gif.size());
    ASSERT_TRUE (decodedGif.isValid());
    EXPECT_EQ (decodedGif.getPixelAt (0, 0).getARGB(), 0xffff0000u); // colour 0
    EXPECT_EQ (decodedGif.getPixelAt (1, 0).getARGB(), 0xff00ff00u); // colour 1
    // Only the alpha is compared, since the colour beneath a fully transparent pixel does not
    // matter.
    EXPECT_EQ (decodedGif.getPixelAt (3, 0).getAlpha(), 0);          // colour 3, transparent

    const auto jpeg = PictureFiles::encodeJpeg (PictureFiles::makeGradient (16, 8));
    const auto decodedJpeg = ImageDecoder::decodeFromMemory (jpeg.data(), jpeg.size());
    ASSERT_TRUE (decodedJpeg.isValid());
    // JPEG is lossy, so a full channel may come back as low as 231. The two corners tell the axes
    // apart: red is full at the right, green at the bottom.
    EXPECT_NEAR (decodedJpeg.getPixelAt (15, 0).getRed(), 255, 24);
    EXPECT_NEAR (decodedJpeg.getPixelAt (0, 7).getGreen(), 255, 24);
    // JPEG carries no alpha, so its pixels must come out opaque.
    EXPECT_EQ (decodedJpeg.getPixelAt (8, 4).getAlpha(), 255);
}

TEST_F (HostilePicture, LoadingARefusedFileChangesNothing)
{
    loadGoodPicture();
    for (const auto& c : pictureCases())
    {
        // Cases that may decode are left out, because a successful load would rightly replace the
        // good picture.
        if (c.expect != Expect::Refused)
            continue;
        expectUnchangedAfterLoading (writeFile ("picture.png", c.bytes), c.name);
    }
}

TEST_F (HostilePicture, APictureRefusedForItsSizeSaysSoAndNothingElseDoes)
{
    using namespace PictureFiles;
    loadGoodPicture();
    struct Row
    {
        const char* name;
        Bytes bytes;
        bool tooLarge;
    };
    // Both limits are reached separately. One pixel more than kMaxSide by 1 is only about 4.2
    // megapixels, so the side limit must refuse it; 20000 x 20000 has short enough sides but 400
    // megapixels. The two rows with false come after the large ones, so an old message left
    // standing would show.
    const Row rows[] = {
        { "png one wider than the side limit", makeBlankPng (ImageDecoder::kMaxSide + 1, 1), true },
        { "png announcing 20000 x 20000", makePngHeaderOnly (20000, 20000), true },
        { "jpeg announcing 20000 x 20000", makeJpegAnnouncing (20000, 20000), true },
        { "gif announcing 65535 x 65535", makeGif (65535, 65535), true },
        { "bmp one wider than the side limit", makeBmp (ImageDecoder::kMaxSide + 1, 1), true },
        { "png cut inside the data", truncated (encodePng (makeGradient (6, 4)), 60), false },
        { "text", Bytes { 'h', 'i' }, false },
    };
    for (const auto& row : rows)
    {
        expectUnchangedAfterLoading (writeFile ("picture.png", row.bytes), row.name);
        EXPECT_EQ (processor.getLoadRefusal(), row.tooLarge ? ImageDecoder::tooLargeMessage() : juce::String())
            << row.name;
    }

    // The message names both limits, and the next picture that loads clears it.
    processor.loadImage (writeFile ("large.png", makeBlankPng (ImageDecoder::kMaxSide + 1, 1)));
    ASSERT_TRUE (processor.waitForImageLoad (10000));
    // The figures are written out rather than taken from the decoder, so a changed limit has to be
    // changed here as well.
    EXPECT_TRUE (processor.getLoadRefusal().contains ("100 megapixels")) << processor.getLoadRefusal();
    EXPECT_TRUE (processor.getLoadRefusal().contains ("4194304 pixels a side")) << processor.getLoadRefusal();
    processor.loadImage (good);
    ASSERT_TRUE (processor.waitForImageLoad (10000));
    EXPECT_TRUE (processor.getLoadRefusal().isEmpty());
}

TEST_F (HostilePicture, LoadingWhatIsNotARegularFileChangesNothing)
{
    loadGoodPicture();
    // The name ends like a picture's, so the name alone gives no reason to refuse it.
    const auto subdirectory = dir.getFile().getChildFile ("folder.png");
    ASSERT_TRUE (subdirectory.createDirectory());
    expectUnchangedAfterLoading (subdirectory, "a directory");
    expectUnchangedAfterLoading (dir.getFile().getChildFile ("missing.png"), "a missing file");
    expectUnchangedAfterLoading (juce::File ("/dev/zero"), "a device that never ends");

    // A pipe nobody writes to would block the reader for ever.
    const auto fifo = dir.getFile().getChildFile ("pipe.png");
    // mkfifo() returns 0 on success; mode 0600 lets the owner read and write, so permissions are
    // not what stops the load.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    expectUnchangedAfterLoading (fifo, "a named pipe");
}

TEST_F (HostilePicture, LoadingAGoodFileAfterARefusedOneWorks)
{
    loadGoodPicture();
    processor.loadImage (writeFile ("bomb.gif", PictureFiles::makeGif (65535, 65535, 65535, 65535)));
    const auto next = writeFile ("next.bmp", PictureFiles::makeBmp (7, 3));
    // Called without waiting for the refused load, so this request may arrive while the first is
    // still pending. The later file must be the one that ends up loaded.
    processor.loadImage (next);
    ASSERT_TRUE (processor.waitForImageLoad (10000));
    EXPECT_EQ (processor.getImageFile(), next);
    EXPECT_EQ (processor.getImage().getWidth(), 7);
}

namespace
{
// A stream that announces more bytes than it delivers, as a file does when it is cut short or
// removed while it is being read.
class VanishingStream : public juce::InputStream
{
public:
    // The delivered count is capped at the size of the contents, so read() cannot run past the end
    // of bytes.
    VanishingStream (PictureFiles::Bytes contents, size_t deliveredBytes)
        : bytes (std::move (contents)), delivered (juce::jmin (deliveredBytes, bytes.size()))
    {
    }

    // Reports the full size even when fewer bytes will come, which is the mismatch the decoder has
    // to notice.
    juce::int64 getTotalLength() override { return (juce::int64) bytes.size(); }
    bool isExhausted() override { return position >= delivered; }
    juce::int64 getPosition() override { return (juce::int64) position; }
    // Refuses to seek, so a reader has to take the bytes once, from front to back.
    bool setPosition (juce::int64) override { return false; }

    int read (void* destination, int maxBytes) override
    {
        // Gives at most what is left to deliver, and 0 once that is used up. With 10 bytes left
        // and 16 asked for, it copies 10 and the next call returns 0. maxBytes must not be
        // negative, as it is cast to an unsigned type.
        const auto count = juce::jmin ((size_t) maxBytes, delivered - position);
        std::memcpy (destination, bytes.data() + position, count);
        position += count;
        return (int) count;
    }

private:
    // Must stay declared before delivered: members are initialised in this order, and delivered is
    // computed from bytes.size() after the contents have been moved in.
    PictureFiles::Bytes bytes;
    size_t delivered, position = 0;
};
} // namespace

TEST (HostilePictureDecoding, AStreamThatEndsBeforeItsAnnouncedLengthIsRefused)
{
    const auto png = PictureFiles::encodePng (PictureFiles::makeGradient (6, 4));
    struct Row
    {
        size_t delivered;
        bool decodes;
    };
    // The full length is the control. One byte short loses just the end of the PNG's closing
    // chunk, with all pixel data present, so even that must be refused; 0 stands for a file that
    // is gone before the first read.
    for (const auto& row :
         { Row { png.size(), true }, Row { png.size() - 1, false }, Row { png.size() / 2, false }, Row { 0, false } })
    {
        VanishingStream stream (png, row.delivered);
        EXPECT_EQ (ImageDecoder::decodeStream (stream).isValid(), row.decodes) << row.delivered << " of " << png.size();
    }
}
