/*
 * Checks that a saved state brings back the image analysis and the sound made from it, and that
 * damaged or older states are handled. richRecord supplies a filled-in record for the codec and
 * installation tests. The two picture tests instead load a small PNG, wait on the message loop
 * until its analysis is in, save the state and compare renders of the source or of restored
 * processors. Audio is compared by bits, so both sides must get the same impulses and the same
 * number of blocks from render. A new result becomes current in two steps: receiveAnalysisResult
 * takes it, then handleAsyncUpdate installs it.
 */
#include "plugin/AnalysisStateCodec.h"
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestHelpers.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

using prismora::test::TemporaryFolder;

namespace
{
// Both random generators have fixed seeds, so two calls give equal records. The test on equal
// results depends on this when it builds its second record from scratch.
ImageAnalysisResult richRecord()
{
    ImageAnalysisResult r;
    // Six-digit text would not carry this value, so a codec that rounds through short decimals
    // fails the bit comparison.
    r.brightness = 0.123456789f;
    r.diffusion = 0.7f;
    r.hfDamping = 0.31f;
    r.lfDamping = 0.12f;
    r.modDepth = 0.08f;
    r.modRate = 0.11f;
    r.earlyReflections = 0.05f;
    r.stereoWidth = 0.93f;
    r.shimmerAmount = 0.2f;
    r.roomSize = 0.66f;
    // Gains run from 0.6 to 1.3 and delays from 17.3 to 151 ms. Each line differs, so swapped or
    // shifted entries show up after decoding.
    for (size_t i = 0; i < 8; ++i)
    {
        r.lineGains[i] = 0.6f + 0.1f * (float) i;
        r.featureVector[i] = 1.0f / (float) (i + 2);
        r.delayTimesMs[i] = 17.3f + 19.1f * (float) i;
    }
    // Rows made orthonormal, as the topology stage leaves them, from entries of varied bits.
    std::mt19937 entries (3);
    // The rows are worked out in double and rounded to float once, when stored, so they stay
    // orthonormal to about float precision.
    double rows[8][8];
    for (int i = 0; i < 8; ++i)
    {
        // The factor is 2 to the power of -32, which maps the generator's 32-bit integers to the
        // range from -0.5 up to 0.5.
        for (int c = 0; c < 8; ++c)
            rows[i][c] = (double) entries() * 2.3283064365386963e-10 - 0.5;
        // Gram-Schmidt: the part of row i that lies along each earlier row is taken out. The dot
        // product uses row i as already reduced by the rows before q, which loses less precision
        // than using the untouched row. It is a plain projection only because row q already has
        // length 1.
        for (int q = 0; q < i; ++q)
        {
            double dot = 0.0;
            for (int c = 0; c < 8; ++c)
                dot += rows[i][c] * rows[q][c];
            for (int c = 0; c < 8; ++c)
                rows[i][c] -= dot * rows[q][c];
        }
        double length = 0.0;
        for (int c = 0; c < 8; ++c)
            length += rows[i][c] * rows[i][c];
        // The division also writes the unit row back into rows, because later rows are projected
        // onto it. The length was summed beforehand, so changing the entries here does not disturb
        // it.
        for (int c = 0; c < 8; ++c)
            r.feedbackMatrix[(size_t) (i * 8 + c)] = (float) (rows[i][c] /= std::sqrt (length));
    }
    r.hasFeedbackMatrix = true;
    std::mt19937 generator (7);
    // At the sample rate of 22050 Hz set below, this is two seconds of response.
    r.impulseResponse.resize (44100);
    for (auto& sample : r.impulseResponse)
        sample = (float) generator() * 2.3283064e-10f - 0.5f;
    r.impulseResponseSampleRate = 22050.0;
    r.mode = 2;
    r.valid = true;
    return r;
}

// Comparing bytes tells 0.0 from -0.0 and lets a NaN match itself, neither of which == would do.
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

juce::MemoryBlock saveState (PrismoraProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Runs between blocks (before block b) when given.
std::vector<float> render (PrismoraProcessor& processor, int blocks,
                           const std::function<void (int block)>& between = nullptr)
{
    constexpr int blockSize = 512;
    // prepareToPlay does not itself record the channel count and rate that the base class reports,
    // so they are set first.
    processor.setPlayConfigDetails (2, 2, 48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> output;
    for (int b = 0; b < blocks; ++b)
    {
        if (between)
            between (b);
        // processBlock writes its output into the same buffer. Without clearing, each block would
        // be fed the previous block's output as input.
        buffer.clear();
        // The two impulses differ in time and level, so the left and right outputs cannot be
        // swapped unnoticed.
        if (b == 0)
            buffer.setSample (0, 0, 1.0f), buffer.setSample (1, 7, 0.5f);
        processor.processBlock (buffer, midi);
        // Each block adds 512 left samples and then 512 right ones, not interleaved. Forty blocks
        // give 40960 values.
        for (int ch = 0; ch < 2; ++ch)
            output.insert (output.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }
    return output;
}

using testing_helpers::setParameter;
} // namespace

TEST (SessionRecall, AnalysisRecordSurvivesEncodingBitForBit)
{
    const auto original = richRecord();
    const auto decoded = AnalysisStateCodec::decode (AnalysisStateCodec::encode (original));
    // Stops the test here on failure, since everything below reads through the optional.
    ASSERT_TRUE (decoded.has_value());

    EXPECT_TRUE (sameBits (decoded->brightness, original.brightness));
    EXPECT_TRUE (sameBits (decoded->roomSize, original.roomSize));
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_TRUE (sameBits (decoded->lineGains[i], original.lineGains[i]));
        EXPECT_TRUE (sameBits (decoded->delayTimesMs[i], original.delayTimesMs[i]));
        EXPECT_TRUE (sameBits (decoded->featureVector[i], original.featureVector[i]));
    }
    EXPECT_EQ (std::memcmp (decoded->feedbackMatrix.data(), original.feedbackMatrix.data(), 64 * sizeof (float)), 0);
    // The sizes must match before the memcmp, which reads the original's length from both vectors.
    ASSERT_EQ (decoded->impulseResponse.size(), original.impulseResponse.size());
    EXPECT_EQ (std::memcmp (decoded->impulseResponse.data(), original.impulseResponse.data(),
                            original.impulseResponse.size() * sizeof (float)),
               0);
    EXPECT_EQ (decoded->impulseResponseSampleRate, 22050.0);
    EXPECT_EQ (decoded->mode, 2);
    EXPECT_TRUE (decoded->valid);
    EXPECT_TRUE (decoded->hasFeedbackMatrix);
}

TEST (SessionRecall, DamagedRecordsAreRefused)
{
    const auto good = AnalysisStateCodec::encode (richRecord());
    const auto goodText = good.getProperty ("data").toString();

    auto withData = [&] (const juce::var& data)
    {
        // A ValueTree is a shared reference, so the property is set on a deep copy. Writing to
        // good itself would damage the cases that follow.
        auto node = good.createCopy();
        node.setProperty ("data", data, nullptr);
        return node;
    };

    // Becomes a small compressed block that unpacks to 64 x 1 MiB of zeros. The decoder must
    // refuse it, although the data is valid gzip.
    juce::MemoryBlock bomb;
    {
        // The inner scope matters: zip is destroyed first and flushes its last bytes into out, and
        // out then trims bomb to the length written. Reading bomb before both are gone would give
        // an incomplete stream.
        juce::MemoryOutputStream out (bomb, false);
        juce::GZIPCompressorOutputStream zip (out, 9);
        const std::vector<char> zeros (1 << 20, 0);
        for (int i = 0; i < 64; ++i)
            zip.write (zeros.data(), zeros.size());
    }

    // The data stays intact here, so only the version can cause the refusal.
    auto versionTwo = good.createCopy();
    versionTwo.setProperty ("version", 2, nullptr);

    // The cases are text cut in half, eight characters overwritten at the same total length, text
    // that is not base64, no data at all, the 64 MiB expansion, another version and a tree of
    // another type.
    const juce::ValueTree cases[] = {
        withData (goodText.substring (0, goodText.length() / 2)),
        withData (goodText.replaceSection (40, 8, "AAAAAAAA")),
        withData ("not base64 at all!"),
        withData (juce::var()),
        withData (bomb.toBase64Encoding()),
        versionTwo,
        juce::ValueTree ("OTHER"),
    };
    // The failure message is cut to 80 characters because the XML holds the whole encoded record.
    for (const auto& node : cases)
        EXPECT_FALSE (AnalysisStateCodec::decode (node).has_value()) << node.toXmlString().substring (0, 80);
}

TEST (SessionRecall, MissingPictureStillSoundsAsSaved)
{
    TemporaryFolder folder;
    const auto file = folder.file ("picture.png");
    ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (40, 30, 8), file));

    PrismoraProcessor source;
    setParameter (source, "imageInfluence", 100.0f);
    setParameter (source, "analysisMode", 1.0f);
    source.loadImage (file);
    // Both conditions are needed: a valid result alone does not show that the analyser's thread
    // has ended.
    ASSERT_TRUE (MessagePump::runUntil (
        [&] { return source.getAnalysis().valid && !source.getAnalyser().isThreadRunning(); }, 20000));
    const auto before = render (source, 40);
    const auto state = saveState (source);
    // The picture goes before the restore, so the second processor can take its sound only from
    // the saved state.
    ASSERT_TRUE (file.deleteFile());

    PrismoraProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (restored.getAnalysis().valid);
    EXPECT_TRUE (restored.isAnalysisRestoredWithoutImage());
    EXPECT_FALSE (restored.getImage().isValid());

    const auto after = render (restored, 40);
    // Comparing the loaded responses separately shows whether a mismatch in the audio comes from
    // the early reflections or from elsewhere.
    EXPECT_EQ (restored.getEarlyReflections().getLoadedResponse().samples,
               source.getEarlyReflections().getLoadedResponse().samples);
    ASSERT_EQ (after.size(), before.size());
    EXPECT_EQ (std::memcmp (after.data(), before.data(), before.size() * sizeof (float)), 0);
}

TEST (SessionRecall, ARestoredStateSoundsAsSavedWithOrWithoutAMessageLoop)
{
    TemporaryFolder folder;
    const auto file = folder.file ("picture.png");
    ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (40, 30, 8), file));

    PrismoraProcessor source;
    setParameter (source, "imageInfluence", 100.0f);
    setParameter (source, "analysisMode", 2.0f);
    source.loadImage (file);
    ASSERT_TRUE (MessagePump::runUntil (
        [&] { return source.getAnalysis().valid && !source.getAnalyser().isThreadRunning(); }, 20000));
    // A copy, because it is compared with another processor's analysis much later in the test.
    const auto saved = source.copyAnalysis();
    const auto state = saveState (source);
    // The file changes after the save: a new reading of it would sound different.
    ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (40, 30, 3), file));

    // A batch renderer that never runs the message loop, and a host whose loop delivers the picture
    // in the middle of the render.
    PrismoraProcessor withoutLoop;
    // No message is dispatched between the restore and the render, so the saved analysis must
    // already be in effect for the first block.
    withoutLoop.setStateInformation (state.getData(), (int) state.getSize());
    const auto quiet = render (withoutLoop, 60);

    PrismoraProcessor withLoop;
    withLoop.setStateInformation (state.getData(), (int) state.getSize());
    const auto busy = render (withLoop, 60,
                              [&] (int block)
                              {
                                  // Block 20 starts about 213 ms into the render. The forty blocks
                                  // after it would reveal a switch to the changed picture's
                                  // analysis.
                                  if (block == 20)
                                  {
                                      // Inside a lambda, a failed ASSERT leaves only the lambda.
                                      // The failure is recorded, but the render goes on.
                                      ASSERT_TRUE (withLoop.waitForImageLoad (10000));
                                      // The condition is never true, so the loop runs for its
                                      // whole limit and pending messages get their chance to be
                                      // delivered mid-render.
                                      MessagePump::runUntil ([] { return false; }, 300);
                                  }
                              });

    EXPECT_TRUE (withLoop.getImage().isValid()) << "the picture is read again to be shown";
    EXPECT_FALSE (withLoop.isAnalysisRestoredWithoutImage());
    EXPECT_TRUE (withLoop.getAnalysis() == saved) << "the saved analysis stays the one heard";
    ASSERT_EQ (quiet.size(), busy.size());
    EXPECT_EQ (std::memcmp (quiet.data(), busy.data(), quiet.size() * sizeof (float)), 0);

    // Asked for, a new reading of the changed picture is installed.
    withLoop.triggerAnalysis();
    // The first three conditions could hold before the new reading has been installed, so the wait
    // also asks for an analysis that differs from the saved one.
    ASSERT_TRUE (MessagePump::runUntil (
        [&]
        {
            return !withLoop.getAnalyser().isThreadRunning() && !withLoop.isUpdatePending() &&
                   !withLoop.isResultPending() && !(withLoop.getAnalysis() == saved);
        },
        20000));
    // The mode was set only on the source, so it reached this processor through the state and the
    // new reading used it.
    EXPECT_EQ (withLoop.getAnalysis().mode, 2);
}

TEST (SessionRecall, AResultEqualToTheInstalledOneChangesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void (ImageAnalysisResult&)> change;
        // True if the change must lead to a new installation, false if the result must be dropped.
        bool installs;
    };
    // One step of nextafter, the smallest change a float can make, must already count as a
    // different result.
    const Case cases[] = {
        { "the same reading", [] (ImageAnalysisResult&) {}, false },
        { "a field of another bit", [] (ImageAnalysisResult& r) { r.brightness = std::nextafter (r.brightness, 1.0f); },
          true },
        { "one sample of the response", [] (ImageAnalysisResult& r) { r.impulseResponse[1234] *= 0.5f; }, true },
        { "another mode", [] (ImageAnalysisResult& r) { r.mode = 1; }, true },
    };
    for (const auto& c : cases)
    {
        PrismoraProcessor processor;
        processor.receiveAnalysisResult (richRecord());
        // Called directly, so the installation happens here and needs no message loop.
        processor.handleAsyncUpdate();
        const auto generation = processor.getAnalysisGeneration();
        // The address is only compared afterwards and not read through, since the record it points
        // to may have been replaced by then.
        const auto* installed = &processor.getAnalysis();
        const auto response = processor.getEarlyReflections().getLoadedResponse().samples;

        auto next = richRecord();
        c.change (next);
        processor.receiveAnalysisResult (next);
        processor.handleAsyncUpdate();
        EXPECT_EQ (processor.getAnalysisGeneration() != generation, c.installs) << c.name;
        EXPECT_EQ (&processor.getAnalysis() != installed, c.installs) << c.name;
        EXPECT_TRUE (processor.getAnalysis() == next) << c.name;
        // For the rows that do install, the test makes no claim about the response.
        if (!c.installs)
        {
            EXPECT_EQ (processor.getEarlyReflections().getLoadedResponse().samples, response) << c.name;
        }
    }
}

TEST (SessionRecall, OldBlobsLoadAndADamagedAnalysisIsLeftOut)
{
    PrismoraProcessor processor;
    // Starts away from 4.0, so the value checked below must have come from the blob.
    setParameter (processor, "decayTime", 9.0f);

    // A state written before the analysis was saved: parameters only.
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (
        *juce::parseXML ("<PRISMORA_STATE><PARAM id=\"decayTime\" value=\"4.0\"/></PRISMORA_STATE>"), old);
    processor.setStateInformation (old.getData(), (int) old.getSize());
    EXPECT_FLOAT_EQ (processor.getValueTreeState().getRawParameterValue ("decayTime")->load(), 4.0f);
    EXPECT_FALSE (processor.getAnalysis().valid);

    // The parameters beside a record that does not decode still restore; the record is not kept.
    auto damaged = juce::parseXML ("<PRISMORA_STATE><PARAM id=\"decayTime\" value=\"30.0\"/>"
                                   "<ANALYSIS version=\"1\" data=\"AAAA\"/><ANALYSIS version=\"1\" "
                                   "data=\"BBBB\"/></PRISMORA_STATE>");
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*damaged, blob);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (processor.getValueTreeState().getRawParameterValue ("decayTime")->load(), 30.0f);
    EXPECT_FALSE (processor.getAnalysis().valid);
    const auto saved = saveState (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    // getChildByName gives the first match, so null means that neither of the two damaged records
    // was written back.
    EXPECT_EQ (xml->getChildByName ("ANALYSIS"), nullptr);
}
