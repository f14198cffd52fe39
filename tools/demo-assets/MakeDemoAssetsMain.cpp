/*
 * Renders the drawn pictures and the synthesised signal into PNG and WAV files in a directory
 * given on the command line. main checks the arguments, creates the directory and then writes
 * either the fixture set or the demo pair. Each file is encoded completely in memory before its
 * target is replaced. Standard output carries just the paths written, while errors go to standard
 * error with exit code 2 for wrong usage and 1 for a failed write or encode.
 */
#include "DemoPicture.h"
#include "DemoSignal.h"
#include "FixturePictures.h"

#include "plugin/VersionChecker.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
// The && matters: if encoding fails, replaceWithData is not called and a file already at the
// target stays as it was.
bool writePng (const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    return format.writeImageToStream (image, png) && file.replaceWithData (png.getData(), png.getDataSize());
}

// The test pictures, one file each, their paths printed one a line.
int writeFixtures (const juce::File& directory)
{
    // Stops at the first failure. Pictures written before it stay on disk, and their paths are
    // already printed.
    for (const auto& fixture : FixturePictures::all())
    {
        const auto file = directory.getChildFile (juce::String (fixture.name) + ".png");
        if (!writePng (fixture.draw(), file))
        {
            std::fprintf (stderr, "prismora-make-demo-assets: error: cannot write '%s'\n",
                          file.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf ("%s\n", file.getFullPathName().toRawUTF8());
    }
    return 0;
}
} // namespace

// prismora-make-demo-assets DIR: writes DIR/demo-picture.png and DIR/demo-dry.wav.
// prismora-make-demo-assets --fixtures DIR: writes the test pictures into DIR.
int main (int argc, char* argv[])
{
    VersionChecker::disableChecks();
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const bool fixtures = argc == 3 && juce::String (argv[1]) == "--fixtures";
    if (argc != 2 && !fixtures)
    {
        std::fputs ("usage: prismora-make-demo-assets DIR\n       prismora-make-demo-assets --fixtures DIR\n", stderr);
        return 2;
    }

    // getChildFile also accepts an absolute path, so DIR may be relative to the working directory
    // or absolute.
    const auto directory =
        juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[fixtures ? 2 : 1]));
    // Succeeds as well when the directory already exists.
    if (!directory.createDirectory())
    {
        std::fprintf (stderr, "prismora-make-demo-assets: error: cannot create '%s'\n",
                      directory.getFullPathName().toRawUTF8());
        return 1;
    }
    if (fixtures)
        return writeFixtures (directory);

    const auto pictureFile = directory.getChildFile ("demo-picture.png");
    {
        if (!writePng (DemoPicture::draw(), pictureFile))
        {
            std::fprintf (stderr, "prismora-make-demo-assets: error: cannot write '%s'\n",
                          pictureFile.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    const auto signalFile = directory.getChildFile ("demo-dry.wav");
    {
        const auto signal = DemoSignal::synthesise();
        juce::MemoryBlock wav;
        {
            // The writer owns the memory stream. This inner scope has to close before wav is used,
            // because destroying the writer completes the WAV header and the stream's contents in
            // the block.
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
                new juce::MemoryOutputStream (wav, false), DemoSignal::kSampleRate, 1, 16, {}, 0));
            if (writer == nullptr || !writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples()))
            {
                std::fputs ("prismora-make-demo-assets: error: cannot encode the demo signal\n", stderr);
                return 1;
            }
        }
        if (!signalFile.replaceWithData (wav.getData(), wav.getSize()))
        {
            std::fprintf (stderr, "prismora-make-demo-assets: error: cannot write '%s'\n",
                          signalFile.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    // Reached only once both files are written, so a failed run prints neither path.
    std::printf ("%s\n%s\n", pictureFile.getFullPathName().toRawUTF8(), signalFile.getFullPathName().toRawUTF8());
    return 0;
}
