#include "plugin/ImageDecoder.h"
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/PictureFiles.h"
#include "support/PrismoraProcessorTestAccess.h"
#include "support/TestFiles.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using prismora::test::TemporaryFolder;

namespace
{
constexpr int kTimeoutMs = 30000;

bool writeBytes (const juce::File& file, const PictureFiles::Bytes& bytes)
{
    return file.replaceWithData (bytes.data(), bytes.size());
}

void setMode (PrismoraProcessor& processor, int mode)
{
    auto* parameter = processor.getValueTreeState().getParameter ("analysisMode");
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) mode));
}

// Waits, running the message loop as a host would, until no decode or analysis is under way and
// the last result is installed.
bool settle (PrismoraProcessor& processor)
{
    const auto idle = [&]
    {
        return !processor.isLoadingImage() && !processor.getAnalyser().isThreadRunning() &&
               !processor.isResultPending() && !processor.isUpdatePending() && processor.getAnalysis().valid;
    };
    if (!MessagePump::runUntil (idle, kTimeoutMs))
        return false;
    // The analyser posts its result before its thread ends: a marker posted now runs after that
    // delivery, and the installation follows as an asynchronous update.
    auto markerRan = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([markerRan] { *markerRan = true; });
    return MessagePump::runUntil ([markerRan] { return *markerRan; }, kTimeoutMs) &&
           MessagePump::runUntil (idle, kTimeoutMs);
}

ImageAnalysisResult analysedDirectly (const juce::Image& picture, int mode)
{
    ImageAnalysisResult result;
    result.mode = mode;
    EXPECT_TRUE (ImageAnalyser::runStages (picture, mode, result, [] { return false; }));
    return result;
}

void expectSameAnalysis (const ImageAnalysisResult& actual, const ImageAnalysisResult& expected)
{
    EXPECT_EQ (actual.mode, expected.mode);
    EXPECT_EQ (actual.brightness, expected.brightness);
    EXPECT_EQ (actual.diffusion, expected.diffusion);
    for (size_t i = 0; i < (size_t) ImageAnalysisResult::kNumLines; ++i)
        EXPECT_EQ (actual.featureVector[i], expected.featureVector[i]) << i;
    EXPECT_EQ (actual.impulseResponse, expected.impulseResponse);
}

// Larger than the display size on both sides, and noisy, so an analysis of the reduced copy
// comes out measurably different from one of the full picture.
const juce::Image& largePicture()
{
    static const auto image = TestPictures::noise (2400, 900, 11, true);
    return image;
}

struct LoadedPictures : ::testing::Test
{
    void SetUp() override
    {
        large = folder.file ("large.png");
        small = folder.file ("small.png");
        ASSERT_TRUE (prismora::test::writePng (largePicture(), large));
        ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (40, 30, 2), small));
    }

    TemporaryFolder folder;
    juce::File large, small;
};
} // namespace

TEST_F (LoadedPictures, LoadReturnsBeforeThePictureArrives)
{
    PrismoraProcessor processor;
    processor.loadImage (small);

    // Nothing changes until the message loop delivers the decoded picture.
    EXPECT_TRUE (processor.isLoadingImage());
    EXPECT_FALSE (processor.getImage().isValid());
    EXPECT_EQ (processor.getImageFile(), juce::File());

    ASSERT_TRUE (MessagePump::runUntil ([&] { return processor.getImage().isValid(); }, kTimeoutMs));
    EXPECT_EQ (processor.getImageFile(), small);
    ASSERT_TRUE (settle (processor));

    // A second picture leaves the first on show until it arrives.
    const auto shown = processor.getImage();
    processor.loadImage (large);
    EXPECT_TRUE (processor.getImage() == shown);
    EXPECT_EQ (processor.getImageFile(), small);
    ASSERT_TRUE (settle (processor));
    EXPECT_EQ (processor.getImageFile(), large);
}

TEST_F (LoadedPictures, HeldMemoryIsTheDisplayCopyOnceAnalysed)
{
    // A JPEG's display copy comes from libjpeg's reduced decode, the others' from the full picture.
    const auto largeJpeg = folder.file ("large.jpg");
    ASSERT_TRUE (prismora::test::writeJpeg (largePicture(), largeJpeg));

    for (const auto& file : { large, largeJpeg })
    {
        SCOPED_TRACE (file.getFileName());
        PrismoraProcessor processor;
        setMode (processor, 0); // Chromatic reads every pixel of the full picture
        processor.loadImage (file);
        ASSERT_TRUE (settle (processor));

        const auto& shown = processor.getImage();
        EXPECT_LE (shown.getWidth(), PrismoraProcessor::kMaxDisplayWidth);
        EXPECT_LE (shown.getHeight(), PrismoraProcessor::kMaxDisplayHeight);
        EXPECT_LE ((juce::int64) shown.getWidth() * shown.getHeight() * 4,
                   (juce::int64) PrismoraProcessor::kMaxDisplayWidth * PrismoraProcessor::kMaxDisplayHeight * 4);
        EXPECT_NEAR ((double) shown.getWidth() / shown.getHeight(), 2400.0 / 900.0, 0.01);
        EXPECT_EQ (processor.getImageSourceSize(), (juce::Point<int> { 2400, 900 }));
        EXPECT_EQ (processor.getAnalyser().heldPictureBytes(), 0);

        // The analysis saw the full picture, not the reduced copy on show.
        const auto full = ImageDecoder::decodeFile (file);
        expectSameAnalysis (processor.getAnalysis(), analysedDirectly (full, 0));
        EXPECT_NE (processor.getAnalysis().impulseResponse, analysedDirectly (shown, 0).impulseResponse);
    }
}

TEST_F (LoadedPictures, AnalysingAgainDecodesTheFullPictureOrFallsBackToTheShownOne)
{
    struct Case
    {
        const char* name;
        bool deleteFileFirst;
    };
    for (const auto& c : { Case { "file still there", false }, Case { "file gone", true } })
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (prismora::test::writePng (largePicture(), large));
        PrismoraProcessor processor;
        processor.loadImage (large);
        ASSERT_TRUE (settle (processor));

        if (c.deleteFileFirst)
        {
            ASSERT_TRUE (large.deleteFile());
        }
        setMode (processor, 2);
        processor.triggerAnalysis();
        EXPECT_TRUE (processor.isLoadingImage() || processor.getAnalyser().isThreadRunning());
        ASSERT_TRUE (MessagePump::runUntil ([&] { return processor.getAnalysis().mode == 2; }, kTimeoutMs));
        ASSERT_TRUE (settle (processor));

        const auto analysed = c.deleteFileFirst ? processor.getImage() : ImageDecoder::decodeFile (large);
        expectSameAnalysis (processor.getAnalysis(), analysedDirectly (analysed, 2));
        EXPECT_EQ (processor.getAnalyser().heldPictureBytes(), 0);
    }
}

TEST_F (LoadedPictures, ANewerLoadWinsOverAnOlderOne)
{
    // Whether the older decode is still running or already finished when the newer load comes,
    // the newer picture is the one that stays, with its own analysis.
    struct Case
    {
        const char* name;
        bool olderFinishedFirst;
    };
    for (const auto& c : { Case { "older still decoding", false }, Case { "older already decoded", true } })
    {
        for (const bool largeFirst : { true, false })
        {
            SCOPED_TRACE (juce::String (c.name) + (largeFirst ? ", large first" : ", small first"));
            const auto older = largeFirst ? large : small;
            const auto newer = largeFirst ? small : large;

            PrismoraProcessor processor;
            setMode (processor, 1);
            processor.loadImage (older);
            if (c.olderFinishedFirst)
            {
                ASSERT_TRUE (PrismoraProcessorTestAccess::imageLoader (processor).waitUntilIdle (
                    kTimeoutMs)); // decoded, not yet delivered
            }
            processor.loadImage (newer);
            ASSERT_TRUE (settle (processor));

            EXPECT_EQ (processor.getImageFile(), newer);
            expectSameAnalysis (processor.getAnalysis(), analysedDirectly (ImageDecoder::decodeFile (newer), 1));
        }
    }
}

TEST_F (LoadedPictures, AModeChangeReadsThePictureAgainOnceItRests)
{
    // The small picture is analysed as shown; the large one is decoded again at full size first.
    for (const auto& file : { small, large })
    {
        SCOPED_TRACE (file.getFileName());
        PrismoraProcessor processor;
        setMode (processor, 0);
        processor.loadImage (file);
        ASSERT_TRUE (settle (processor));
        ASSERT_EQ (processor.getAnalysis().mode, 0);
        const auto installed = processor.getAnalysisGeneration();

        // A sweep through two modes: each change starts the wait again, and nothing is read early.
        setMode (processor, 1);
        processor.followAnalysisMode (1000);
        setMode (processor, 3);
        processor.followAnalysisMode (1100);
        processor.followAnalysisMode (1100 + PrismoraProcessor::kModeRereadDelayMs - 10);
        EXPECT_FALSE (processor.getAnalyser().isThreadRunning() || processor.isLoadingImage());

        // Rested: read in the last mode. A change while that reading runs replaces it.
        processor.followAnalysisMode (1100 + PrismoraProcessor::kModeRereadDelayMs);
        EXPECT_TRUE (processor.getAnalyser().isThreadRunning() || processor.isLoadingImage() ||
                     processor.isResultPending() || processor.isUpdatePending());
        setMode (processor, 2);
        processor.followAnalysisMode (2000);
        processor.followAnalysisMode (2000 + PrismoraProcessor::kModeRereadDelayMs);
        ASSERT_TRUE (settle (processor));

        EXPECT_EQ (processor.getAnalysisGeneration(), installed + 1) << "only the last mode's reading is installed";
        expectSameAnalysis (processor.getAnalysis(), analysedDirectly (ImageDecoder::decodeFile (file), 2));
    }
}

TEST_F (LoadedPictures, AFailedLoadChangesNothing)
{
    const auto text = folder.file ("notes.png");
    ASSERT_TRUE (text.replaceWithText ("not a picture"));
    const auto announcesTooMuch = folder.file ("bomb.gif");
    ASSERT_TRUE (writeBytes (announcesTooMuch, PictureFiles::makeGif (10000, 10001, 1, 1)));
    // A header that passes the probe over a body that does not decode: the load gets as far as
    // stopping a running analysis, which must then run after all.
    const auto brokenBody = folder.file ("broken.png");
    ASSERT_TRUE (writeBytes (brokenBody, PictureFiles::makePngHeaderOnly (64, 64)));

    for (const auto& bad : { text, announcesTooMuch, brokenBody, folder.file ("missing.png"), folder.path() })
    {
        SCOPED_TRACE (bad.getFileName());
        PrismoraProcessor processor;
        processor.loadImage (large);
        // Deliver the picture and start its analysis, then fail a load while it may still run.
        ASSERT_TRUE (processor.waitForImageLoad (kTimeoutMs));
        const auto shown = processor.getImage();
        processor.loadImage (bad);
        ASSERT_TRUE (settle (processor));

        EXPECT_EQ (processor.getImageFile(), large);
        EXPECT_TRUE (processor.getImage() == shown);
        expectSameAnalysis (processor.getAnalysis(), analysedDirectly (ImageDecoder::decodeFile (large), 0));
    }
}

TEST (ImageDecoderHeader, TheHeaderDecidesBeforeTheFileIsRead)
{
    TemporaryFolder folder;
    const auto picture = PictureFiles::makeGradient (30, 20);

    // A JPEG whose frame header comes after a large metadata segment.
    auto jpegWithMetadata = PictureFiles::encodeJpeg (picture);
    {
        PictureFiles::Bytes segment { 0xff, 0xe1, 0xff, 0xf0 };
        segment.resize (2 + 0xfff0, 0x5a);
        jpegWithMetadata.insert (jpegWithMetadata.begin() + 2, segment.begin(), segment.end());
    }
    // Stray bytes between two segments, which libjpeg skips with a warning.
    auto jpegWithStrayBytes = PictureFiles::encodeJpeg (picture);
    jpegWithStrayBytes.insert (jpegWithStrayBytes.begin() + 20, { 0x00, 0x17, 0x00 });
    // A BMP stored top-down announces a negative height.
    auto topDownBmp = PictureFiles::makeBmp (6, 4);
    {
        const juce::int32 negative = -4;
        std::memcpy (topDownBmp.data() + 22, &negative, 4);
    }
    auto tallTopDownBmp = topDownBmp;
    {
        const juce::int32 negative = -(ImageDecoder::kMaxSide + 1);
        std::memcpy (tallTopDownBmp.data() + 22, &negative, 4);
    }

    // tooLarge: refused for the size the header announces, which the editor says.
    struct Row
    {
        const char* name;
        PictureFiles::Bytes bytes;
        bool accepted;
        int width, height;
        bool tooLarge;
    };
    const Row rows[] = {
        { "png", PictureFiles::encodePng (picture), true, 30, 20, false },
        { "jpeg after 64 KB of metadata", jpegWithMetadata, true, 30, 20, false },
        { "jpeg with stray bytes before a marker", jpegWithStrayBytes, true, 30, 20, false },
        { "gif (the logical screen)", PictureFiles::makeGif (12, 9, 3, 3), true, 12, 9, false },
        { "bmp", PictureFiles::makeBmp (6, 4), true, 6, 4, false },
        { "top-down bmp", topDownBmp, true, 6, 4, false },
        { "png at the side limit", PictureFiles::makePngHeaderOnly (ImageDecoder::kMaxSide, 1), true,
          ImageDecoder::kMaxSide, 1, false },
        { "35-byte gif announcing 10000 x 10001", PictureFiles::makeGif (10000, 10001, 1, 1), false, 0, 0, true },
        { "png announcing 20000 x 20000", PictureFiles::makePngHeaderOnly (20000, 20000), false, 0, 0, true },
        { "png one taller than the side limit", PictureFiles::makePngHeaderOnly (1, ImageDecoder::kMaxSide + 1), false,
          0, 0, true },
        { "top-down bmp one taller than the side limit", tallTopDownBmp, false, 0, 0, true },
        { "jpeg announcing 12000 x 9000", PictureFiles::makeJpegAnnouncing (12000, 9000), false, 0, 0, true },
        { "jpeg without a frame header", PictureFiles::truncated (PictureFiles::encodeJpeg (picture), 20), false, 0, 0,
          false },
        { "png cut inside its header", PictureFiles::truncated (PictureFiles::encodePng (picture), 20), false, 0, 0,
          false },
        { "text", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd' }, false, 0, 0, false },
        { "empty", {}, false, 0, 0, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = folder.file ("probe.bin");
        ASSERT_TRUE (writeBytes (file, row.bytes));

        bool fileTooLarge = !row.tooLarge, memoryTooLarge = !row.tooLarge, decodeTooLarge = !row.tooLarge;
        const auto fromFile = ImageDecoder::probeFile (file, &fileTooLarge);
        const auto fromMemory = ImageDecoder::probeMemory (row.bytes.data(), row.bytes.size(), &memoryTooLarge);
        ASSERT_EQ (fromFile.has_value(), row.accepted);
        ASSERT_EQ (fromMemory.has_value(), row.accepted);
        EXPECT_EQ (fileTooLarge, row.tooLarge);
        EXPECT_EQ (memoryTooLarge, row.tooLarge);
        if (row.accepted)
        {
            EXPECT_EQ (fromFile->width, row.width);
            EXPECT_EQ (fromFile->height, row.height);
            EXPECT_EQ (fromMemory->width, row.width);
            EXPECT_EQ (fromMemory->height, row.height);
        }
        else
        {
            EXPECT_FALSE (ImageDecoder::decodeFile (file, {}, &decodeTooLarge).isValid());
            EXPECT_EQ (decodeTooLarge, row.tooLarge);
        }
    }
}

TEST (ImageDecoderHeader, AFileFarLongerThanItsPictureIsRefused)
{
    // A valid 4 x 4 PNG followed by 500 MB (a sparse file, so no disk is used): the decoders ignore
    // what follows the picture, so only the header check can refuse it without reading it all.
    TemporaryFolder folder;
    const auto file = folder.file ("long.png");
    const auto png = PictureFiles::encodePng (PictureFiles::makeGradient (4, 4));
    ASSERT_TRUE (writeBytes (file, png));
    ASSERT_TRUE (file.getSize() > 0);
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (500LL * 1024 * 1024 - 1));
        out.writeByte (0);
    }
    ASSERT_EQ (file.getSize(), 500LL * 1024 * 1024);

    EXPECT_FALSE (ImageDecoder::probeFile (file).has_value());
    EXPECT_FALSE (ImageDecoder::decodeFile (file).isValid());
    EXPECT_TRUE (ImageDecoder::decodeFromMemory (png.data(), png.size()).isValid()); // the picture itself is fine
}

TEST (ImageDecoderFit, DecodingToAMaximumSizeKeepsTheAspectAndTheColours)
{
    struct Row
    {
        const char* name;
        PictureFiles::Bytes bytes;
        juce::Point<int> maxSize;
        int width, height;
    };
    const auto picture = TestPictures::uniform (800, 400, juce::Colour (200, 100, 50));
    const Row rows[] = {
        { "jpeg, scaled by the decoder", PictureFiles::encodeJpeg (picture), { 100, 100 }, 100, 50 },
        { "jpeg, a bound between decoder scales", PictureFiles::encodeJpeg (picture), { 333, 1000 }, 333, 167 },
        { "png, height the tighter side", PictureFiles::encodePng (picture), { 1000, 40 }, 80, 40 },
        { "png already within the bound", PictureFiles::encodePng (picture), { 800, 400 }, 800, 400 },
        { "png, unbounded", PictureFiles::encodePng (picture), {}, 800, 400 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto image = ImageDecoder::decodeFromMemory (row.bytes.data(), row.bytes.size(), row.maxSize);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), row.width);
        EXPECT_EQ (image.getHeight(), row.height);
        for (auto [x, y] : { std::pair { 0, 0 }, std::pair { row.width / 2, row.height / 2 },
                             std::pair { row.width - 1, row.height - 1 } })
        {
            const auto colour = image.getPixelAt (x, y);
            EXPECT_NEAR (colour.getRed(), 200, 3);
            EXPECT_NEAR (colour.getGreen(), 100, 3);
            EXPECT_NEAR (colour.getBlue(), 50, 3);
        }
    }
}

TEST (ImageDecoderFit, EachFittedPixelAveragesThePixelsItCovers)
{
    // Columns alternating black and white, halved: every pixel of the result is mid-grey, where
    // sampling would give black or white. Transparent pixels count with their (premultiplied) zero.
    const auto stripes = TestPictures::verticalStripes (64, 8, 2);
    const auto halved = ImageDecoder::fitWithin (stripes, { 32, 100 });
    ASSERT_EQ (halved.getWidth(), 32);
    ASSERT_EQ (halved.getHeight(), 4);
    for (int x = 0; x < 32; ++x)
        EXPECT_NEAR (halved.getPixelAt (x, 2).getRed(), 128, 1) << x;

    const auto halfClear = TestPictures::make (
        4, 2, [] (int x, int) { return x < 2 ? juce::Colours::white : juce::Colours::transparentBlack; });
    const auto one = ImageDecoder::fitWithin (halfClear, { 1, 1 });
    ASSERT_EQ (one.getWidth(), 1);
    EXPECT_NEAR (one.getPixelAt (0, 0).getAlpha(), 128, 1);
    EXPECT_NEAR (one.getPixelAt (0, 0).getRed(), 255, 2); // unpremultiplied: still white
}
