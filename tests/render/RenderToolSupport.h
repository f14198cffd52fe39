#pragma once

// Running the built prismora-render as a child process, and the files the render tests feed it.

#include "DemoPicture.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace rendertest
{
constexpr double kRate = 44100.0;

struct ToolResult
{
    int exitCode = -1;
    juce::String out;
    juce::String err;
};

// Runs the tool with stdout and stderr in files of their own and no standard input. With a time
// limit, a run that outlasts it is killed and fails the test instead of blocking it. A launcher
// (a program and its arguments) runs first and is given the tool and its arguments.
inline ToolResult runRender (const juce::StringArray& arguments, int timeLimitSeconds = 0,
                             const std::vector<std::string>& launcher = {})
{
    juce::TemporaryFile outFile (".txt"), errFile (".txt");
    std::vector<std::string> storage (launcher);
    storage.push_back (PRISMORA_RENDER_TOOL);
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
        ADD_FAILURE() << "cannot start " << storage[0];
        return result;
    }

    int status = 0;
    if (timeLimitSeconds <= 0)
    {
        waitpid (pid, &status, 0);
    }
    else
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeLimitSeconds * 1000;
        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                ADD_FAILURE() << "the tool did not finish within " << timeLimitSeconds << " s";
                break;
            }
            juce::Thread::sleep (10);
        }
    }
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    result.out = outFile.getFile().loadFileAsString();
    result.err = errFile.getFile().loadFileAsString();
    return result;
}

// Tone bursts that decay, a different pitch per channel, peak 0.5 (below the limiter's threshold).
inline juce::AudioBuffer<float> makeSignal (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
    {
        const double frequency = 220.0 * (1.0 + 0.37 * ch);
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < samples; ++i)
        {
            const double inBurst = std::fmod ((double) i, 0.25 * kRate) / kRate;
            data[i] = (float) (0.5 * std::exp (-inBurst * 12.0) *
                               std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / kRate));
        }
    }
    return buffer;
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate = kRate)
{
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        new juce::FileOutputStream (file), rate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

struct Audio
{
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
};

inline Audio readAudio (const juce::File& file)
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
    audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

inline double rms (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
            sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
    return std::sqrt (sum / juce::jmax (1, length * buffer.getNumChannels()));
}

inline void writePng (const juce::File& file, const juce::Image& image)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat format;
    ASSERT_TRUE (format.writeImageToStream (image, stream));
}

// A picture with nothing in common with the demo picture: a smooth, dark, blue-grey gradient.
inline juce::Image makeCalmPicture()
{
    juce::Image image (juce::Image::RGB, 256, 256, true);
    juce::Graphics g (image);
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff30343c), 0.0f, 0.0f, juce::Colour (0xff05070a), 0.0f, 256.0f, false));
    g.fillAll();
    return image;
}

inline juce::StringArray lines (const juce::String& text)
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
        // ctest runs each test in a process of its own, side by side: the process id keeps them apart,
        // where the first free name alone could be taken by two of them at once.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("prismora-render-test-" + juce::String ((int) ::getpid()), {}, false);
        ASSERT_TRUE (dir.createDirectory());
        outDir = dir.getChildFile ("out");
        ASSERT_TRUE (outDir.createDirectory());
        input = dir.getChildFile ("in.wav");
        writeWav (input, makeSignal (2, (int) kRate));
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
        juce::StringArray arguments { (source == juce::File() ? input : source).getFullPathName(),
                                      output.getFullPathName() };
        arguments.addArray (extra);
        const auto result = runRender (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_TRUE (result.err.isEmpty()) << result.err;
        EXPECT_TRUE (output.existsAsFile());
        return output;
    }

    juce::File dir, outDir, input, picture, calmPicture;
};
} // namespace rendertest
