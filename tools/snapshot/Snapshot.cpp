// prismora-snapshot: renders the plug-in window offscreen into PNG files, in a chosen state.
//
//   prismora-snapshot --state STATE --output FILE.png [--image PICTURE] [--banner VERSION]
//   prismora-snapshot --all DIRECTORY [--image PICTURE] [--banner VERSION]
//
// STATE is one of: empty, chromatic, structural, spectral, textural, analysing, response (the RESPONSE
// view of the Chromatic analysis at full influence). Without --image a
// picture drawn by the tool itself is used. --banner shows the update banner for that version.
// Needs no display: the editor is painted into an image, never put on screen.

#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "plugin/VersionChecker.h"
#include "ui/PluginEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <iterator>
#include <memory>

namespace
{
constexpr int kAnalysisTimeoutMs = 30000;

const char* const kStates[] = { "empty", "chromatic", "structural", "spectral", "textural", "analysing", "response" };

void printUsage()
{
    std::fprintf (stderr, "usage: prismora-snapshot --state STATE --output FILE.png [--image PICTURE] "
                          "[--banner VERSION]\n"
                          "       prismora-snapshot --all DIRECTORY [--image PICTURE] [--banner VERSION]\n"
                          "STATE: empty, chromatic, structural, spectral, textural, analysing, response\n");
}

// A fixed scene with a sky gradient, a sun, hills and a textured foreground, so that every
// analysis mode has colour, edges and texture to find. Same pixels on every run.
juce::Image drawDemoPicture()
{
    juce::Image picture (juce::Image::ARGB, 1200, 800, true);
    juce::Graphics g (picture);

    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff1d2b4f), 0.0f, 0.0f, juce::Colour (0xffe9a066), 0.0f, 520.0f, false));
    g.fillRect (0, 0, 1200, 520);

    g.setColour (juce::Colour (0xfffff1c9));
    g.fillEllipse (780.0f, 250.0f, 170.0f, 170.0f);

    juce::Path farHills;
    farHills.startNewSubPath (0.0f, 470.0f);
    for (int x = 0; x <= 1200; x += 40)
        farHills.lineTo ((float) x,
                         440.0f + 40.0f * std::sin ((float) x * 0.011f) + 18.0f * std::sin ((float) x * 0.037f));
    farHills.lineTo (1200.0f, 800.0f);
    farHills.lineTo (0.0f, 800.0f);
    farHills.closeSubPath();
    g.setColour (juce::Colour (0xff4b3f63));
    g.fillPath (farHills);

    juce::Path nearHills;
    nearHills.startNewSubPath (0.0f, 600.0f);
    for (int x = 0; x <= 1200; x += 30)
        nearHills.lineTo ((float) x, 580.0f + 55.0f * std::sin ((float) x * 0.006f + 1.3f));
    nearHills.lineTo (1200.0f, 800.0f);
    nearHills.lineTo (0.0f, 800.0f);
    nearHills.closeSubPath();
    g.setColour (juce::Colour (0xff24433f));
    g.fillPath (nearHills);

    // Grass strokes from a fixed-seed generator: texture for the block-transform mode.
    juce::Random random (20240601);
    for (int i = 0; i < 2500; ++i)
    {
        const float x = random.nextFloat() * 1200.0f;
        const float y = 640.0f + random.nextFloat() * 160.0f;
        g.setColour (juce::Colour (0xff3f7a5a).withBrightness (0.25f + 0.4f * random.nextFloat()));
        g.drawLine (x, y, x + 6.0f * (random.nextFloat() - 0.5f), y - 8.0f - 14.0f * random.nextFloat(), 1.2f);
    }

    return picture;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (!stream.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, stream) && (stream.flush(), stream.getStatus().wasOk());
}

int modeForState (const juce::String& state)
{
    for (int mode = 0; mode < 4; ++mode)
        if (state == kStates[mode + 1])
            return mode;
    return -1;
}

void setAnalysisMode (PrismoraProcessor& processor, int mode)
{
    auto* parameter = processor.getValueTreeState().getParameter ("analysisMode");
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) mode));
}

// Renders one state into file; false with a message on failure.
bool renderState (const juce::String& state, const juce::File& picture, const juce::String& bannerVersion,
                  const juce::File& file)
{
    PrismoraProcessor processor;

    if (bannerVersion.isNotEmpty())
        VersionChecker::getInstance().applyCheckResult (VersionChecker::UpdateAvailable, bannerVersion, {});

    const bool response = state == "response";
    const int mode = response ? 0 : modeForState (state);
    if (response)
    {
        // The picture heard in full, so that its early pattern is what the view shows.
        auto* influence = processor.getValueTreeState().getParameter ("imageInfluence");
        influence->setValueNotifyingHost (1.0f);
    }
    if (mode >= 0)
    {
        setAnalysisMode (processor, mode);
        processor.loadImage (picture);
        if (!processor.waitForImageLoad (kAnalysisTimeoutMs) || !processor.getImage().isValid())
        {
            std::fprintf (stderr, "prismora-snapshot: cannot decode %s\n", picture.getFullPathName().toRawUTF8());
            return false;
        }
        const bool installed = MessagePump::runUntil (
            [&] { return processor.getAnalysis().valid && !processor.getAnalyser().isThreadRunning(); },
            kAnalysisTimeoutMs);
        if (!installed)
        {
            std::fprintf (stderr, "prismora-snapshot: no analysis result within %d ms\n", kAnalysisTimeoutMs);
            return false;
        }
    }
    else if (state == "analysing")
    {
        // Right after a load: the picture is shown, no result is installed yet (the message loop is
        // not run, so none can arrive), and the analyser reports its working progress.
        processor.loadImage (picture);
        if (!processor.waitForImageLoad (kAnalysisTimeoutMs) || !processor.getImage().isValid())
        {
            std::fprintf (stderr, "prismora-snapshot: cannot decode %s\n", picture.getFullPathName().toRawUTF8());
            return false;
        }
    }

    auto editor = std::make_unique<PrismoraEditor> (processor);
    if (state == "analysing")
        editor->showAnalysisInProgress (0.05f);
    editor->timerCallback();
    if (response)
        editor->showResponse (true);

    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
    editor.reset();

    if (bannerVersion.isNotEmpty())
        VersionChecker::getInstance().applyCheckResult (VersionChecker::UpToDate, {}, {});

    if (!writePng (snapshot, file))
    {
        std::fprintf (stderr, "prismora-snapshot: cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    std::printf ("%s\n", file.getFullPathName().toRawUTF8());
    return true;
}

int run (const juce::StringArray& args)
{
    juce::String state, output, all, imagePath, bannerVersion;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--state" && hasValue)
            state = args[++i];
        else if (arg == "--output" && hasValue)
            output = args[++i];
        else if (arg == "--all" && hasValue)
            all = args[++i];
        else if (arg == "--image" && hasValue)
            imagePath = args[++i];
        else if (arg == "--banner" && hasValue)
            bannerVersion = args[++i];
        else
        {
            printUsage();
            return 1;
        }
    }

    const bool single = state.isNotEmpty() && output.isNotEmpty() && all.isEmpty();
    const bool every = all.isNotEmpty() && state.isEmpty() && output.isEmpty();
    if (!(single || every) || (single && !juce::StringArray (kStates, (int) std::size (kStates)).contains (state)))
    {
        printUsage();
        return 1;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::unique_ptr<juce::TemporaryFile> generated;
    juce::File picture;
    if (imagePath.isNotEmpty())
    {
        picture = cwd.getChildFile (imagePath);
        if (!picture.existsAsFile())
        {
            std::fprintf (stderr, "prismora-snapshot: no such picture %s\n", picture.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    else
    {
        generated = std::make_unique<juce::TemporaryFile> (".png");
        if (!writePng (drawDemoPicture(), generated->getFile()))
        {
            std::fprintf (stderr, "prismora-snapshot: cannot write the generated picture\n");
            return 1;
        }
        picture = generated->getFile();
    }

    if (single)
        return renderState (state, picture, bannerVersion, cwd.getChildFile (output)) ? 0 : 1;

    const auto directory = cwd.getChildFile (all);
    for (const char* each : kStates)
        if (!renderState (each, picture, bannerVersion,
                          directory.getChildFile (juce::String ("editor-") + each + ".png")))
            return 1;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    VersionChecker::disableChecks();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return run (args);
}
