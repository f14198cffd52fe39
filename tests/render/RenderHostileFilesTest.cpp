// The tool fed files that are not what they claim: hostile or foreign states, pipes, devices and
// directories. Each must end the tool quickly with its reason, or render as it would without them.

#include "RenderToolSupport.h"

#include <random>
#include <sys/stat.h>

using namespace rendertest;

namespace
{
// Long enough for a render under the sanitizers; a hang or an endless read outlasts it.
constexpr int kTimeLimitSeconds = 120;
constexpr juce::int64 kStateCap = 64 * 1024 * 1024;

// The framing a host hands over (magic, length, text, zero byte) around any text at all.
juce::MemoryBlock frameAsState (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

void writeBlob (const juce::File& file, const juce::MemoryBlock& blob)
{
    ASSERT_TRUE (file.replaceWithData (blob.getData(), blob.getSize()));
}

// The blob, then zeros up to the given size without using the disk for them. The framing's length
// says where the text ends, so the zeros change nothing for a reader that respects it.
void writePaddedBlob (const juce::File& file, const juce::MemoryBlock& blob, juce::int64 size)
{
    writeBlob (file, blob);
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size), 0);
}

juce::MemoryBlock loadBlob (const juce::File& file)
{
    juce::MemoryBlock blob;
    EXPECT_TRUE (file.loadFileAsData (blob));
    return blob;
}

juce::MemoryBlock withPicturePath (const juce::MemoryBlock& state, const juce::File& picture)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    EXPECT_NE (xml, nullptr);
    juce::MemoryBlock blob;
    if (xml != nullptr)
    {
        xml->setAttribute ("imageFilePath", picture.getFullPathName());
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    }
    return blob;
}
} // namespace

TEST_F (RenderToolTest, HostileStateFilesEndTheToolWithTheirReasonOrRenderAsSaved)
{
    // A state the tool saved, and the render that saved it: what every accepted state must give.
    const auto saved = dir.getChildFile ("saved.state");
    const auto reference =
        renderOk ("reference.wav", { "--tail", "0.5", "--set", "decayTime=1.5", "--set", "wetDryMix=55", "--set",
                                     "shimmerAmount=40", "--save-state", saved.getFullPathName() });
    const auto savedBlob = loadBlob (saved);
    ASSERT_GT (savedBlob.getSize(), 8u);

    const juce::String declaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");

    const auto deep = dir.getChildFile ("deep.state");
    writeBlob (deep, frameAsState (declaration + "<PRISMORA_STATE>" + juce::String::repeatedString ("<a>", 100000) +
                                   juce::String::repeatedString ("</a>", 100000) + "</PRISMORA_STATE>"));

    // A processing instruction followed by text inside an element: the framework's reader loops on it.
    const auto instruction = dir.getChildFile ("instruction.state");
    writeBlob (instruction, frameAsState (declaration + "<PRISMORA_STATE><?pi data?>text</PRISMORA_STATE>"));

    // Well-formed, but another plug-in's.
    const auto foreign = dir.getChildFile ("foreign.state");
    writeBlob (foreign, frameAsState (declaration + "<OTHER_PLUGIN_STATE><PARAM id=\"decayTime\" value=\"3\"/>"
                                                    "</OTHER_PLUGIN_STATE>"));

    const auto garbage = dir.getChildFile ("garbage.state");
    {
        std::mt19937 random (1234);
        juce::MemoryBlock bytes (4096);
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char) (random() & 0xff);
        writeBlob (garbage, bytes);
    }

    const auto empty = dir.getChildFile ("empty.state");
    ASSERT_TRUE (empty.create());

    const auto pipe = dir.getChildFile ("pipe.state");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    const auto zeros = dir.getChildFile ("zeros.state");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zeros, true));

    const auto directory = dir.getChildFile ("directory.state");
    ASSERT_TRUE (directory.createDirectory());

    const auto atCap = dir.getChildFile ("at-cap.state");
    writePaddedBlob (atCap, savedBlob, kStateCap);
    const auto overCap = dir.getChildFile ("over-cap.state");
    writePaddedBlob (overCap, savedBlob, kStateCap + 1);

    const auto linked = dir.getChildFile ("linked.state");
    ASSERT_TRUE (saved.createSymbolicLink (linked, true));

    // The state's picture is a pipe: the processor skips it, and the render goes on without it.
    const auto pipePicture = dir.getChildFile ("pipe.png");
    ASSERT_EQ (::mkfifo (pipePicture.getFullPathName().toRawUTF8(), 0600), 0);
    const auto pictureIsPipe = dir.getChildFile ("picture-is-pipe.state");
    writeBlob (pictureIsPipe, withPicturePath (savedBlob, pipePicture));

    struct Case
    {
        const char* name;
        juce::File state;
        int exitCode;
        const char* says; // the error after "prismora-render: error: --state: ", or a warning when it renders
    };
    const Case cases[] = {
        { "the saved state", saved, 0, nullptr },
        { "a link to the saved state", linked, 0, nullptr },
        { "the saved state padded to the size cap", atCap, 0, nullptr },
        { "the saved state padded past the size cap", overCap, 1, "larger than 64 MiB" },
        { "100000 nested elements", deep, 1, "not a Prismora state" },
        { "a processing instruction inside the root", instruction, 1, "not a Prismora state" },
        { "another plug-in's state", foreign, 1, "not a Prismora state" },
        { "random bytes", garbage, 1, "not a Prismora state" },
        { "an empty file", empty, 1, "not a Prismora state" },
        { "a named pipe", pipe, 1, "not a regular file" },
        { "a device that never ends", zeros, 1, "not a regular file" },
        { "a directory", directory, 1, "not a regular file" },
        { "a state whose picture is a named pipe", pictureIsPipe, 0, "could not be loaded" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = outDir.getChildFile ("restored.wav");
        const auto result = runRender ({ input.getFullPathName(), output.getFullPathName(), "--tail", "0.5", "--state",
                                         c.state.getFullPathName() },
                                       kTimeLimitSeconds);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
        EXPECT_TRUE (result.out.isEmpty()) << result.out;

        if (c.exitCode != 0)
        {
            const auto errorLines = lines (result.err);
            EXPECT_EQ (errorLines.size(), 1) << result.err;
            EXPECT_TRUE (errorLines[0].startsWith ("prismora-render: error: --state: " + juce::String (c.says) + ": "))
                << errorLines[0];
            EXPECT_TRUE (errorLines[0].contains (c.state.getFileName())) << errorLines[0];
            EXPECT_FALSE (output.exists());
            output.deleteFile();
            continue;
        }

        if (c.says == nullptr)
            EXPECT_TRUE (result.err.isEmpty()) << result.err;
        else
            EXPECT_TRUE (result.err.contains (c.says)) << result.err;

        // Rendered from the restored parameters: the same bytes as the render that saved them.
        EXPECT_TRUE (output.existsAsFile() && output.hasIdenticalContentTo (reference));
        output.deleteFile();
    }
}

TEST_F (RenderToolTest, InputsAndPicturesThatAreNotRegularFilesAreRefusedWithoutWaiting)
{
    // Named for their formats, so that nothing but their kind tells them apart from real files.
    const auto pipeAudio = dir.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipeAudio.getFullPathName().toRawUTF8(), 0600), 0);
    const auto endlessAudio = dir.getChildFile ("endless.flac");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (endlessAudio, true));
    const auto pipePicture = dir.getChildFile ("pipe.png");
    ASSERT_EQ (::mkfifo (pipePicture.getFullPathName().toRawUTF8(), 0600), 0);
    const auto endlessPicture = dir.getChildFile ("endless.jpg");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (endlessPicture, true));
    const auto folderPicture = dir.getChildFile ("folder.png");
    ASSERT_TRUE (folderPicture.createDirectory());

    const auto in = input.getFullPathName();
    const auto out = outDir.getChildFile ("r.wav").getFullPathName();

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        juce::String says;
    };
    const Case cases[] = {
        { "input is a named pipe",
          { pipeAudio.getFullPathName(), out },
          "input " + pipeAudio.getFullPathName().quoted ('\'') + " is not a regular file" },
        { "input is a device",
          { endlessAudio.getFullPathName(), out },
          "input " + endlessAudio.getFullPathName().quoted ('\'') + " is not a regular file" },
        { "picture is a named pipe",
          { in, out, "--image", pipePicture.getFullPathName() },
          "picture " + pipePicture.getFullPathName().quoted ('\'') + " is not a regular file" },
        { "picture is a device",
          { in, out, "--image", endlessPicture.getFullPathName() },
          "picture " + endlessPicture.getFullPathName().quoted ('\'') + " is not a regular file" },
        { "picture is a directory",
          { in, out, "--image", folderPicture.getFullPathName() },
          "picture " + folderPicture.getFullPathName().quoted ('\'') + " is a directory" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = runRender (c.arguments, kTimeLimitSeconds);
        EXPECT_EQ (result.exitCode, 1) << result.err;
        EXPECT_EQ (result.err.trimEnd(), "prismora-render: error: " + c.says);
        EXPECT_TRUE (outDir.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
    }
}
