/*
 * Feeds broken and unusual saved states into the processor and checks that it either keeps its
 * current state or ends with finite parameter values inside their ranges. The helpers build a
 * binary state by hand: magic number, length field, XML text, zero byte. The fixture moves the
 * parameters away from their defaults; a test then restores a blob, waits for the image load, and
 * reads raw values or saves again and compares. The picture tests load an image first, so that a
 * bad path shows as a changed picture. The last test calls the UTF-8 check directly, without a
 * processor.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/StateSanitiser.h"
#include "support/PictureFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

namespace
{
// The first four bytes of the framework's binary XML form. writeInt stores them little-endian, so
// the blob starts 56 43 32 21.
constexpr juce::uint32 kMagic = 0x21324356;

// Takes magic and length apart from the text, so a test can make them disagree with the bytes that
// follow.
juce::MemoryBlock frame (juce::uint32 magic, juce::uint32 lengthField, const juce::String& text, bool zeroByte = true)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) lengthField);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (zeroByte)
        out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock frame (const juce::String& text)
{
    return frame (kMagic, (juce::uint32) text.getNumBytesAsUTF8(), text);
}

// Takes bytes, not a String, because the invalid UTF-8 has to reach the processor unchanged.
juce::MemoryBlock frameBytes (const std::vector<juce::uint8>& text)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) kMagic);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

const juce::String kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// The root is a level too, so nested (n) is n + 1 elements deep: nested (kMaxNestingDepth) is one
// too deep, nested (kMaxNestingDepth - 1) is exactly at the limit. The PARAM makes an installed
// state show as wetDryMix 75.
juce::String nested (int levels)
{
    juce::String open, close;
    open.preallocateBytes ((size_t) levels * 4);
    close.preallocateBytes ((size_t) levels * 4);
    for (int i = 0; i < levels; ++i)
    {
        open << "<a>";
        close << "</a>";
    }
    return kHeader + "<PRISMORA_STATE><PARAM id=\"wetDryMix\" value=\"75.0\"/>" + open + close + "</PRISMORA_STATE>";
}

// gtest builds a new processor for each test, but within a test it keeps its state from blob to
// blob. Loops that expect a change therefore set their parameter again first.
class HostileState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Values away from their defaults, so that a state that resets them shows.
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (0.3f);
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // The wait lets a picture load finish before the caller looks, and its 10-second limit turns a
    // stuck load into a failure. ASSERT_TRUE leaves only this helper; the calling test goes on.
    void restore (const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (processor.waitForImageLoad (10000));
    }

    // The current state as XML text, with one PARAM's value replaced.
    juce::String stateWith (const juce::String& id, const juce::String& valueText)
    {
        // The value goes in as an XML attribute, not through a parameter, so text such as "nan"
        // arrives as written. The other entries keep their current values, and an id that matches
        // no PARAM changes nothing.
        auto xml = processor.getValueTreeState().copyState().createXml();
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                param->setAttribute ("value", valueText);
        return xml->toString (juce::XmlElement::TextFormat().singleLine());
    }

    // Gives the value in the parameter's own units, not normalised: after setValueNotifyingHost
    // (0.3f) wetDryMix reads 30. The id must name an existing parameter, since the pointer is
    // dereferenced at once.
    float raw (const char* id) { return processor.getValueTreeState().getRawParameterValue (id)->load(); }

    void expectEveryParameterFiniteAndInRange (const char* name)
    {
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ASSERT_NE (ranged, nullptr);
            const float value = raw (ranged->getParameterID().toRawUTF8());
            EXPECT_TRUE (std::isfinite (value)) << name << ": " << ranged->getParameterID();
            EXPECT_GE (value, ranged->getNormalisableRange().start) << name << ": " << ranged->getParameterID();
            EXPECT_LE (value, ranged->getNormalisableRange().end) << name << ": " << ranged->getParameterID();
            EXPECT_TRUE (std::isfinite (ranged->getValue())) << name << ": " << ranged->getParameterID();
        }
    }

    PrismoraProcessor processor;
};

struct RefusedBlob
{
    const char* name;
    juce::MemoryBlock blob;
};
} // namespace

TEST_F (HostileState, RefusedBlobsChangeNothing)
{
    const auto good = kHeader + "<PRISMORA_STATE><PARAM id=\"wetDryMix\" value=\"75.0\"/></PRISMORA_STATE>";
    const auto goodBytes = (juce::uint32) good.getNumBytesAsUTF8();
    // Lets frame() count the length again, so the header agrees with the data and only the XML is
    // incomplete. Characters equal bytes here because the text is ASCII. cut (20) ends right after
    // the declaration's version attribute and a space.
    const auto cut = [&] (int numBytes) { return frame (good.substring (0, numBytes)); };

    // The cases go from the frame to the XML inside it. "eight bytes" is both header fields and no
    // text; goodBytes - 10 ends inside the root's closing tag, which is 17 characters long.
    const RefusedBlob cases[] = {
        { "no bytes", {} },
        { "eight bytes", frame (kMagic, goodBytes, {}, false) },
        { "wrong magic", frame (0x21324357, goodBytes, good) },
        { "length 0", frame (kMagic, 0, good) },
        { "length negative as signed", frame (kMagic, 0xfffffff0u, good) },
        { "length the most negative", frame (kMagic, 0x80000000u, good) },
        { "length shorter than the text", frame (kMagic, goodBytes - 10, good) },
        { "cut in the declaration", cut (20) },
        { "cut in a tag name", cut (kHeader.length() + 5) },
        { "cut in an attribute value", cut (good.indexOf ("75.") + 2) },
        { "cut before the root's closing bracket", cut (good.length() - 1) },
        { "cut after the root's opening tag", cut (good.indexOf ("<PARAM")) },
        { "not XML", frame ("this is not a state") },
        { "invalid UTF-8 at the end", frameBytes ({ '<', 'a', ' ', 'b', '=', '"', 0xf0 }) },
        { "invalid UTF-8 inside", frameBytes ({ '<', 'a', ' ', 'b', '=', '"', 0xc0, 0x80, '"', '/', '>' }) },
        { "a DTD with a recursive entity",
          frame (kHeader + "<!DOCTYPE a [<!ENTITY e \"&ee;\">]><PRISMORA_STATE v=\"&e;\"/>") },
        { "an unknown entity", frame (kHeader + "<PRISMORA_STATE v=\"&<a><a><a>;\"/>") },
        { "a character reference to 0", frame (kHeader + "<PRISMORA_STATE v=\"&#0;\"/>") },
        { "an attribute given twice",
          frame (kHeader + "<PRISMORA_STATE><PARAM id=\"wetDryMix\" value=\"75\" value=\"5\"/></PRISMORA_STATE>") },
        { "an attribute given plain and in base64",
          frame (kHeader +
                 "<PRISMORA_STATE><PARAM id=\"wetDryMix\" value=\"75\" base64:value=\"AAAA\"/></PRISMORA_STATE>") },
        { "a processing instruction inside an element before text",
          frame (kHeader + "<PRISMORA_STATE><?pi?>text<PARAM id=\"wetDryMix\" value=\"75\"/></PRISMORA_STATE>") },
        { "100000 levels deep", frame (nested (100000)) },
        { "one level deeper than allowed", frame (nested (StateSanitiser::kMaxNestingDepth)) },
    };

    // Every case above would install wetDryMix = 75 if it got through.
    const auto before = save();
    for (const auto& c : cases)
    {
        restore (c.blob);
        // Compares with the one save made before the loop, so a blob that got through would also
        // fail the cases after it. The comparison covers the whole state, not just wetDryMix.
        EXPECT_TRUE (save() == before) << c.name;
        EXPECT_NEAR (raw ("wetDryMix"), 30.0f, 1.0e-3f) << c.name;
    }
}

// The counterpart of the refused cases: these blobs are irregular but readable and must take
// effect, so a check made too strict fails here.
TEST_F (HostileState, AcceptedOddBlobsInstallTheirValues)
{
    const auto good = kHeader + "<PRISMORA_STATE><PARAM id=\"wetDryMix\" value=\"75.0\"/></PRISMORA_STATE>";
    // The length 100000 runs past the end, so only the bytes present count. The references in the
    // path spell AB in angle brackets: hexadecimal 41 is A, decimal 66 is B.
    const RefusedBlob cases[] = {
        { "length longer than the data", frame (kMagic, 100000, good) },
        { "no zero byte at the end", frame (kMagic, (juce::uint32) good.getNumBytesAsUTF8(), good, false) },
        { "text after the root", frame (good + "<garbage") },
        { "comments and references",
          frame (kHeader + "<!-- saved --><PRISMORA_STATE imageFilePath=\"&lt;&#x41;&#66;&gt;\"><!-- x --><PARAM "
                           "id='wetDryMix' value='75.0'/></PRISMORA_STATE>") },
        { "as deep as allowed", frame (nested (StateSanitiser::kMaxNestingDepth - 1)) },
    };

    for (const auto& c : cases)
    {
        // Back to 30 before each blob, or the 75 from the previous case would hide one that did
        // nothing.
        processor.getValueTreeState().getParameter ("wetDryMix")->setValueNotifyingHost (0.3f);
        ASSERT_NEAR (raw ("wetDryMix"), 30.0f, 1.0e-3f);
        restore (c.blob);
        EXPECT_NEAR (raw ("wetDryMix"), 75.0f, 1.0e-3f) << c.name;
    }
}

// Text that is no plain decimal, or whose exponent takes it beyond a float, gives the default; a
// number that fits is clamped to the range.
TEST_F (HostileState, ValuesThatAreNotUsableNumbersStayFiniteAndInRange)
{
    struct Row
    {
        const char* text;
        float expected; // decayTime after the restore: range 0.1 to 60, default 2.5
    };
    // The largest float is about 3.4e38, so 1e30 fits and is clamped to 60, while 1e39 does not
    // and becomes 2.5. The exponent 2147483648 is one more than a 32-bit int holds. Blanks are
    // accepted around a number but not inside it.
    const Row rows[] = {
        { "nan", 2.5f },
        { "-NaN", 2.5f },
        { "inf", 2.5f },
        { "-inf", 2.5f },
        { "1e39", 2.5f },           // beyond a float
        { "1e999999999999", 2.5f }, // an exponent the framework's reader would overflow on
        { "-1E+0000002147483648", 2.5f },
        { "1e30", 60.0f }, // a float, clamped
        { "-5", 0.1f },
        // Not numbers: the framework would read them as 0 (clamped to 0.1) or as their leading digits.
        { "abc", 2.5f },
        { "loud", 2.5f },
        { "0x10", 2.5f },
        { "0x1p3", 2.5f },
        { "", 2.5f },
        { "   ", 2.5f },
        { "-", 2.5f },
        { ".", 2.5f },
        { "1e", 2.5f },
        { "e5", 2.5f },
        { "12.5xyz", 2.5f },
        { "1.5.2", 2.5f },
        { "1,5", 2.5f },
        { "7 5", 2.5f },
        { "\xd9\xa3", 2.5f }, // an Arabic-Indic digit three
        // Plain decimals in every form the reader takes.
        { "7.25", 7.25f },
        { "+7.25", 7.25f },
        { " 7.25 ", 7.25f },
        { "7.", 7.0f },
        { ".5", 0.5f },
        { "1E1", 10.0f },
        { "3e-1", 0.3f },
        { "00012", 12.0f },
    };

    for (const auto& row : rows)
    {
        processor.getValueTreeState().getParameter ("decayTime")->setValueNotifyingHost (0.3f); // away from the default
        // fromUTF8 is needed for the row with a two-byte character; the plain String constructor
        // expects ASCII.
        restore (frame (stateWith ("decayTime", juce::String::fromUTF8 (row.text))));
        EXPECT_NEAR (raw ("decayTime"), row.expected, 1.0e-4f) << "'" << row.text << "'";
        expectEveryParameterFiniteAndInRange (row.text);
    }
}

TEST_F (HostileState, AnEntryUnderAnotherTagIsSanitisedToo)
{
    // The parameter tree takes a parameter's value from any child carrying its id.
    restore (frame (kHeader + "<PRISMORA_STATE><OTHER id=\"decayTime\" value=\"nan\"/><X id=\"preDelay\" "
                              "value=\"1e99999999999\"/></PRISMORA_STATE>"));
    EXPECT_NEAR (raw ("decayTime"), 2.5f, 1.0e-4f);
    EXPECT_NEAR (raw ("preDelay"), 20.0f, 1.0e-4f);
    expectEveryParameterFiniteAndInRange ("entries under other tags");
}

TEST_F (HostileState, AHugeValueIsReadAndClamped)
{
    // The blob is about 50 MB, well within the int size that restore() passes on. The number has
    // no exponent, and the expected result is the upper limit 60, not the default that "1e39"
    // gets.
    const juce::String digits = juce::String::repeatedString ("9", 50 * 1000 * 1000);
    restore (frame (stateWith ("decayTime", digits)));
    EXPECT_NEAR (raw ("decayTime"), 60.0f, 1.0e-4f);
    expectEveryParameterFiniteAndInRange ("50 MB of digits");
}

// A word such as "Spectral" or "true" is not looked up but counts as no number, so it gives the
// default 0. A number that is too large is clamped instead: 17 becomes 3, the top of the range.
TEST_F (HostileState, ChoiceAndSwitchTakeNonNumbersAsTheirDefaults)
{
    // Set away from their defaults (Chromatic, off) first, so that keeping the old value would show.
    processor.getValueTreeState().getParameter ("analysisMode")->setValueNotifyingHost (1.0f);
    processor.getValueTreeState().getParameter ("shimmerHarmonicLock")->setValueNotifyingHost (1.0f);
    restore (frame (stateWith ("analysisMode", "Spectral")));
    EXPECT_EQ (raw ("analysisMode"), 0.0f);
    restore (frame (stateWith ("shimmerHarmonicLock", "true")));
    EXPECT_EQ (raw ("shimmerHarmonicLock"), 0.0f);
    // The restore above left the switch at 0; without turning it on again the next check would
    // pass even if nothing happened.
    processor.getValueTreeState().getParameter ("shimmerHarmonicLock")->setValueNotifyingHost (1.0f);
    restore (frame (stateWith ("shimmerHarmonicLock", "nan")));
    EXPECT_EQ (raw ("shimmerHarmonicLock"), 0.0f);
    restore (frame (stateWith ("analysisMode", "17")));
    EXPECT_EQ (raw ("analysisMode"), 3.0f);
}

TEST_F (HostileState, EntriesWithoutAUsableValueTakeTheDefaultAndAreSavedWithIt)
{
    // A value missing, or one that is no text: a "base64:" attribute in the framework's own encoding
    // becomes binary data, one in another stays text under its own name.
    struct Row
    {
        const char* name;
        juce::String entry;
    };
    // The binary row holds the characters 7.25, so decoded bytes read as text would show as 7.25
    // instead of 2.5. The undecodable row is ordinary padded base64, without the size and dot that
    // the framework's own form starts with.
    const Row rows[] = {
        { "no value", "<PARAM id=\"decayTime\"/>" },
        { "binary value",
          "<PARAM id=\"decayTime\" base64:value=\"" + juce::MemoryBlock ("7.25", 4).toBase64Encoding() + "\"/>" },
        { "undecodable binary value", "<PARAM id=\"decayTime\" base64:value=\"AAAAAA==\"/>" },
        { "empty value", "<PARAM id=\"decayTime\" value=\"\"/>" },
    };

    for (const auto& row : rows)
    {
        processor.getValueTreeState().getParameter ("decayTime")->setValueNotifyingHost (0.3f);
        processor.getValueTreeState().getParameter ("wetDryMix")->setValueNotifyingHost (0.3f);
        restore (frame (kHeader + "<PRISMORA_STATE>" + row.entry +
                        "<PARAM id=\"wetDryMix\" value=\"75.0\"/></PRISMORA_STATE>"));
        EXPECT_NEAR (raw ("decayTime"), 2.5f, 1.0e-5f) << row.name;
        // The good entry beside the bad one must still be installed: a bad value costs one
        // parameter its setting, not the whole state.
        EXPECT_NEAR (raw ("wetDryMix"), 75.0f, 1.0e-5f) << row.name;

        // The next save writes a plain value for every parameter, and restores to itself.
        const auto saved = save();
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        // The checks in the loop see only entries that exist; comparing this count with the number
        // of parameters also shows one that is missing.
        int withValue = 0;
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = param->getStringAttribute ("id");
            EXPECT_TRUE (param->hasAttribute ("value")) << row.name << ": " << id;
            EXPECT_FALSE (param->hasAttribute ("base64:value")) << row.name << ": " << id;
            if (id == "decayTime")
            {
                EXPECT_NEAR (param->getDoubleAttribute ("value"), 2.5, 1.0e-5) << row.name;
            }
            withValue += param->hasAttribute ("value") ? 1 : 0;
        }
        EXPECT_EQ (withValue, (int) processor.getParameters().size()) << row.name;
        processor.getValueTreeState().getParameter ("decayTime")->setValueNotifyingHost (0.3f);
        restore (saved);
        EXPECT_NEAR (raw ("decayTime"), 2.5f, 1.0e-5f) << row.name << ": the saved state is not readable";
        EXPECT_TRUE (save() == saved) << row.name;
    }
}

// The root is called OTHER_STATE and the state still loads, so its tag does not decide. The entry
// with the unknown id does not stop the known one from being used either.
TEST_F (HostileState, ParametersWithoutAnEntryTakeTheirDefaults)
{
    restore (frame (kHeader + "<OTHER_STATE><PARAM id=\"wetDryMix\" value=\"75.0\"/><PARAM id=\"noSuchParameter\" "
                              "value=\"1\"/></OTHER_STATE>"));

    EXPECT_NEAR (raw ("wetDryMix"), 75.0f, 1.0e-4f);
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged->getParameterID() == "wetDryMix")
            continue;
        // getDefaultValue() is normalised while raw() is in the parameter's units, so the default
        // is converted first.
        EXPECT_NEAR (raw (ranged->getParameterID().toRawUTF8()), ranged->convertFrom0to1 (ranged->getDefaultValue()),
                     1.0e-5f)
            << ranged->getParameterID();
    }

    // The next save holds every parameter, and restoring it gives the same save again.
    const auto saved = save();
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    // Counts only ids that belong to a parameter, so it does not matter whether the save still
    // carries noSuchParameter.
    int known = 0;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        known += processor.getValueTreeState().getParameter (param->getStringAttribute ("id")) != nullptr ? 1 : 0;
    EXPECT_EQ (known, processor.getParameters().size());
    restore (saved);
    EXPECT_TRUE (save() == saved);
}

namespace
{
// Adds a 4 x 4 PNG in a temporary folder, loaded before the test starts. The tests recognise it
// later by its file, and by its width of 4.
class HostilePicturePath : public HostileState
{
protected:
    void SetUp() override
    {
        // gtest calls only this override, so the base must be called by hand to move the
        // parameters off their defaults.
        HostileState::SetUp();
        ASSERT_TRUE (dir.getFile().createDirectory());
        picture = dir.getFile().getChildFile ("loaded.png");
        const auto png = PictureFiles::encodePng (PictureFiles::makeGradient (4, 4));
        ASSERT_TRUE (picture.replaceWithData (png.data(), png.size()));
        processor.loadImage (picture);
        ASSERT_TRUE (processor.waitForImageLoad (10000));
        ASSERT_TRUE (processor.getImage().isValid());
    }

    // TemporaryFile's own clean-up does not remove a folder that still has files in it, so that is
    // done here.
    void TearDown() override { dir.getFile().deleteRecursively(); }

    // Edits a copy, so the processor meets the path only through restore(). The 75 for wetDryMix
    // shows that the rest of the state was used even when the path was not.
    juce::String stateWithPath (const juce::String& path)
    {
        auto tree = processor.getValueTreeState().copyState();
        tree.setProperty ("imageFilePath", path, nullptr);
        tree.getChildWithProperty ("id", "wetDryMix").setProperty ("value", 75.0, nullptr);
        return tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine());
    }

    juce::TemporaryFile dir;
    juce::File picture;
};
} // namespace

TEST_F (HostilePicturePath, UnusablePathsRestoreTheParametersAndKeepThePicture)
{
    const auto folder = dir.getFile().getChildFile ("folder.png");
    ASSERT_TRUE (folder.createDirectory());
    const auto fifo = dir.getFile().getChildFile ("pipe.png");
    // Opening a pipe to read waits for a writer, and none comes here.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto notAPicture = dir.getFile().getChildFile ("notes.png");
    ASSERT_TRUE (notAPicture.replaceWithText ("not a picture"));

    const juce::String paths[] = {
        "loaded.png",                                              // relative
        "../" + dir.getFile().getFileName() + "/loaded.png",       // relative, climbing
        folder.getFullPathName(),                                  // a directory
        dir.getFile().getChildFile ("gone.png").getFullPathName(), // missing
        fifo.getFullPathName(),                                    // a pipe that would block the reader
        "/dev/zero",                                               // a device that never ends
        notAPicture.getFullPathName(),                             // a file that is no picture
        juce::String::repeatedString ("/x", 100000),               // very long
    };

    for (const auto& path : paths)
    {
        processor.getValueTreeState().getParameter ("wetDryMix")->setValueNotifyingHost (0.3f);
        // A reader stuck on the pipe or on /dev/zero would run into the 10-second limit in
        // restore() and fail there.
        restore (frame (stateWithPath (path)));
        EXPECT_NEAR (raw ("wetDryMix"), 75.0f, 1.0e-4f) << path.substring (0, 80);
        EXPECT_EQ (processor.getImageFile(), picture) << path.substring (0, 80);
        EXPECT_EQ (processor.getImage().getWidth(), 4) << path.substring (0, 80);
    }
}

TEST_F (HostilePicturePath, APathThatIsNotTextIsIgnored)
{
    // "base64:" attributes may become binary properties; such a value is never taken as a path.
    restore (frame (kHeader + "<PRISMORA_STATE base64:imageFilePath=\"L2Rldi96ZXJv\"><PARAM id=\"wetDryMix\" "
                              "value=\"75.0\"/></PRISMORA_STATE>"));
    // Only the path is dropped; the parameter in the same state still takes effect.
    EXPECT_NEAR (raw ("wetDryMix"), 75.0f, 1.0e-4f);
    EXPECT_EQ (processor.getImageFile(), picture);
}

TEST (StateSanitiserText, Utf8ValidityFollowsTheStandard)
{
    struct Row
    {
        std::vector<juce::uint8> bytes;
        bool valid;
    };
    // Worked out: c3 a9 gives 3 * 64 + 0x29 = 0xe9, a valid two-byte character. c0 af would give
    // 0x2f, which fits in one byte and so is overlong. ed a0 80 would give 0xd800, the first
    // surrogate, and f4 90 80 80 gives 0x110000, one past the highest code point.
    const Row rows[] = {
        { { 'a', 'b' }, true },
        { { 0xc3, 0xa9 }, true },              // é
        { { 0xe2, 0x82, 0xac }, true },        // €
        { { 0xf0, 0x9f, 0x8e, 0xb5 }, true },  // U+1F3B5
        { { 0xf4, 0x8f, 0xbf, 0xbf }, true },  // U+10FFFF
        { { 0xc3 }, false },                   // cut short
        { { 0xe2, 0x82 }, false },             // cut short
        { { 0x80 }, false },                   // a lone continuation byte
        { { 0xc0, 0xaf }, false },             // overlong '/'
        { { 0xe0, 0x80, 0xaf }, false },       // overlong '/'
        { { 0xed, 0xa0, 0x80 }, false },       // a surrogate
        { { 0xf4, 0x90, 0x80, 0x80 }, false }, // above U+10FFFF
        { { 0xff }, false },
        { { 0xe2, 0x28, 0xa1 }, false }, // a bad second byte
    };

    for (const auto& row : rows)
        EXPECT_EQ (StateSanitiser::isValidUtf8 (reinterpret_cast<const char*> (row.bytes.data()), row.bytes.size()),
                   row.valid)
            << juce::String::toHexString (row.bytes.data(), (int) row.bytes.size());
}
