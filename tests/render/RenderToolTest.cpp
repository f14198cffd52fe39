// prismora-render, run as a child process: what it writes, what it refuses, and what it leaves behind.

#include "DemoPicture.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
constexpr double kRate = 44100.0;

struct ToolResult
{
    int exitCode = -1;
    juce::String out;
    juce::String err;
};

// Runs the tool with stdout and stderr in files of their own and no standard input.
ToolResult runRender (const juce::StringArray& arguments)
{
    juce::TemporaryFile outFile (".txt"), errFile (".txt");
    std::vector<std::string> storage{PRISMORA_RENDER_TOOL};
    for (const auto& argument : arguments)
        storage.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& text : storage)
        argv.push_back (text.data());
    argv.push_back (nullptr);

    const auto outPath = outFile.getFile().getFullPathName().toStdString();
    const auto errPath = errFile.getFile().getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    ToolResult result;
    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
    {
        ADD_FAILURE() << "cannot start " << PRISMORA_RENDER_TOOL;
        return result;
    }

    int status = 0;
    waitpid (pid, &status, 0);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    result.out = outFile.getFile().loadFileAsString();
    result.err = errFile.getFile().loadFileAsString();
    return result;
}

// Tone bursts that decay, a different pitch per channel, peak 0.5 (below the limiter's threshold).
juce::AudioBuffer<float> makeSignal (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
    {
        const double frequency = 220.0 * (1.0 + 0.37 * ch);
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < samples; ++i)
        {
            const double inBurst = std::fmod ((double)i, 0.25 * kRate) / kRate;
            data[i] = (float)(0.5 * std::exp (-inBurst * 12.0) *
                              std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / kRate));
        }
    }
    return buffer;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        new juce::FileOutputStream (file), kRate, (unsigned int)buffer.getNumChannels(), 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

struct Audio
{
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
};

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return audio;
    }
    audio.rate = reader->sampleRate;
    audio.buffer.setSize ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&audio.buffer, 0, (int)reader->lengthInSamples, 0, true, true);
    return audio;
}

double rms (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
            sum += (double)buffer.getSample (ch, i) * buffer.getSample (ch, i);
    return std::sqrt (sum / juce::jmax (1, length * buffer.getNumChannels()));
}

void writePng (const juce::File& file, const juce::Image& image)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat format;
    ASSERT_TRUE (format.writeImageToStream (image, stream));
}

// A picture with nothing in common with the demo picture: a smooth, dark, blue-grey gradient.
juce::Image makeCalmPicture()
{
    juce::Image image (juce::Image::RGB, 256, 256, true);
    juce::Graphics g (image);
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff30343c), 0.0f, 0.0f, juce::Colour (0xff05070a), 0.0f, 256.0f, false));
    g.fillAll();
    return image;
}

juce::StringArray lines (const juce::String& text)
{
    juce::StringArray result;
    result.addLines (text.trimEnd());
    return result;
}

class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("prismora-render-test", {}, false);
        ASSERT_TRUE (dir.createDirectory());
        outDir = dir.getChildFile ("out");
        ASSERT_TRUE (outDir.createDirectory());
        input = dir.getChildFile ("in.wav");
        writeWav (input, makeSignal (2, (int)kRate));
        picture = dir.getChildFile ("demo.png");
        writePng (picture, DemoPicture::draw());
        calmPicture = dir.getChildFile ("calm.png");
        writePng (calmPicture, makeCalmPicture());
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }

    // Renders input to outDir/name with extra arguments and expects a clean success.
    juce::File renderOk (const juce::String& name, const juce::StringArray& extra, const juce::File& source = {})
    {
        const auto output = outDir.getChildFile (name);
        juce::StringArray arguments{(source == juce::File() ? input : source).getFullPathName(),
                                    output.getFullPathName()};
        arguments.addArray (extra);
        const auto result = runRender (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_TRUE (result.err.isEmpty()) << result.err;
        EXPECT_TRUE (output.existsAsFile());
        return output;
    }

    juce::File dir, outDir, input, picture, calmPicture;
};
} // namespace

TEST_F (RenderToolTest, OutputIsTheInputFollowedByADecayingTail)
{
    const auto output = renderOk ("wet.wav", {});
    const auto audio = readAudio (output);
    const auto& wet = audio.buffer;

    EXPECT_EQ (audio.rate, kRate);
    ASSERT_EQ (wet.getNumChannels(), 2);
    // Default decay 2.5 s plus 20 ms pre-delay after one second of input.
    ASSERT_EQ (wet.getNumSamples(), (int)kRate + (int)std::lround (2.52 * kRate));

    const int inputEnd = (int)kRate;
    const double inputLevel = rms (wet, 0, inputEnd);
    const double earlyTail = rms (wet, inputEnd + (int)(0.05 * kRate), (int)(0.25 * kRate));
    const double lateTail = rms (wet, wet.getNumSamples() - (int)(0.25 * kRate), (int)(0.25 * kRate));

    EXPECT_GT (earlyTail, inputLevel * 1.0e-3) << "no reverb tail after the input stops";
    EXPECT_LT (lateTail, earlyTail * 0.1) << "the tail does not decay";
}

TEST_F (RenderToolTest, TailLengthFollowsDecayAndPreDelayUnlessGiven)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        double tailSeconds;
    };
    const Case cases[] = {
        {"decay 4.5 s, no pre-delay", {"--set", "decayTime=4.5", "--set", "preDelay=0"}, 4.5},
        {"decay 1 s, pre-delay 200 ms", {"--set", "decayTime=1", "--set", "preDelay=200"}, 1.2},
        {"long decay capped at the 20 s tail", {"--set", "decayTime=45"}, 20.0},
        {"--tail wins over the decay", {"--set", "decayTime=45", "--tail", "0.25"}, 0.25},
        {"no tail at all", {"--tail", "0"}, 0.0},
    };

    const auto shortInput = dir.getChildFile ("short.wav");
    writeWav (shortInput, makeSignal (2, 1000));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = renderOk ("tail.wav", c.arguments, shortInput);
        EXPECT_EQ (readAudio (output).buffer.getNumSamples(), 1000 + (int)std::lround (c.tailSeconds * kRate));
    }
}

TEST_F (RenderToolTest, WetDryAtZeroGivesTheDryInputBackAfterTheFadeIn)
{
    struct Case
    {
        const char* name;
        int channels;
    };
    // Mono feeds both sides; of four channels only the first two are used.
    const Case cases[] = {{"mono", 1}, {"stereo", 2}, {"four channels", 4}};
    const int fadeLength = (int)(0.01 * kRate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = dir.getChildFile (juce::String (c.channels) + "ch.wav");
        auto signal = makeSignal (c.channels, (int)(0.5 * kRate));
        if (c.channels == 4)
        {
            signal.applyGain (2, 0, signal.getNumSamples(), 1.6f); // loud enough to show if they leaked in
            signal.applyGain (3, 0, signal.getNumSamples(), 1.6f);
        }
        writeWav (source, signal);

        const auto output = renderOk ("dry.wav", {"--set", "wetDryMix=0", "--tail", "0.1"}, source);
        const auto dry = readAudio (source).buffer;
        const auto rendered = readAudio (output).buffer;
        ASSERT_EQ (rendered.getNumChannels(), 2);
        ASSERT_EQ (rendered.getNumSamples(), dry.getNumSamples() + (int)std::lround (0.1 * kRate));

        for (int ch = 0; ch < 2; ++ch)
        {
            const int sourceChannel = juce::jmin (ch, c.channels - 1);
            EXPECT_EQ (rendered.getSample (ch, 0), 0.0f) << "the fade-in starts from silence";
            float worst = 0.0f;
            for (int i = 0; i < dry.getNumSamples(); ++i)
            {
                const float expected = dry.getSample (sourceChannel, i);
                const float actual = rendered.getSample (ch, i);
                if (i < fadeLength)
                    EXPECT_LE (std::abs (actual), std::abs (expected) + 1.0e-6f) << "sample " << i;
                else
                    worst = juce::jmax (worst, std::abs (actual - expected));
            }
            EXPECT_LT (worst, 1.0e-6f) << "channel " << ch;
            EXPECT_EQ (rendered.getMagnitude (ch, dry.getNumSamples(), rendered.getNumSamples() - dry.getNumSamples()),
                       0.0f);
        }
    }
}

TEST_F (RenderToolTest, OutputFormatFollowsTheExtensionAt24Bits)
{
    const auto reference = readAudio (renderOk ("reference.wav", {"--tail", "0.2"})).buffer;

    const std::pair<const char*, const char*> cases[] = {
        {"same.flac", "FLAC"}, {"same.aiff", "AIFF"}, {"same.aif", "AIFF"}, {"SAME.WAV", "WAV"}};
    for (const auto& [name, formatName] : cases)
    {
        SCOPED_TRACE (name);
        const auto output = renderOk (name, {"--tail", "0.2"});
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output));
        ASSERT_NE (reader, nullptr);
        EXPECT_TRUE (reader->getFormatName().startsWith (formatName)) << reader->getFormatName();
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->sampleRate, kRate);

        const auto audio = readAudio (output).buffer;
        ASSERT_EQ (audio.getNumSamples(), reference.getNumSamples());
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                worst = juce::jmax (worst, std::abs (audio.getSample (ch, i) - reference.getSample (ch, i)));
        EXPECT_LT (worst, 1.0e-6f);

        // And each is read back as an input.
        const auto again = renderOk ("again.wav", { "--tail", "0" }, output);
        EXPECT_EQ (readAudio (again).buffer.getNumSamples(), reference.getNumSamples());
    }
}

TEST_F (RenderToolTest, BadRequestsFailWithOneErrorLineAndLeaveNothingBehind)
{
    const auto notAudio = dir.getChildFile ("notes.wav");
    notAudio.replaceWithText ("these are not samples\n");
    const auto notState = dir.getChildFile ("garbage.state");
    notState.replaceWithText ("<not a state/>");
    const auto plainFile = dir.getChildFile ("plain");
    plainFile.replaceWithText ("x");
    const auto existingDirectory = outDir.getChildFile ("taken.wav");

    const auto in = input.getFullPathName();
    const auto out = outDir.getChildFile ("r.wav").getFullPathName();

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* mentions;
    };
    const Case cases[] = {
        {"unknown parameter", {in, out, "--set", "roomTone=3"}, "roomTone"},
        {"value above the range", {in, out, "--set", "decayTime=61"}, "decayTime"},
        {"value below the range", {in, out, "--set", "outputGain=-24.5"}, "outputGain"},
        {"not a number", {in, out, "--set", "diffusion=lots"}, "diffusion"},
        {"number with trailing text", {in, out, "--set", "preDelay=20ms"}, "preDelay"},
        {"choice between two items", {in, out, "--set", "analysisMode=1.5"}, "analysisMode"},
        {"switch out of range", {in, out, "--set", "shimmerHarmonicLock=2"}, "shimmerHarmonicLock"},
        {"set without a value", {in, out, "--set", "decayTime"}, "--set"},
        {"unknown mode", {in, out, "--mode", "impressionist"}, "--mode"},
        {"block size zero", {in, out, "--block", "0"}, "--block"},
        {"negative tail", {in, out, "--tail", "-1"}, "--tail"},
        {"unknown option", {in, out, "--wet"}, "--wet"},
        {"missing input", {path ("nowhere.wav"), out}, "nowhere.wav"},
        {"input is not audio", {notAudio.getFullPathName(), out}, "notes.wav"},
        {"output directory missing", {in, outDir.getChildFile ("missing/r.wav").getFullPathName()}, "missing"},
        {"output under a plain file", {in, plainFile.getChildFile ("r.wav").getFullPathName()}, "plain"},
        {"output is a directory", {in, existingDirectory.getFullPathName()}, "taken.wav"},
        {"output type unknown", {in, outDir.getChildFile ("r.mp3").getFullPathName()}, "r.mp3"},
        {"picture is not a picture", {in, out, "--image", notAudio.getFullPathName()}, "notes.wav"},
        {"picture missing", {in, out, "--image", path ("gone.png")}, "gone.png"},
        {"state is not a state", {in, out, "--state", notState.getFullPathName()}, "garbage.state"},
        {"state missing", {in, out, "--state", path ("gone.state")}, "gone.state"},
        {"state saved under a plain file",
         {in, out, "--save-state", plainFile.getChildFile ("s").getFullPathName()},
         "plain"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (existingDirectory.createDirectory());

        const auto result = runRender (c.arguments);
        EXPECT_NE (result.exitCode, 0);
        EXPECT_TRUE (result.out.isEmpty()) << result.out;
        const auto errorLines = lines (result.err);
        ASSERT_EQ (errorLines.size(), 1) << result.err;
        EXPECT_TRUE (errorLines[0].startsWith ("prismora-render: error: ")) << errorLines[0];
        EXPECT_TRUE (errorLines[0].contains (c.mentions)) << errorLines[0];

        // Nothing new in the output directory (hidden temporary files included), the directory
        // that was in the way untouched, and no stray file beside the plain file.
        const auto left = outDir.findChildFiles (juce::File::findFilesAndDirectories, true);
        ASSERT_EQ (left.size(), 1) << left[juce::jmin (1, left.size() - 1)].getFullPathName();
        EXPECT_EQ (left[0], existingDirectory);
        EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false).size(), 6);
        existingDirectory.deleteRecursively();
    }
}

TEST_F (RenderToolTest, RenderingASavedStateGivesTheSameBytes)
{
    const auto stateFile = dir.getChildFile ("session.state");
    const auto first = renderOk ("first.wav", {"--image", picture.getFullPathName(), "--mode", "textural", "--set",
                                               "imageInfluence=100", "--set", "decayTime=1.5", "--set", "wetDryMix=55",
                                               "--save-state", stateFile.getFullPathName()});

    // The state holds the picture's path and the parameters in their own units.
    juce::MemoryBlock blob;
    ASSERT_TRUE (stateFile.loadFileAsData (blob));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int)blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("imageFilePath"), picture.getFullPathName());
    auto paramValue = [&xml] (const char* id)
    {
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                return child->getDoubleAttribute ("value");
        return -1.0;
    };
    EXPECT_DOUBLE_EQ (paramValue ("analysisMode"), 3.0);
    EXPECT_NEAR (paramValue ("decayTime"), 1.5, 1.0e-6);

    const auto secondState = dir.getChildFile ("again.state");
    const auto second = renderOk (
        "second.wav", {"--state", stateFile.getFullPathName(), "--save-state", secondState.getFullPathName()});

    juce::MemoryBlock firstBytes, secondBytes;
    ASSERT_TRUE (first.loadFileAsData (firstBytes));
    ASSERT_TRUE (second.loadFileAsData (secondBytes));
    EXPECT_EQ (readAudio (second).buffer.getNumSamples(), (int)kRate + (int)std::lround (1.52 * kRate));
    EXPECT_TRUE (firstBytes == secondBytes) << "the restored render differs from the one that saved the state";
    EXPECT_TRUE (stateFile.hasIdenticalContentTo (secondState));
}

TEST_F (RenderToolTest, StateWhosePictureIsGoneWarnsAndSoundsAsSaved)
{
    const auto stateFile = dir.getChildFile ("session.state");
    const auto movedPicture = dir.getChildFile ("moved.png");
    ASSERT_TRUE (picture.copyFileTo (movedPicture));
    const auto withPicture = renderOk ("with.wav", {"--image", movedPicture.getFullPathName(), "--set",
                                                    "imageInfluence=100", "--save-state", stateFile.getFullPathName()});
    ASSERT_TRUE (movedPicture.deleteFile());

    const auto output = outDir.getChildFile ("without.wav");
    const auto result = runRender (
        {input.getFullPathName(), output.getFullPathName(), "--state", stateFile.getFullPathName(), "--print-summary"});
    EXPECT_EQ (result.exitCode, 0);
    const auto warnings = lines (result.err);
    ASSERT_EQ (warnings.size(), 1) << result.err;
    EXPECT_TRUE (warnings[0].contains ("warning") && warnings[0].contains ("moved.png")) << warnings[0];
    EXPECT_TRUE (result.out.contains ("analysis: Chromatic")) << result.out;
    EXPECT_TRUE (output.hasIdenticalContentTo (withPicture)) << "the session no longer sounds as it did";
}

TEST_F (RenderToolTest, SummaryNamesTheOutputAndTheInstalledAnalysis)
{
    const auto output = outDir.getChildFile ("summary.wav");
    const auto withPicture =
        runRender ({input.getFullPathName(), output.getFullPathName(), "--image", picture.getFullPathName(), "--mode",
                    "spectral", "--tail", "0.5", "--print-summary"});
    ASSERT_EQ (withPicture.exitCode, 0) << withPicture.err;
    const auto summary = lines (withPicture.out);
    EXPECT_TRUE (summary.contains ("output: " + output.getFullPathName())) << withPicture.out;
    EXPECT_TRUE (summary.contains ("length: 1.500 s")) << withPicture.out;
    EXPECT_TRUE (summary.contains ("analysis: Spectral")) << withPicture.out;
    for (const char* key : {"peak: ", "brightness: ", "diffusion: ", "damping: ", "width: ", "room size: "})
    {
        const auto line =
            std::find_if (summary.begin(), summary.end(), [key] (const juce::String& l) { return l.startsWith (key); });
        EXPECT_NE (line, summary.end()) << key << " missing from\n" << withPicture.out;
    }

    const auto delays = summary[summary.size() - 1];
    ASSERT_TRUE (delays.startsWith ("delay times: ") && delays.endsWith (" ms")) << delays;
    EXPECT_EQ (juce::StringArray::fromTokens (delays.fromFirstOccurrenceOf (": ", false, false).dropLastCharacters (3),
                                              " ", {})
                   .size(),
               8);

    const auto withoutPicture =
        runRender ({input.getFullPathName(), output.getFullPathName(), "--tail", "0", "--print-summary"});
    ASSERT_EQ (withoutPicture.exitCode, 0) << withoutPicture.err;
    EXPECT_TRUE (lines (withoutPicture.out).contains ("analysis: none")) << withoutPicture.out;
}

// Needs the real picture analysis and engine: pictures change the sound only through imageInfluence.
TEST_F (RenderToolTest, EndToEndPicturesShapeTheSoundOnlyWithInfluence)
{
    auto render = [this] (const juce::String& name, const juce::File& image, const char* influence)
    {
        return renderOk (name,
                         {"--image", image.getFullPathName(), "--set", juce::String ("imageInfluence=") + influence});
    };

    const auto demoFull = render ("demo100.wav", picture, "100");
    const auto calmFull = render ("calm100.wav", calmPicture, "100");
    const auto demoNone = render ("demo0.wav", picture, "0");
    const auto calmNone = render ("calm0.wav", calmPicture, "0");

    EXPECT_TRUE (demoNone.hasIdenticalContentTo (calmNone)) << "at influence 0 the picture must not be audible";

    const auto a = readAudio (demoFull).buffer;
    const auto b = readAudio (calmFull).buffer;
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    juce::AudioBuffer<float> difference (a);
    for (int ch = 0; ch < 2; ++ch)
        difference.addFrom (ch, 0, b, ch, 0, b.getNumSamples(), -1.0f);
    const double level = rms (a, 0, a.getNumSamples());
    const double differenceLevel = rms (difference, 0, difference.getNumSamples());
    EXPECT_GT (differenceLevel, 0.01 * level) << "two unlike pictures at full influence sound the same";
}
