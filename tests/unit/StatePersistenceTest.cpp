/*
 * Saves and restores the plug-in's state through the two calls a host makes, getStateInformation
 * and setStateInformation, and checks what survives the trip. Small helpers turn a processor into
 * a blob, a blob into XML and handwritten XML into a blob, so a test can inspect or alter either
 * form. Pictures are analysed in the background, so a test that loads one pumps messages until its
 * result is installed before it takes the first save. The cases run from a fresh instance, through
 * a deleted picture and damaged blobs, to saves made on a second thread while results are being
 * replaced.
 */
#include "analysis/ImageAnalyser.h"
#include "plugin/AnalysisStateCodec.h"
#include "plugin/FactoryPresets.h"
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestHelpers.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

using prismora::test::TemporaryFolder;

namespace
{
juce::MemoryBlock saveState (PrismoraProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Null when the blob does not parse. A caller that dereferences the result directly relies on
// having just saved the blob itself.
std::unique_ptr<juce::XmlElement> stateXml (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

using testing_helpers::setParameter;

// Reads the value in the parameter's own units, not normalised to 0..1. The id must exist: the
// value tree returns a null pointer for an unknown one, and it is dereferenced here.
float plain (PrismoraProcessor& processor, const char* id)
{
    return processor.getValueTreeState().getRawParameterValue (id)->load();
}

// Wraps handwritten XML in the same binary header a real save has, so a test can feed in states
// the plug-in would not write itself. The text must be well formed, because the parsed element is
// dereferenced unchecked.
juce::MemoryBlock blobFromText (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}

// Both conditions are needed: the result is installed by a message, so a stopped thread alone does
// not mean it has arrived. A valid result from an earlier load satisfies the wait too, so it
// proves an arrival only on a processor that had none.
bool waitForInstalledResult (PrismoraProcessor& processor)
{
    return MessagePump::runUntil (
        [&] { return processor.getAnalysis().valid && !processor.getAnalyser().isThreadRunning(); }, 20000);
}
} // namespace

TEST (StatePersistence, FreshInstanceSavesEveryDefaultAndNoPicture)
{
    PrismoraProcessor processor;
    const auto block = saveState (processor);

    // The blob is four bytes of magic number, four of text length, the text and one closing zero
    // byte, with both numbers little endian. That makes the total length + 9, and puts the text at
    // offset 8.
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ ((size_t) length + 9, block.getSize());
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8), (size_t) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PRISMORA_STATE"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = stateXml (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PRISMORA_STATE"));
    EXPECT_FALSE (xml->hasAttribute ("imageFilePath"));
    // Equality also shows that nothing besides the parameters was written: with no picture loaded
    // there is no ANALYSIS child.
    EXPECT_EQ (xml->getNumChildElements(), processor.getParameters().size());
    for (auto* param : xml->getChildIterator())
    {
        EXPECT_TRUE (param->hasTagName ("PARAM"));
        const auto id = param->getStringAttribute ("id");
        EXPECT_NEAR (param->getDoubleAttribute ("value"), plain (processor, id.toRawUTF8()), 1.0e-6) << id;
    }
}

TEST (StatePersistence, RoundTripWithPictureRestoresValuesAndKeepsTheSavedAnalysis)
{
    TemporaryFolder folder;
    const auto file = folder.file ("picture.png");
    ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (32, 24, 5), file));

    PrismoraProcessor source;
    // None of these values may equal a default, or the comparison below would pass even if the
    // restore did nothing. The mode is set before the picture is loaded, so the analysis runs in
    // mode 3.
    setParameter (source, "decayTime", 7.25f);
    setParameter (source, "outputGain", -6.5f);
    setParameter (source, "analysisMode", 3.0f);
    setParameter (source, "shimmerHarmonicLock", 1.0f);
    source.loadImage (file);
    ASSERT_TRUE (waitForInstalledResult (source));
    const auto block = saveState (source);
    EXPECT_EQ (stateXml (block)->getStringAttribute ("imageFilePath"), file.getFullPathName());

    PrismoraProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (restored.waitForImageLoad (10000));
    // Walks the source's own parameter list, so a parameter added later is covered without
    // touching this test.
    for (auto* parameter : source.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        EXPECT_FLOAT_EQ (plain (restored, ranged->getParameterID().toRawUTF8()),
                         plain (source, ranged->getParameterID().toRawUTF8()))
            << ranged->getParameterID();
    }
    EXPECT_EQ (restored.getImageFile(), file);
    ASSERT_TRUE (waitForInstalledResult (restored));
    EXPECT_EQ (restored.getAnalysis().mode, 3);
    // Compares the whole record, not only the mode.
    EXPECT_TRUE (restored.getAnalysis() == source.getAnalysis());
}

TEST (StatePersistence, MissingPictureKeepsItsPathForTheNextSave)
{
    TemporaryFolder folder;
    const auto file = folder.file ("gone.png");
    ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (8, 8), file));

    PrismoraProcessor source;
    source.loadImage (file);
    ASSERT_TRUE (waitForInstalledResult (source));
    setParameter (source, "wetDryMix", 77.0f);
    const auto block = saveState (source);
    // Deleted only after the save, so the state names a file that existed when it was written and
    // is gone when it is read.
    ASSERT_TRUE (file.deleteFile());

    PrismoraProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    // The wait must succeed even though no picture comes of it: a load that fails still has to
    // count as finished.
    ASSERT_TRUE (restored.waitForImageLoad (10000));
    EXPECT_FLOAT_EQ (plain (restored, "wetDryMix"), 77.0f);
    EXPECT_FALSE (restored.getImage().isValid());
    EXPECT_FALSE (restored.getAnalyser().isThreadRunning());
    // Saves again from the restored instance, which has no picture. The path must come through, or
    // opening and saving a session while the file is away would lose the link for good.
    EXPECT_EQ (stateXml (saveState (restored))->getStringAttribute ("imageFilePath"), file.getFullPathName());
}

TEST (StatePersistence, AnyRootTagIsInstalledAndAbsentParametersTakeTheirDefaults)
{
    PrismoraProcessor processor;
    // Both are moved off their defaults first. The blob mentions only modRate, so preDelay has to
    // fall from 150 back to 20 and not stay where it was.
    setParameter (processor, "preDelay", 150.0f);
    setParameter (processor, "modRate", 7.0f);

    const auto block = blobFromText ("<OTHER_PLUGIN><PARAM id=\"modRate\" value=\"3.5\"/></OTHER_PLUGIN>");
    processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (plain (processor, "modRate"), 3.5f);
    EXPECT_FLOAT_EQ (plain (processor, "preDelay"), 20.0f);
}

// What a host hears from the plug-in: the last value announced for each parameter index.
struct AnnouncedValues : juce::AudioProcessorListener
{
    // Keyed by index, so repeated announcements collapse into one entry and the map's size is the
    // number of different parameters announced.
    std::map<int, float> last;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        last[index] = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

// A host sets parameters between steps (a boolean keeps such a value as it is, reading as its
// nearest end) and restores a state whose values read the same: the host must still be told every
// restored value, or it goes on showing its own unquantised one.
TEST (StatePersistence, RestoreAnnouncesEveryValueEvenWhereItReadsTheSameAsBefore)
{
    PrismoraProcessor processor;
    auto* lock = processor.getValueTreeState().getParameter ("shimmerHarmonicLock");
    auto* mode = processor.getValueTreeState().getParameter ("analysisMode");
    auto* width = processor.getValueTreeState().getParameter ("stereoWidth");
    // As the format wrappers pass a host's value on: set, then tell the parameter's listeners.
    const auto hostSets = [] (juce::RangedAudioParameter* parameter, float value)
    {
        parameter->setValue (value);
        parameter->sendValueChangedMessageToListeners (value);
    };
    hostSets (lock, 0.44f);
    hostSets (mode, 0.4f);
    hostSets (width, 0.12345f);
    const auto block = saveState (processor);
    // The state was saved with the switch at 0.44, and it now stands at 0.3. Both read as off, so
    // a restore that compared only the values as read would see no change and announce nothing.
    hostSets (lock, 0.3f);

    AnnouncedValues announced;
    // Attached only now, so the map holds what the restore announced and nothing from the setup.
    // It is detached again before the checks, as the listener is destroyed before the processor.
    processor.addListener (&announced);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    processor.removeListener (&announced);

    EXPECT_EQ (lock->getValue(), 0.0f) << "the boolean keeps the host's unquantised value";
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (announced.last.size(), (size_t) parameters.size()) << "some restored values were not announced";
    for (auto* parameter : parameters)
    {
        SCOPED_TRACE (parameter->getName (100).toStdString());
        EXPECT_FLOAT_EQ (announced.last.at (parameter->getParameterIndex()), parameter->getValue());
    }
    // The mode has steps of a third: 0.4 * 3 = 1.2 snaps to 1, which is 1/3 normalised. The
    // width's 0.12345 snaps to 0.123 in the same way.
    EXPECT_FLOAT_EQ (announced.last.at (mode->getParameterIndex()), 1.0f / 3.0f);
    EXPECT_NEAR (announced.last.at (width->getParameterIndex()), 0.123f, 1.0e-6f);
}

TEST (StatePersistence, UnreadableBlobsChangeNothing)
{
    PrismoraProcessor processor;
    setParameter (processor, "decayTime", 11.0f);
    const auto good = saveState (processor);
    const auto before = good.toBase64Encoding();

    // Overwrites only the length field at bytes 4 to 7, lowest byte first, on a copy of the good
    // blob. For 0x80000000 that writes 0, 0, 0, 0x80, a number that turns negative if read as a
    // signed int.
    auto withLength = [&] (juce::uint32 length)
    {
        juce::MemoryBlock block (good);
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        bytes[4] = (juce::uint8) (length & 0xff);
        bytes[5] = (juce::uint8) ((length >> 8) & 0xff);
        bytes[6] = (juce::uint8) ((length >> 16) & 0xff);
        bytes[7] = (juce::uint8) ((length >> 24) & 0xff);
        return block;
    };

    // The header still promises the full length, but only half of the blob is there, so the XML
    // breaks off in the middle.
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    juce::MemoryBlock eightBytes (good.getData(), 8);

    // Magic number and length stay right here, so the blob passes the header checks and fails only
    // when the text is parsed.
    juce::MemoryBlock notXml (good);
    static_cast<char*> (notXml.getData())[8] = '{';

    const juce::MemoryBlock cases[] = { truncated, wrongMagic,     eightBytes,
                                        notXml,    withLength (0), withLength (0x80000000u) };
    // One processor takes all the blobs in turn, and its whole saved state is compared each time,
    // so even a partial change from one of them shows.
    for (const auto& blob : cases)
    {
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (saveState (processor).toBase64Encoding(), before);
    }
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (saveState (processor).toBase64Encoding(), before);
}

TEST (StatePersistence, RestoreOnAnotherThreadLoadsThePictureOnTheMessageThread)
{
    TemporaryFolder folder;
    const auto file = folder.file ("picture.png");
    ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (8, 8), file));

    PrismoraProcessor source;
    source.loadImage (file);
    ASSERT_TRUE (waitForInstalledResult (source));
    const auto block = saveState (source);

    PrismoraProcessor restored;
    std::thread hostThread ([&] { restored.setStateInformation (block.getData(), (int) block.getSize()); });
    // The join blocks the message thread, so the restore must return without waiting for it, or
    // the two would deadlock. No message has been pumped when the next check runs, which is why
    // the picture cannot be there yet.
    hostThread.join();
    EXPECT_FALSE (restored.getImage().isValid()); // not yet: the load waits for the message thread
    ASSERT_TRUE (MessagePump::runUntil ([&] { return restored.getImage().isValid(); }, 5000));
    EXPECT_TRUE (waitForInstalledResult (restored));
}

TEST (StateSnapshot, SavesOnTheHostsThreadEachHoldOneWholeResultAndOnePicture)
{
    // The host saves on its own thread while the message thread loads pictures and installs results:
    // every save must carry one installed record whole (never fields of two) and one picture's path.
    TemporaryFolder folder;
    std::vector<juce::File> pictures;
    for (int i = 0; i < 3; ++i)
    {
        pictures.push_back (folder.file ("picture" + juce::String (i) + ".png"));
        ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (12 + 4 * i, 10, i), pictures.back()));
    }

    std::vector<ImageAnalysisResult> records;
    for (int mode = 0; mode < 4; ++mode)
    {
        ImageAnalysisResult r;
        r.mode = mode;
        ASSERT_TRUE (ImageAnalyser::runStages (prismora::test::makeTestPicture (20, 20, 7 + mode), mode, r,
                                               [] { return false; }));
        records.push_back (r);
    }

    // Whatever may be installed, as the saved state encodes it: the records above and each
    // picture's own analysis, which is deterministic.
    std::set<juce::String> knownRecords;
    for (const auto& r : records)
        knownRecords.insert (AnalysisStateCodec::encode (r).getProperty ("data").toString());
    for (const auto& picture : pictures)
    {
        PrismoraProcessor analysing; // fresh, so that the wait sees this picture's result installed
        analysing.loadImage (picture);
        ASSERT_TRUE (waitForInstalledResult (analysing));
        knownRecords.insert (AnalysisStateCodec::encode (analysing.getAnalysis()).getProperty ("data").toString());
    }
    // Starts with a picture and its result already installed, so that even the host's first save
    // must contain an ANALYSIS node.
    PrismoraProcessor processor;
    processor.loadImage (pictures.back());
    ASSERT_TRUE (waitForInstalledResult (processor));
    std::set<juce::String> knownPaths;
    for (const auto& picture : pictures)
        knownPaths.insert (picture.getFullPathName());

    // Shared between the two threads, hence atomic. The host thread only counts, and the totals
    // are judged after it has been joined.
    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 }, unknownRecords { 0 }, unknownPaths { 0 }, unreadable { 0 };
    std::thread host (
        [&]
        {
            while (!stop.load())
            {
                const auto xml = stateXml (saveState (processor));
                const auto* node = xml != nullptr ? xml->getChildByName ("ANALYSIS") : nullptr;
                if (node == nullptr)
                {
                    ++unreadable;
                }
                else
                {
                    // Record and path are looked up separately and need not belong together, since
                    // the loop below also installs records that came from none of the pictures.
                    if (knownRecords.count (node->getStringAttribute ("data")) == 0)
                        ++unknownRecords;
                    if (knownPaths.count (xml->getStringAttribute ("imageFilePath")) == 0)
                        ++unknownPaths;
                }
                ++saves;
            }
        });

    // Bounded by steps, and run on until the host has saved a good number of times meanwhile.
    for (int step = 0; step < 5000 && (step < 60 || saves.load() < 40); ++step)
    {
        if (step % 3 == 0)
        {
            processor.loadImage (pictures[(size_t) step % pictures.size()]);
        }
        else
        {
            // Queues a record and then installs it at once on this thread, instead of leaving it
            // to a later message. Steps 1, 2, 4, 5, 7 and 8 take records 1, 2, 0, 1, 3 and 0, so
            // neighbouring installs differ and a mixed save would be noticed.
            processor.receiveAnalysisResult (records[(size_t) step % records.size()]);
            processor.handleUpdateNowIfNeeded();
        }
        MessagePump::runFor (2); // deliveries of the pictures' analyses install here too
    }
    // The host must be joined before any ASSERT below: a failing one returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    stop = true;
    host.join();
    ASSERT_TRUE (MessagePump::runUntil ([&] { return !processor.getAnalyser().isThreadRunning(); }, 20000));
    MessagePump::runFor (20);

    // The loop also stops at step 5000, so a host thread that hardly gets to run fails here
    // instead of hanging the test.
    EXPECT_GE (saves.load(), 40);
    EXPECT_EQ (unreadable.load(), 0) << "saves without an analysis or not readable";
    EXPECT_EQ (unknownRecords.load(), 0) << "saves whose analysis mixed two results";
    EXPECT_EQ (unknownPaths.load(), 0);
}

// The chosen program travels with the state, without its values overriding the saved ones; a
// state from before programs were saved, or with an index that is not a program, leaves the
// choice alone.
TEST (StatePersistence, TheChosenProgramIsSavedAndRestoredButNotItsValues)
{
    PrismoraProcessor source;
    source.setCurrentProgram (4);
    setParameter (source, "decayTime", 3.25f); // moved after choosing: the saved value wins
    const auto saved = saveState (source);
    EXPECT_EQ (stateXml (saved)->getStringAttribute ("currentProgram"), "4");

    PrismoraProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored.getCurrentProgram(), 4);
    EXPECT_NEAR (plain (restored, "decayTime"), 3.25f, 1.0e-4f);
    // Not kept in the live tree, where a later save would find it stale.
    EXPECT_FALSE (restored.getValueTreeState().state.hasProperty ("currentProgram"));

    const juce::String kNone = "(none)";
    const struct
    {
        // Program 2 is chosen before each restore, so an expected 2 means the choice was left
        // alone. "x" and "" must not pass for program 0, nor "3.5" for 3, and count() is the first
        // index past the end.
        juce::String attribute;
        int expected;
    } cases[] = {
        { kNone, 2 },  { "7", 7 },   { "0", 0 }, { "-1", 2 }, { juce::String (FactoryPresets::count()), 2 },
        { "1000", 2 }, { "3.5", 2 }, { "x", 2 }, { "", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attribute);
        PrismoraProcessor processor;
        processor.setCurrentProgram (2);
        // An absent attribute and an empty one are different cases, so "(none)" leaves the
        // attribute out entirely, while "" writes it with no value.
        const auto attribute = c.attribute == kNone ? juce::String() : " currentProgram=\"" + c.attribute + "\"";
        const auto blob =
            blobFromText ("<PRISMORA_STATE" + attribute + "><PARAM id=\"decayTime\" value=\"5.0\"/></PRISMORA_STATE>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (processor.getCurrentProgram(), c.expected);
        // A refused program index must not cost the rest of the state: the saved parameter is
        // restored in every case.
        EXPECT_NEAR (plain (processor, "decayTime"), 5.0f, 1.0e-4f);
    }
}
