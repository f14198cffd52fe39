// prismora-render, run as a child process: what it writes, what it refuses, and what it leaves behind.

#include "RenderToolSupport.h"

#include <algorithm>

using namespace rendertest;

// Renders the fixture's one-second stereo input with default settings, then judges the file by its
// length and by the level in three windows: the whole input, a quarter of a second soon after it
// ends, and the last quarter second of the file. Comparing levels as ratios keeps the test
// independent of the exact reverb sound.
TEST_F (RenderToolTest, OutputIsTheInputFollowedByADecayingTail)
{
    const auto output = renderOk ("wet.wav", {});
    const auto audio = readAudio (output);
    const auto& wet = audio.buffer;

    EXPECT_EQ (audio.rate, kRate);
    // These two are ASSERTs because the windows below index samples from the expected shape, and
    // rms does no range check of its own. At 44100 Hz the length is 44100 + 122157 = 166257
    // samples.
    ASSERT_EQ (wet.getNumChannels(), 2);
    // Default decay 2.5 s plus 20 ms pre-delay and 0.25 s for the diffusers and early reflections,
    // after one second of input.
    ASSERT_EQ (wet.getNumSamples(), (int) kRate + (int) std::lround (2.77 * kRate));

    const int inputEnd = (int) kRate;
    const double inputLevel = rms (wet, 0, inputEnd);
    // Starts 50 ms after the input ends: samples 46305 to 57330, all inside the tail, so the input
    // itself cannot count as reverb.
    const double earlyTail = rms (wet, inputEnd + (int) (0.05 * kRate), (int) (0.25 * kRate));
    const double lateTail = rms (wet, wet.getNumSamples() - (int) (0.25 * kRate), (int) (0.25 * kRate));

    // The factor 1.0e-3 is 60 dB below the input level, enough to tell a real tail from near
    // silence. The next check wants the end of the file at least 20 dB below the early tail.
    EXPECT_GT (earlyTail, inputLevel * 1.0e-3) << "no reverb tail after the input stops";
    EXPECT_LT (lateTail, earlyTail * 0.1) << "the tail does not decay";
}

TEST_F (RenderToolTest, TailLengthFollowsDecayAndPreDelayUnlessGiven)
{
    // tailSeconds is what the output must have beyond the input, whether it was worked out from
    // the parameters or given with --tail.
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        double tailSeconds;
    };
    const Case cases[] = {
        // The decay, the pre-delay, and a quarter of a second for the diffusers and early reflections.
        { "decay 4.5 s, no pre-delay", { "--set", "decayTime=4.5", "--set", "preDelay=0" }, 4.75 },
        { "decay 1 s, pre-delay 200 ms", { "--set", "decayTime=1", "--set", "preDelay=200" }, 1.45 },
        { "a long decay is not cut short", { "--set", "decayTime=45" }, 45.27 },
        { "--tail wins over the decay", { "--set", "decayTime=45", "--tail", "0.25" }, 0.25 },
        { "no tail at all", { "--tail", "0" }, 0.0 },
    };

    // A thousand samples are enough, since only the length is checked and the tail makes up nearly
    // all of it. For the 45 s decay that is 1000 + 1996407 samples.
    const auto shortInput = dir.getChildFile ("short.wav");
    writeWav (shortInput, makeSignal (2, 1000));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cases write to the same file name, so a file left by an earlier case would satisfy
        // renderOk's existence check. The expected lengths all differ, which makes the count below
        // catch that.
        const auto output = renderOk ("tail.wav", c.arguments, shortInput);
        EXPECT_EQ (readAudio (output).buffer.getNumSamples(), 1000 + (int) std::lround (c.tailSeconds * kRate));
    }
}

// With the mix fully dry the tool should act as a wire: the source on both sides, shaped only by a
// short fade at the start and followed by exact silence for the tail.
TEST_F (RenderToolTest, WetDryAtZeroGivesTheDryInputBackAfterTheFadeIn)
{
    struct Case
    {
        const char* name;
        int channels;
    };
    // Mono feeds both sides (more than two channels are refused, see the command-line tests).
    const Case cases[] = { { "mono", 1 }, { "stereo", 2 } };
    // 10 ms, which is 441 samples at 44100 Hz.
    const int fadeLength = (int) (0.01 * kRate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = dir.getChildFile (juce::String (c.channels) + "ch.wav");
        const auto signal = makeSignal (c.channels, (int) (0.5 * kRate));
        writeWav (source, signal);

        const auto output = renderOk ("dry.wav", { "--set", "wetDryMix=0", "--tail", "0.1" }, source);
        // The comparison uses the samples read back from the file, not the generated signal,
        // because writing at 24 bits has already rounded them. The tool saw the rounded values
        // too.
        const auto dry = readAudio (source).buffer;
        const auto rendered = readAudio (output).buffer;
        ASSERT_EQ (rendered.getNumChannels(), 2);
        // Half a second of source and 0.1 s of tail: 22050 + 4410 = 26460 samples. The loops below
        // rely on this length.
        ASSERT_EQ (rendered.getNumSamples(), dry.getNumSamples() + (int) std::lround (0.1 * kRate));

        for (int ch = 0; ch < 2; ++ch)
        {
            // Picks the source channel for each output side. For mono, output 1 gives jmin (1, 0)
            // = 0, so both sides are compared with the only channel; for stereo each side has its
            // own.
            const int sourceChannel = juce::jmin (ch, c.channels - 1);
            EXPECT_EQ (rendered.getSample (ch, 0), 0.0f) << "the fade-in starts from silence";
            float worst = 0.0f;
            for (int i = 0; i < dry.getNumSamples(); ++i)
            {
                const float expected = dry.getSample (sourceChannel, i);
                const float actual = rendered.getSample (ch, i);
                // Inside the fade the shape of the curve is left open: a sample may only not be
                // louder than the dry one. From sample 441 on, the output has to match the source,
                // and only the largest deviation is kept, so a mismatch gives one failure per
                // channel rather than thousands.
                if (i < fadeLength)
                    EXPECT_LE (std::abs (actual), std::abs (expected) + 1.0e-6f) << "sample " << i;
                else
                    worst = juce::jmax (worst, std::abs (actual - expected));
            }
            // One step at 24 bits is about 1.2e-7, so this allows roughly eight steps of rounding
            // and nothing audible.
            EXPECT_LT (worst, 1.0e-6f) << "channel " << ch;
            // The 4410 tail samples must be exactly zero, without tolerance: any reverb leaking
            // through at mix 0 would show here, where no dry signal covers it.
            EXPECT_EQ (rendered.getMagnitude (ch, dry.getNumSamples(), rendered.getNumSamples() - dry.getNumSamples()),
                       0.0f);
        }
    }
}

TEST_F (RenderToolTest, OutputFormatFollowsTheExtensionAt24Bits)
{
    // The WAV render is the yardstick: the same input and settings written in another format must
    // decode to the same samples.
    const auto reference = readAudio (renderOk ("reference.wav", { "--tail", "0.2" })).buffer;

    // The second item is a prefix of the name JUCE's reader reports, such as "WAV file". The
    // upper-case name checks that the case of the extension does not matter.
    const std::pair<const char*, const char*> cases[] = {
        { "same.flac", "FLAC" }, { "same.aiff", "AIFF" }, { "same.aif", "AIFF" }, { "SAME.WAV", "WAV" }
    };
    for (const auto& [name, formatName] : cases)
    {
        SCOPED_TRACE (name);
        const auto output = renderOk (name, { "--tail", "0.2" });
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The format is taken from the reader that managed to open the file, so a WAV written
        // under another extension would not pass.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output));
        ASSERT_NE (reader, nullptr);
        EXPECT_TRUE (reader->getFormatName().startsWith (formatName)) << reader->getFormatName();
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->sampleRate, kRate);

        const auto audio = readAudio (output).buffer;
        // Must hold before the loop below, which uses one index for both buffers.
        ASSERT_EQ (audio.getNumSamples(), reference.getNumSamples());
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                worst = juce::jmax (worst, std::abs (audio.getSample (ch, i) - reference.getSample (ch, i)));
        // These formats are lossless at 24 bits, so beyond a few rounding steps the samples may
        // not differ from the WAV render.
        EXPECT_LT (worst, 1.0e-6f);

        // And each is read back as an input.
        const auto again = renderOk ("again.wav", { "--tail", "0" }, output);
        // With no tail the second render keeps the length of its input, 44100 + 8820 = 52920
        // samples. A reader that lost or padded samples at the end would change it.
        EXPECT_EQ (readAudio (again).buffer.getNumSamples(), reference.getNumSamples());
    }
}

TEST_F (RenderToolTest, BadRequestsFailWithOneErrorLineAndLeaveNothingBehind)
{
    // This file and the two after it exist but hold the wrong content for their role: text named
    // as audio, text named as a state, and a plain file to be used where a directory is needed.
    // They also enter the file count at the end of the loop, so adding another one here changes
    // that number.
    const auto notAudio = dir.getChildFile ("notes.wav");
    notAudio.replaceWithText ("these are not samples\n");
    const auto notState = dir.getChildFile ("garbage.state");
    notState.replaceWithText ("<not a state/>");
    const auto plainFile = dir.getChildFile ("plain");
    plainFile.replaceWithText ("x");
    // A directory standing where an output would go. Its name ends in .wav, an accepted output
    // type, so the refusal has to come from what it is. The loop creates it anew for each case.
    const auto existingDirectory = outDir.getChildFile ("taken.wav");

    const auto in = input.getFullPathName();
    const auto out = outDir.getChildFile ("r.wav").getFullPathName();

    // mentions is a piece of text the error line must contain: the option, parameter or file at
    // fault, so that a user can tell which part of the request to mend.
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* mentions;
    };
    // Each case is otherwise a usable request, so a single fault explains the failure. The export
    // without a picture also asks for a plot and for printed reports: the loop's checks then prove
    // that none of them appears when the run fails.
    const Case cases[] = {
        { "unknown parameter", { in, out, "--set", "roomTone=3" }, "roomTone" },
        { "value above the range", { in, out, "--set", "decayTime=61" }, "decayTime" },
        { "value below the range", { in, out, "--set", "outputGain=-24.5" }, "outputGain" },
        { "not a number", { in, out, "--set", "diffusion=lots" }, "diffusion" },
        { "number with trailing text", { in, out, "--set", "preDelay=20ms" }, "preDelay" },
        { "choice between two items", { in, out, "--set", "analysisMode=1.5" }, "analysisMode" },
        { "switch out of range", { in, out, "--set", "shimmerHarmonicLock=2" }, "shimmerHarmonicLock" },
        { "set without a value", { in, out, "--set", "decayTime" }, "--set" },
        { "unknown mode", { in, out, "--mode", "impressionist" }, "--mode" },
        { "block size zero", { in, out, "--block", "0" }, "--block" },
        { "negative tail", { in, out, "--tail", "-1" }, "--tail" },
        { "unknown option", { in, out, "--wet" }, "--wet" },
        { "missing input", { path ("nowhere.wav"), out }, "nowhere.wav" },
        { "input is not audio", { notAudio.getFullPathName(), out }, "notes.wav" },
        { "output directory missing", { in, outDir.getChildFile ("missing/r.wav").getFullPathName() }, "missing" },
        { "output under a plain file", { in, plainFile.getChildFile ("r.wav").getFullPathName() }, "plain" },
        { "output is a directory", { in, existingDirectory.getFullPathName() }, "taken.wav" },
        { "output type unknown", { in, outDir.getChildFile ("r.mp3").getFullPathName() }, "r.mp3" },
        { "picture is not a picture", { in, out, "--image", notAudio.getFullPathName() }, "notes.wav" },
        { "picture missing", { in, out, "--image", path ("gone.png") }, "gone.png" },
        { "state is not a state", { in, out, "--state", notState.getFullPathName() }, "garbage.state" },
        { "state missing", { in, out, "--state", path ("gone.state") }, "gone.state" },
        { "state saved under a plain file",
          { in, out, "--save-state", plainFile.getChildFile ("s").getFullPathName() },
          "plain" },
        { "response to export without a picture",
          { in, out, "--export-ir", outDir.getChildFile ("ir.wav").getFullPathName(), "--plot",
            outDir.getChildFile ("p.png").getFullPathName(), "--print-analysis", "--print-summary" },
          "ir.wav" },
        { "response exported into a missing directory",
          { in, out, "--image", picture.getFullPathName(), "--export-ir",
            outDir.getChildFile ("missing/ir.wav").getFullPathName() },
          "missing" },
        { "response exported onto a directory",
          { in, out, "--export-ir", existingDirectory.getFullPathName() },
          "taken.wav" },
        { "response exported as another format",
          { in, out, "--export-ir", outDir.getChildFile ("ir.flac").getFullPathName() },
          "ir.flac" },
        { "export without a file name", { in, out, "--export-ir" }, "--export-ir" },
        { "plot under a plain file",
          { in, out, "--plot", plainFile.getChildFile ("p.png").getFullPathName() },
          "plain" },
        { "plot as another format", { in, out, "--plot", outDir.getChildFile ("p.jpg").getFullPathName() }, "p.jpg" },
        { "plot without a file name", { in, out, "--plot" }, "--plot" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (existingDirectory.createDirectory());

        const auto result = runRender (c.arguments);
        EXPECT_NE (result.exitCode, 0);
        EXPECT_TRUE (result.out.isEmpty()) << result.out;
        const auto errorLines = lines (result.err);
        // An ASSERT, because the next lines read the first error line. It also ends the whole test
        // at the first case that prints none or several.
        ASSERT_EQ (errorLines.size(), 1) << result.err;
        EXPECT_TRUE (errorLines[0].startsWith ("prismora-render: error: ")) << errorLines[0];
        EXPECT_TRUE (errorLines[0].contains (c.mentions)) << errorLines[0];

        // Nothing new in the output directory (hidden temporary files included), the directory
        // that was in the way untouched, and no stray file beside the plain file.
        const auto left = outDir.findChildFiles (juce::File::findFilesAndDirectories, true);
        // The search is recursive, so a file written inside the blocking directory counts as well.
        // The message names the second entry, if there is one; with no entries the index is -1,
        // for which JUCE's Array returns an empty File instead of failing.
        ASSERT_EQ (left.size(), 1) << left[juce::jmin (1, left.size() - 1)].getFullPathName();
        EXPECT_EQ (left[0], existingDirectory);
        // The six are in.wav, demo.png and calm.png from SetUp, and notes.wav, garbage.state and
        // plain from above. The search is not recursive and looks for files only, so the out
        // directory is not counted.
        EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false).size(), 6);
        existingDirectory.deleteRecursively();
    }
}

// A round trip: render with a picture and changed parameters while saving the state, look inside
// the state, then render again from the state alone and compare both the audio and a newly saved
// state byte for byte.
TEST_F (RenderToolTest, RenderingASavedStateGivesTheSameBytes)
{
    const auto stateFile = dir.getChildFile ("session.state");
    const auto first = renderOk ("first.wav", { "--image", picture.getFullPathName(), "--mode", "textural", "--set",
                                                "imageInfluence=100", "--set", "decayTime=1.5", "--set", "wetDryMix=55",
                                                "--save-state", stateFile.getFullPathName() });

    // The state holds the picture's path and the parameters in their own units.
    juce::MemoryBlock blob;
    ASSERT_TRUE (stateFile.loadFileAsData (blob));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("imageFilePath"), picture.getFullPathName());
    // Returns -1 for a parameter that is not in the state. Neither value expected below is -1, so
    // a missing entry fails the check instead of passing unseen.
    auto paramValue = [&xml] (const char* id)
    {
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                return child->getDoubleAttribute ("value");
        return -1.0;
    };
    // The state keeps a choice as its index: the first render's --mode textural has to arrive here
    // as 3.
    EXPECT_DOUBLE_EQ (paramValue ("analysisMode"), 3.0);
    EXPECT_NEAR (paramValue ("decayTime"), 1.5, 1.0e-6);

    const auto secondState = dir.getChildFile ("again.state");
    // Neither picture, mode nor parameters are given this time, so whatever shaped the first
    // render has to come from the state file.
    const auto second = renderOk (
        "second.wav", { "--state", stateFile.getFullPathName(), "--save-state", secondState.getFullPathName() });

    juce::MemoryBlock firstBytes, secondBytes;
    ASSERT_TRUE (first.loadFileAsData (firstBytes));
    // Twice the 1.5 s decay, the 20 ms pre-delay and the fixed quarter second make 3.27 s, or
    // 144207 samples after the 44100 of input.
    ASSERT_TRUE (second.loadFileAsData (secondBytes));
    // A heard picture's slowest line may take up to twice the 1.5 s decay.
    EXPECT_EQ (readAudio (second).buffer.getNumSamples(), (int) kRate + (int) std::lround (3.27 * kRate));
    EXPECT_TRUE (firstBytes == secondBytes) << "the restored render differs from the one that saved the state";
    // Loading a state and saving it again may not alter a byte, so repeated saving cannot let the
    // parameters drift.
    EXPECT_TRUE (stateFile.hasIdenticalContentTo (secondState));
}

// The picture is moved away between saving and restoring. At full influence it shapes the sound
// strongly, so equal output shows that the state carries enough to do without the file.
TEST_F (RenderToolTest, StateWhosePictureIsGoneWarnsAndSoundsAsSaved)
{
    const auto stateFile = dir.getChildFile ("session.state");
    // Works on a copy, because this picture has to be deleted between the two renders.
    const auto movedPicture = dir.getChildFile ("moved.png");
    ASSERT_TRUE (picture.copyFileTo (movedPicture));
    const auto withPicture =
        renderOk ("with.wav", { "--image", movedPicture.getFullPathName(), "--set", "imageInfluence=100",
                                "--save-state", stateFile.getFullPathName() });
    ASSERT_TRUE (movedPicture.deleteFile());

    const auto output = outDir.getChildFile ("without.wav");
    // Calls runRender directly, since renderOk fails on any text in stderr and here one warning
    // line is expected beside exit code 0.
    const auto result = runRender ({ input.getFullPathName(), output.getFullPathName(), "--state",
                                     stateFile.getFullPathName(), "--print-summary" });
    EXPECT_EQ (result.exitCode, 0);
    const auto warnings = lines (result.err);
    ASSERT_EQ (warnings.size(), 1) << result.err;
    EXPECT_TRUE (warnings[0].contains ("warning") && warnings[0].contains ("moved.png")) << warnings[0];
    // The summary still names an analysis although the picture cannot be read, so the one saved
    // with the session stays in use. A tool that dropped it would print "none", as the summary
    // test shows.
    EXPECT_TRUE (result.out.contains ("analysis: Chromatic")) << result.out;
    EXPECT_TRUE (output.hasIdenticalContentTo (withPicture)) << "the session no longer sounds as it did";
}

TEST_F (RenderToolTest, SummaryNamesTheOutputAndTheInstalledAnalysis)
{
    const auto output = outDir.getChildFile ("summary.wav");
    const auto withPicture =
        runRender ({ input.getFullPathName(), output.getFullPathName(), "--image", picture.getFullPathName(), "--mode",
                     "spectral", "--tail", "0.5", "--print-summary" });
    ASSERT_EQ (withPicture.exitCode, 0) << withPicture.err;
    const auto summary = lines (withPicture.out);
    EXPECT_TRUE (summary.contains ("output: " + output.getFullPathName())) << withPicture.out;
    // One second of input and the 0.5 s tail, printed with three decimals.
    EXPECT_TRUE (summary.contains ("length: 1.500 s")) << withPicture.out;
    EXPECT_TRUE (summary.contains ("analysis: Spectral")) << withPicture.out;
    // Only the start of each line is checked, as the values depend on the picture analysis.
    for (const char* key : { "peak: ", "brightness: ", "diffusion: ", "damping: ", "width: ", "room size: " })
    {
        const auto line =
            std::find_if (summary.begin(), summary.end(), [key] (const juce::String& l) { return l.startsWith (key); });
        EXPECT_NE (line, summary.end()) << key << " missing from\n" << withPicture.out;
    }

    // The delay times have to be the last line of the summary; a new line printed after them would
    // break this check.
    const auto delays = summary[summary.size() - 1];
    ASSERT_TRUE (delays.startsWith ("delay times: ") && delays.endsWith (" ms")) << delays;
    // Takes the text after ": ", drops the three characters of " ms" and splits the rest at
    // spaces. What remains must be eight numbers' worth of tokens, one for each delay time; the
    // values are not looked at.
    EXPECT_EQ (juce::StringArray::fromTokens (delays.fromFirstOccurrenceOf (": ", false, false).dropLastCharacters (3),
                                              " ", {})
                   .size(),
               8);

    // The same request without a picture: the summary must still be printed, and say that there is
    // no analysis.
    const auto withoutPicture =
        runRender ({ input.getFullPathName(), output.getFullPathName(), "--tail", "0", "--print-summary" });
    ASSERT_EQ (withoutPicture.exitCode, 0) << withoutPicture.err;
    EXPECT_TRUE (lines (withoutPicture.out).contains ("analysis: none")) << withoutPicture.out;
}

// Needs the real picture analysis and engine: pictures change the sound only through imageInfluence.
TEST_F (RenderToolTest, EndToEndPicturesShapeTheSoundOnlyWithInfluence)
{
    // The picture, the influence and the output name are all that change between renders, so a
    // difference in the sound can come from nothing else.
    auto render = [this] (const juce::String& name, const juce::File& image, const char* influence)
    {
        return renderOk (name,
                         { "--image", image.getFullPathName(), "--set", juce::String ("imageInfluence=") + influence });
    };

    const auto demoFull = render ("demo100.wav", picture, "100");
    const auto calmFull = render ("calm100.wav", calmPicture, "100");
    const auto demoNone = render ("demo0.wav", picture, "0");
    const auto calmNone = render ("calm0.wav", calmPicture, "0");

    // Whole files are compared, so the length has to agree as well as each sample.
    EXPECT_TRUE (demoNone.hasIdenticalContentTo (calmNone)) << "at influence 0 the picture must not be audible";

    const auto a = readAudio (demoFull).buffer;
    const auto b = readAudio (calmFull).buffer;
    // Needed before the subtraction, which reads as many samples from both buffers.
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    // Starts as a copy of the first render; adding the second with a gain of -1 leaves the
    // sample-by-sample difference.
    juce::AudioBuffer<float> difference (a);
    for (int ch = 0; ch < 2; ++ch)
        difference.addFrom (ch, 0, b, ch, 0, b.getNumSamples(), -1.0f);
    const double level = rms (a, 0, a.getNumSamples());
    const double differenceLevel = rms (difference, 0, difference.getNumSamples());
    // The bar is 1% of the render's own level, or 40 dB below it, so rounding alone cannot reach
    // it and the loudness of the render does not matter.
    EXPECT_GT (differenceLevel, 0.01 * level) << "two unlike pictures at full influence sound the same";
}
