#include "DemoPicture.h"
#include "DemoSignal.h"

#include "plugin/VersionChecker.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>

// prismora-make-demo-assets DIR: writes DIR/demo-picture.png and DIR/demo-dry.wav.
int main (int argc, char* argv[])
{
    VersionChecker::disableChecks();
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc != 2)
    {
        std::fputs ("usage: prismora-make-demo-assets DIR\n", stderr);
        return 2;
    }

    const auto directory = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (!directory.createDirectory())
    {
        std::fprintf (stderr, "prismora-make-demo-assets: error: cannot create '%s'\n",
                      directory.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto pictureFile = directory.getChildFile ("demo-picture.png");
    {
        juce::MemoryOutputStream png;
        juce::PNGImageFormat format;
        if (!format.writeImageToStream (DemoPicture::draw(), png) ||
            !pictureFile.replaceWithData (png.getData(), png.getDataSize()))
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

    std::printf ("%s\n%s\n", pictureFile.getFullPathName().toRawUTF8(), signalFile.getFullPathName().toRawUTF8());
    return 0;
}
