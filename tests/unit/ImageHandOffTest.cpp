/*
 * Tests the path of a picture from a file through decoding and analysis to the result a processor
 * holds. Most tests write a small picture into a temporary folder, load it into a fresh processor
 * and wait in two steps, first for the picture and then for the analysis. Others skip the analyser
 * and hand made-up results straight to the processor, which shows that delivery and installation
 * are separate steps joined by a pending update. The last one destroys the processor between the
 * two.
 */
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using prismora::test::TemporaryFolder;

namespace
{
// Runs the message loop while it waits, because results are installed from there. A valid result
// that is already installed meets the first condition at once, so this suits a processor's first
// analysis, not a later one.
bool waitForInstalledResult (PrismoraProcessor& processor, int timeoutMs = 20000)
{
    return MessagePump::runUntil (
        [&] { return processor.getAnalysis().valid && !processor.getAnalyser().isThreadRunning(); }, timeoutMs);
}

// Marks the record valid even when responseLength is 0; a test that needs an invalid one clears
// the flag itself.
ImageAnalysisResult recordWithBrightness (float brightness, size_t responseLength)
{
    ImageAnalysisResult result;
    result.brightness = brightness;
    result.impulseResponse.assign (responseLength, 0.0f);
    // An empty response has no element 0 to write to.
    if (responseLength > 0)
        result.impulseResponse[0] = 0.25f;
    result.impulseResponseSampleRate = 22050.0;
    result.valid = true;
    return result;
}

struct PictureFileCase
{
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    bool (*write) (const juce::File&);
};

// Built on first use and then shared, so the files written and the pixels compared later come from
// the same image.
const juce::Image& picture()
{
    static const auto image = prismora::test::makeTestPicture (48, 32, 3);
    return image;
}

// The last entry holds PNG data under a .jpg name, so it loads only if the content, not the
// extension, picks the decoder.
const PictureFileCase kPictureFiles[] = {
    { "picture.png", [] (const juce::File& f) { return prismora::test::writePng (picture(), f); } },
    { "picture.jpeg", [] (const juce::File& f) { return prismora::test::writeJpeg (picture(), f); } },
    { "picture.gif", [] (const juce::File& f) { return prismora::test::writeGif (f); } },
    { "picture.bmp", [] (const juce::File& f) { return prismora::test::writeBmp (picture(), f); } },
    { "png-named.jpg", [] (const juce::File& f) { return prismora::test::writePng (picture(), f); } },
};
} // namespace

TEST (ImageHandOff, EveryOfferedFormatLoadsByContentAndIsAnalysed)
{
    TemporaryFolder folder;
    for (const auto& entry : kPictureFiles)
    {
        SCOPED_TRACE (entry.name);
        const auto file = folder.file (entry.name);
        ASSERT_TRUE (entry.write (file));

        // A new processor for each format, so a result left by the previous one cannot satisfy the
        // wait.
        PrismoraProcessor processor;
        processor.loadImage (file);
        ASSERT_TRUE (processor.waitForImageLoad (10000));

        ASSERT_TRUE (processor.getImage().isValid());
        EXPECT_EQ (processor.getImageFile(), file);
        EXPECT_TRUE (waitForInstalledResult (processor));
    }
}

// BMP stores these pixels without loss, so colours are compared exactly. The points are the first
// pixel, one inside, and the last of 48 x 32 at (47, 31).
TEST (ImageHandOff, BmpPixelsSurviveDecoding)
{
    TemporaryFolder folder;
    const auto file = folder.file ("picture.bmp");
    ASSERT_TRUE (prismora::test::writeBmp (picture(), file));

    PrismoraProcessor processor;
    processor.loadImage (file);
    ASSERT_TRUE (processor.waitForImageLoad (10000));
    ASSERT_TRUE (processor.getImage().isValid());
    ASSERT_EQ (processor.getImage().getWidth(), picture().getWidth());
    ASSERT_EQ (processor.getImage().getHeight(), picture().getHeight());
    for (auto [x, y] : { std::pair { 0, 0 }, std::pair { 20, 15 }, std::pair { 47, 31 } })
        EXPECT_EQ (processor.getImage().getPixelAt (x, y).getARGB(), picture().getPixelAt (x, y).getARGB());
}

TEST (ImageHandOff, FilesThatAreNotPicturesChangeNothing)
{
    TemporaryFolder folder;
    const auto good = folder.file ("good.png");
    ASSERT_TRUE (prismora::test::writePng (picture(), good));
    const auto text = folder.file ("notes.png");
    ASSERT_TRUE (text.replaceWithText ("not a picture at all"));
    const auto empty = folder.file ("empty.png");
    ASSERT_TRUE (empty.create().wasOk());

    PrismoraProcessor processor;
    processor.loadImage (good);
    // The first analysis must be over before the bad loads start, or the check for an idle
    // analyser could trip on it.
    ASSERT_TRUE (waitForInstalledResult (processor));
    const auto installedBrightness = processor.getAnalysis().brightness;
    const auto image = processor.getImage();

    for (const auto& bad : { text, empty, folder.file ("missing.png"), folder.path() })
    {
        SCOPED_TRACE (bad.getFullPathName());
        processor.loadImage (bad);
        ASSERT_TRUE (processor.waitForImageLoad (10000));
        EXPECT_FALSE (processor.getAnalyser().isThreadRunning());
        EXPECT_EQ (processor.getImageFile(), good);
        // Image equality in JUCE means the same shared pixel data, so even an identical picture
        // decoded again would fail here.
        EXPECT_TRUE (processor.getImage() == image);
        EXPECT_TRUE (processor.getAnalysis().valid);
        EXPECT_EQ (processor.getAnalysis().brightness, installedBrightness);
    }
}

TEST (ImageHandOff, AnalysisRunsInTheSelectedMode)
{
    TemporaryFolder folder;
    const auto file = folder.file ("picture.png");
    ASSERT_TRUE (prismora::test::writePng (picture(), file));

    PrismoraProcessor processor;
    auto* mode = processor.getValueTreeState().getParameter ("analysisMode");
    // The host-facing setter takes a normalised value, hence the conversion of mode 2. It is set
    // before the load, which starts the analysis.
    mode->setValueNotifyingHost (mode->convertTo0to1 (2.0f));
    processor.loadImage (file);

    ASSERT_TRUE (waitForInstalledResult (processor));
    EXPECT_EQ (processor.getAnalysis().mode, 2);
}

TEST (ImageHandOff, NothingIsInstalledBeforeTheFirstResult)
{
    PrismoraProcessor processor;
    EXPECT_FALSE (processor.getAnalysis().valid);
    EXPECT_TRUE (processor.getAnalysis().impulseResponse.empty());
    EXPECT_EQ (processor.getAnalysis().impulseResponseSampleRate, 44100.0);

    processor.triggerAnalysis(); // no picture: nothing starts
    EXPECT_FALSE (processor.getAnalyser().isThreadRunning());
}

TEST (ImageHandOff, TwoDeliveriesBeforeTheUpdateInstallOnlyTheSecond)
{
    PrismoraProcessor processor;
    processor.receiveAnalysisResult (recordWithBrightness (0.1f, 100));
    processor.receiveAnalysisResult (recordWithBrightness (0.9f, 200));
    EXPECT_FALSE (processor.getAnalysis().valid);

    // Runs the pending update at once, without the message loop. Both deliveries share that one
    // update, so the response is loaded once, with 200 samples rather than 100.
    processor.handleUpdateNowIfNeeded();

    EXPECT_TRUE (processor.getAnalysis().valid);
    EXPECT_EQ (processor.getAnalysis().brightness, 0.9f);
    EXPECT_EQ (processor.getAnalysis().impulseResponse.size(), 200u);
    EXPECT_EQ (processor.getEarlyReflections().getLoadCount(), 1);
}

TEST (ImageHandOff, AResultWithoutResponseIsInstalledAsDelivered)
{
    PrismoraProcessor processor;
    auto record = recordWithBrightness (0.3f, 0);
    record.valid = false;
    processor.receiveAnalysisResult (record);
    processor.handleUpdateNowIfNeeded();

    EXPECT_FALSE (processor.getAnalysis().valid);
    EXPECT_EQ (processor.getAnalysis().brightness, 0.3f);
    // The record replaces the analysis, brightness included, but its empty response is not loaded.
    EXPECT_EQ (processor.getEarlyReflections().getLoadCount(), 0);
}

TEST (ImageHandOff, AResultPostedBeforeDestructionNeverReachesTheProcessor)
{
    TemporaryFolder folder;
    const auto file = folder.file ("picture.png");
    ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (16, 16), file));

    // Held by pointer so that the test decides when the processor dies.
    auto processor = std::make_unique<PrismoraProcessor>();
    processor->loadImage (file);
    ASSERT_TRUE (processor->waitForImageLoad (10000)); // installs the picture and starts its analysis

    // Without running the message loop, wait until the analyser has posted its result.
    for (int i = 0; i < 2000 && processor->getAnalyser().isThreadRunning(); ++i)
        juce::Thread::sleep (5);
    // The loop gives up after 2000 sleeps of 5 ms, about 10 seconds; this turns such a timeout
    // into a failure.
    ASSERT_FALSE (processor->getAnalyser().isThreadRunning());
    ASSERT_EQ (processor->getAnalyser().progress.load(), 1.0f);

    // Must come before the message loop runs again, or the result would be delivered to a living
    // processor and the test would prove nothing.
    processor.reset();
    // The posted call now runs against a destroyed processor; it must notice and do nothing
    // (the sanitizer build reports any access to the freed object).
    MessagePump::runFor (50);
}
