// The render tool's command line as a user meets it: what --help tells, values given by name,
// factory presets, and the errors for a command line or an input it cannot render.

#include "RenderToolSupport.h"

#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace rendertest;

namespace
{
// The parameter values a saved state holds, read back through the processor.
std::map<juce::String, float> valuesInState (const juce::File& stateFile)
{
    juce::MemoryBlock blob;
    // EXPECT, not ASSERT, because ASSERT returns without a value and this function returns a map.
    EXPECT_TRUE (stateFile.loadFileAsData (blob)) << stateFile.getFullPathName();
    PrismoraProcessor processor;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    std::map<juce::String, float> values;
    // The raw value is in the parameter's own units rather than 0 to 1: a choice reads as its
    // index and a switch as 0 or 1, which is what the tests compare with. Parameters that are not
    // ranged are left out of the map.
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->paramID] = processor.getValueTreeState().getRawParameterValue (ranged->paramID)->load();
    return values;
}

void writeAiff (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    // juce::FileOutputStream appends to a file that already exists, so an older one has to go
    // first.
    file.deleteFile();
    juce::AiffAudioFormat format;
    // The writer owns the stream, and both are closed when it goes out of scope, so the file is
    // complete once this function returns. At 16 bits a stereo frame takes 4 bytes, the figure
    // used for the truncated AIFF below.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        new juce::FileOutputStream (file), kRate, (unsigned int) buffer.getNumChannels(), 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

// A copy of source without its last bytes, as an interrupted copy or download leaves it.
void writeTruncatedCopy (const juce::File& source, const juce::File& target, size_t bytesCut)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (source.loadFileAsData (data));
    // The sizes are unsigned: cutting more than the file holds would wrap to a huge length instead
    // of going negative.
    ASSERT_GT (data.getSize(), bytesCut);
    ASSERT_TRUE (target.replaceWithData (data.getData(), data.getSize() - bytesCut));
}
} // namespace

TEST_F (RenderToolTest, HelpListsEveryParameterWithItsRangeUnitAndDefaultAndThePresets)
{
    const auto result = runRender ({ "--help" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // The texts are written out here rather than derived from the processor, so changing one of
    // these ranges, units or defaults means changing its row as well.
    const struct
    {
        const char* id;
        const char* range;
        const char* defaultText;
    } expected[] = {
        { "decayTime", "0.1 to 60 s", "default 2.5 s" },
        { "preDelay", "0 to 200 ms", "default 20 ms" },
        { "earlyReflMix", "0 to 100 %", "default 50 %" },
        { "diffusion", "0 to 100 %", "default 50 %" },
        { "stereoWidth", "0 to 100 %", "default 100 %" },
        { "hfDamping", "0 to 100 %", "default 40 %" },
        { "lfDamping", "0 to 100 %", "default 20 %" },
        { "wetDryMix", "0 to 100 %", "default 40 %" },
        { "outputGain", "-24 to 12 dB", "default 0 dB" },
        { "imageInfluence", "0 to 100 %", "default 0 %" },
        { "analysisMode", "chromatic, structural, spectral, textural", "default chromatic" },
        { "shimmerAmount", "0 to 100 %", "default 0 %" },
        { "shimmerPitch", "-24 to 24 st", "default 12 st" },
        { "shimmerDecay", "0.5 to 2 x", "default 1 x" },
        { "shimmerHarmonicLock", "off, on", "default off" },
        { "modDepth", "0 to 100 %", "default 20 %" },
        { "modRate", "0.1 to 10 Hz", "default 0.5 Hz" },
    };
    const auto helpLines = lines (result.out);
    for (const auto& row : expected)
    {
        // The space added after the ID makes the match a whole word at the start of an indented
        // line, so an ID that merely begins with the same letters, or is mentioned inside another
        // line, does not count. If several lines match, the last one is used.
        SCOPED_TRACE (row.id);
        int found = -1;
        for (int i = 0; i < helpLines.size(); ++i)
            if (helpLines[i].trimStart().startsWith (juce::String (row.id) + " "))
                found = i;
        // Must stop here when the ID is missing, since found would be -1 and is used as an index
        // next.
        ASSERT_GE (found, 0) << result.out;
        EXPECT_TRUE (helpLines[found].contains (row.range)) << helpLines[found];
        EXPECT_TRUE (helpLines[found].contains (row.defaultText)) << helpLines[found];
    }
    for (int i = 0; i < FactoryPresets::count(); ++i)
        EXPECT_TRUE (result.out.contains (FactoryPresets::get (i).name)) << FactoryPresets::get (i).name;
}

TEST_F (RenderToolTest, ChoicesAndSwitchesTakeTheirNamesAndSetWhatTheirNumbersSet)
{
    const auto byName = dir.getChildFile ("by-name.state");
    const auto byNumber = dir.getChildFile ("by-number.state");
    // The choice is written with a capital although the help lists it in lower case: names are
    // matched regardless of case, as TEXTURAL shows again below.
    renderOk ("a.wav", { "--tail", "0", "--set", "analysisMode=Spectral", "--set", "shimmerHarmonicLock=on",
                         "--save-state", byName.getFullPathName() });
    renderOk ("b.wav", { "--tail", "0", "--set", "analysisMode=2", "--set", "shimmerHarmonicLock=1", "--save-state",
                         byNumber.getFullPathName() });
    const auto named = valuesInState (byName);
    // The choices count from 0 in the order the help gives them: chromatic 0, structural 1,
    // spectral 2, textural 3.
    EXPECT_EQ (named.at ("analysisMode"), 2.0f);
    EXPECT_EQ (named.at ("shimmerHarmonicLock"), 1.0f);
    // Comparing the whole maps also shows that giving names rather than numbers changed no other
    // parameter.
    EXPECT_EQ (named, valuesInState (byNumber));

    const auto switchedOff = dir.getChildFile ("off.state");
    // The switch is set twice on purpose. The later --set wins, so it ends at 0. Ending at off
    // without the first setting would prove little, as off is also the default.
    renderOk ("c.wav", { "--tail", "0", "--set", "shimmerHarmonicLock=on", "--set", "shimmerHarmonicLock=off", "--set",
                         "analysisMode=TEXTURAL", "--save-state", switchedOff.getFullPathName() });
    EXPECT_EQ (valuesInState (switchedOff).at ("shimmerHarmonicLock"), 0.0f);
    EXPECT_EQ (valuesInState (switchedOff).at ("analysisMode"), 3.0f);
}

TEST_F (RenderToolTest, APresetSetsItsValuesKeepsTheModeAndInfluenceAndYieldsToSet)
{
    const auto& hall = FactoryPresets::get (FactoryPresets::indexOf ("Large Hall"));
    const auto state = dir.getChildFile ("hall.state");
    // The position of the options matters here. Mode and influence are set before --preset and
    // must survive it, while modRate comes after it and must replace the preset's value. The
    // preset is also named in lower case, unlike in the lookup above.
    renderOk ("hall.wav", { "--tail", "0", "--set", "analysisMode=textural", "--set", "imageInfluence=60", "--preset",
                            "large hall", "--set", "modRate=3", "--save-state", state.getFullPathName() });
    const auto values = valuesInState (state);
    for (const auto& setting : hall.settings)
    {
        // The later --set has replaced this one, so it is checked on its own after the loop.
        if (juce::String (setting.id) == "modRate")
            continue;
        // The tolerance grows with the value but never drops below 0.0001: a setting of 60 may be
        // off by 0.006, one of 0.5 by 0.0001. Values pass through the normalised range and back,
        // which costs a little precision.
        EXPECT_NEAR (values.at (setting.id), setting.value, 1.0e-4f * std::max (1.0f, std::abs (setting.value)))
            << setting.id;
    }
    EXPECT_NEAR (values.at ("modRate"), 3.0f, 1.0e-4f) << "--set comes after the preset";
    EXPECT_EQ (values.at ("analysisMode"), 3.0f);
    EXPECT_FLOAT_EQ (values.at ("imageInfluence"), 60.0f);

    // A preset sounds: Cathedral's tail outlasts Small Room's.
    const auto room = readAudio (renderOk ("room.wav", { "--preset", "Small Room", "--tail", "3" }));
    const auto cathedral = readAudio (renderOk ("cathedral.wav", { "--preset", "Cathedral", "--tail", "3" }));
    // The input lasts one second, so the window from 2 s to 3 s starts a full second after it
    // ended and holds reverb alone. The factor of 10 in RMS is 20 dB.
    const int late = (int) (2.0 * kRate);
    EXPECT_GT (rms (cathedral.buffer, late, (int) kRate), 10.0 * rms (room.buffer, late, (int) kRate));
}

TEST_F (RenderToolTest, RefusedCommandLinesAndInputsSayWhyAndWhatIsValid)
{
    const auto in = input.getFullPathName();
    const auto out = outDir.getChildFile ("r.wav").getFullPathName();

    const auto symbolicLink = dir.getChildFile ("link.wav");
    ASSERT_TRUE (input.createSymbolicLink (symbolicLink, true));
    const auto hardLink = dir.getChildFile ("hard.wav");
    // A hard link is a second name for the same file with no target to resolve, so comparing
    // paths, even resolved ones, would not reveal that it is the input. link() works only within
    // one file system, so dir and the input must share one.
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);

    const auto eightChannels = dir.getChildFile ("eight.wav");
    writeWav (eightChannels, makeSignal (8, 4410));
    const auto threeChannels = dir.getChildFile ("three.wav");
    writeWav (threeChannels, makeSignal (3, 4410));
    const auto cutWav = dir.getChildFile ("cut.wav");
    // The cut is a whole number of frames, here 18000 bytes, so the error can be held to an exact
    // count: "3000 missing". The AIFF below loses 4000 bytes for "1000 missing". Changing the
    // sample format or the cut means changing the text in the table too.
    writeTruncatedCopy (input, cutWav, 3000 * 6); // 3000 frames of 24-bit stereo
    const auto wholeAiff = dir.getChildFile ("whole.aiff");
    writeAiff (wholeAiff, makeSignal (2, 4410));
    const auto cutAiff = dir.getChildFile ("cut.aiff");
    writeTruncatedCopy (wholeAiff, cutAiff, 1000 * 4); // 1000 frames of 16-bit stereo

    struct Case
    {
        // Each entry of mentions must appear in the one error line, so a row checks both what was
        // wrong and which valid values are offered. In this table the two --preset rows expect
        // exit code 2, the others 1.
        const char* name;
        juce::StringArray arguments;
        int exitCode;
        std::vector<const char*> mentions;
    };
    const Case cases[] = {
        { "unknown parameter",
          { in, out, "--set", "decay=3" },
          1,
          { "unknown parameter 'decay'", "decayTime", "preDelay", "analysisMode", "shimmerHarmonicLock", "modRate" } },
        { "unknown choice",
          { in, out, "--set", "analysisMode=cubist" },
          1,
          { "cubist", "chromatic", "structural", "spectral", "textural" } },
        { "choice by a number past its end",
          { in, out, "--set", "analysisMode=4" },
          1,
          { "analysisMode", "textural" } },
        { "unknown switch position", { in, out, "--set", "shimmerHarmonicLock=maybe" }, 1, { "maybe", "off", "on" } },
        { "name for a number", { in, out, "--set", "decayTime=long" }, 1, { "decayTime", "not a number" } },
        { "unknown preset", { in, out, "--preset", "Lounge" }, 2, { "Lounge", "Small Room", "Infinite" } },
        { "preset without a name", { in, out, "--preset" }, 2, { "--preset", "Large Hall" } },
        { "output is the input", { in, in }, 1, { "in.wav", "is the input" } },
        { "output is a symbolic link to the input",
          { in, symbolicLink.getFullPathName() },
          1,
          { "link.wav", "is the input" } },
        { "output is a hard link to the input", { in, hardLink.getFullPathName() }, 1, { "hard.wav", "is the input" } },
        { "input written over by the state", { in, out, "--save-state", in }, 1, { "is the input" } },
        { "eight channels",
          { eightChannels.getFullPathName(), out },
          1,
          { "eight.wav", "8 channels", "mono and stereo" } },
        { "three channels", { threeChannels.getFullPathName(), out }, 1, { "three.wav", "3 channels" } },
        { "truncated WAV", { cutWav.getFullPathName(), out }, 1, { "cut.wav", "truncated", "3000 missing" } },
        { "truncated AIFF", { cutAiff.getFullPathName(), out }, 1, { "cut.aiff", "truncated", "1000 missing" } },
    };

    juce::MemoryBlock inputBytes;
    // A copy of the input's bytes from before the first case. Several cases name the input as a
    // target, directly, through a link or as the state file, and a tool that opened its target
    // before checking would already have destroyed it.
    ASSERT_TRUE (input.loadFileAsData (inputBytes));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = runRender (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        const auto errorLines = lines (result.err);
        // Exactly one line, so no usage text or second message may follow the error. The assertion
        // also guards the index 0 used below.
        ASSERT_EQ (errorLines.size(), 1) << result.err;
        EXPECT_TRUE (errorLines[0].startsWith ("prismora-render: error: ")) << errorLines[0];
        for (const auto* mention : c.mentions)
            EXPECT_TRUE (errorLines[0].contains (mention)) << "no '" << mention << "' in: " << errorLines[0];
        // The search covers files and directories at every depth, so a leftover temporary file
        // fails as well as an output. It only works while outDir starts out empty, which is why
        // the renders that succeed come after the loop.
        EXPECT_TRUE (outDir.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());

        juce::MemoryBlock after;
        // Read again after every case, so that the trace names the case that altered the file.
        ASSERT_TRUE (input.loadFileAsData (after));
        EXPECT_TRUE (after == inputBytes) << "the input changed";
    }

    // The untouched files of the same kinds render: the refusals are about what they say.
    renderOk ("whole.wav", { "--tail", "0" }, wholeAiff);
    // The lambda is called on the spot, so the mono file exists before the render starts. The file
    // it returns takes the place of the default input.
    renderOk ("mono.wav", { "--tail", "0" },
              [this]
              {
                  const auto mono = dir.getChildFile ("mono.wav");
                  writeWav (mono, makeSignal (1, 4410));
                  return mono;
              }());
}

TEST_F (RenderToolTest, AWriteTheFileSystemRefusesGivesTheSystemsReason)
{
    // A file size limit stands in for a full disk: the write is cut short the same way. The
    // signal the limit raises is ignored, so that the write fails with its error instead.
    const std::vector<std::string> limited { "/bin/bash", "-c", "ulimit -f 64; trap '' XFSZ; exec \"$0\" \"$@\"" };
    // One second of input and two of tail make 132300 stereo frames, more than 500000 bytes
    // uncompressed even at 16 bits. That is far above the limit of 64 KiB, so the WAV and AIFF
    // writes cannot fit.
    for (const char* name : { "big.wav", "big.aiff", "big.flac" })
    {
        SCOPED_TRACE (name);
        const auto output = outDir.getChildFile (name);
        // With bash -c the first word after the script becomes $0 and the rest $@, so the script
        // runs the command line that follows it. exec keeps the size limit and the ignored signal
        // and replaces the shell, so the exit code is the tool's own.
        const auto result =
            runRender ({ input.getFullPathName(), output.getFullPathName(), "--tail", "2" }, 0, limited);
        EXPECT_EQ (result.exitCode, 1);
        // The reason is taken from strerror rather than spelled out, because its wording differs
        // between systems.
        const auto expected =
            "writing '" + output.getFullPathName() + "' failed: " + juce::String (std::strerror (EFBIG));
        EXPECT_TRUE (result.err.contains (expected)) << result.err;
        // The part written before the limit was reached must be gone too, not left as a short
        // file.
        EXPECT_TRUE (outDir.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
    }
}

TEST_F (RenderToolTest, TimedChangesAndTheTempoAreCheckedBeforeAnythingIsWritten)
{
    const auto in = input.getFullPathName(); // one second
    const auto out = outDir.getChildFile ("r.wav").getFullPathName();

    struct Case
    {
        // In this table exit code 2 goes with an option that cannot be read or a tempo outside its
        // range. Exit code 1 goes with a change that reads well but names an unknown parameter,
        // has an invalid value or lies past the end.
        const char* name;
        juce::StringArray arguments;
        int exitCode;
        std::vector<const char*> mentions;
    };
    // The input is one second long, so --tail 1 gives an end at 2.000 s, and that end is
    // exclusive: a change at 2 is refused, while 1.999 renders further down. The row with two
    // changes has a valid first one, so checking only the first would miss the error. The tempo
    // "nan" matters because common number parsers accept it and it compares false with both
    // limits.
    const Case cases[] = {
        { "--at alone", { in, out, "--at" }, 2, { "--at needs SECONDS id=value" } },
        { "--at without a change", { in, out, "--at", "1" }, 2, { "--at needs SECONDS id=value" } },
        { "negative time", { in, out, "--at", "-0.5", "wetDryMix=0" }, 2, { "from 0 seconds", "'-0.5'" } },
        { "time that is not a number", { in, out, "--at", "soon", "wetDryMix=0" }, 2, { "time in seconds", "'soon'" } },
        { "change without a value",
          { in, out, "--at", "1", "wetDryMix" },
          2,
          { "--at 1 needs id=value", "'wetDryMix'" } },
        { "change without an ID", { in, out, "--at", "1", "=3" }, 2, { "needs id=value", "'=3'" } },
        { "unknown ID",
          { in, out, "--at", "0.5", "wet=0" },
          1,
          { "--at 0.5: ", "unknown parameter 'wet'", "wetDryMix" } },
        { "value out of range",
          { in, out, "--at", "0.5", "wetDryMix=150" },
          1,
          { "--at 0.5: ", "'wetDryMix' must be from 0 to 100 %", "150" } },
        { "unknown note",
          { in, out, "--at", "0.5", "preDelaySync=1/3" },
          1,
          { "--at 0.5: ", "'preDelaySync'", "1/16t", "1/4", "1/3" } },
        { "beyond the tail",
          { in, out, "--tail", "1", "--at", "2.1", "wetDryMix=0" },
          1,
          { "--at 2.1 is beyond the end", "2.000 s with its tail" } },
        { "at the very end",
          { in, out, "--tail", "1", "--at", "2", "wetDryMix=0" },
          1,
          { "--at 2 is beyond the end" } },
        { "a later change beyond the end",
          { in, out, "--tail", "0", "--at", "0.2", "wetDryMix=0", "--at", "30", "wetDryMix=100" },
          1,
          { "--at 30 is beyond the end", "1.000 s" } },
        { "--bpm alone", { in, out, "--bpm" }, 2, { "--bpm needs a tempo" } },
        { "tempo zero", { in, out, "--bpm", "0" }, 2, { "from 20 to 999 BPM", "'0'" } },
        { "tempo too fast", { in, out, "--bpm", "1000" }, 2, { "from 20 to 999 BPM", "'1000'" } },
        { "tempo not a number", { in, out, "--bpm", "nan" }, 2, { "from 20 to 999 BPM", "'nan'" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = runRender (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        const auto errorLines = lines (result.err);
        ASSERT_EQ (errorLines.size(), 1) << result.err;
        EXPECT_TRUE (errorLines[0].startsWith ("prismora-render: error: ")) << errorLines[0];
        for (const auto* mention : c.mentions)
            EXPECT_TRUE (errorLines[0].contains (mention)) << "no '" << mention << "' in: " << errorLines[0];
        // Holds for the late errors as well: a change beyond the end must be found before the
        // render starts, not when its time comes.
        EXPECT_TRUE (outDir.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
    }

    // What the refusals stop short of renders: the last block before the end, a note by name, the
    // tempo range's ends.
    renderOk ("last.wav", { "--tail", "1", "--at", "1.999", "wetDryMix=0", "--at", "0", "preDelaySync=1/16T" });
    // Both ends of the range are included: 20 and 999 must render, as the table refuses 0 and
    // 1000. At 20 BPM a quarter note lasts three seconds, so this also runs a very long synced
    // note.
    renderOk ("slow.wav", { "--tail", "0", "--bpm", "20", "--set", "preDelaySync=1/4" });
    renderOk ("fast.wav", { "--tail", "0", "--bpm", "999", "--set", "preDelaySync=1/64" });
}

TEST_F (RenderToolTest, ATimedChangeLandsAtTheStartOfTheBlockThatHoldsItsTime)
{
    const struct
    {
        int block;
        const char* at;
        // The time is turned into a sample and rounded down to a multiple of the block size. 0.5 s
        // is sample 22050: in blocks of 512 that is block 43, starting at 22016, and in blocks of
        // 100 it is 22000. 0.3 s is sample 13230, in the block from 12800. 0.7 s is sample 30870,
        // and in blocks of 64 its block starts at 30848.
        int blockStart; // of the block holding that time at 44.1 kHz
    } cases[] = { { 512, "0.5", 21504 + 512 }, { 100, "0.5", 22000 }, { 512, "0.3", 12800 }, { 64, "0.7", 30848 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.at) + " s in blocks of " + juce::String (c.block));
        const auto block = juce::String (c.block);
        // The reference render is fully wet and differs from the second only by the missing --at,
        // with the same block size, so the two must agree exactly until the change takes effect.
        const auto steady =
            readAudio (renderOk ("steady.wav", { "--tail", "0", "--block", block, "--set", "wetDryMix=100" }));
        const auto changed = readAudio (renderOk (
            "changed.wav", { "--tail", "0", "--block", block, "--set", "wetDryMix=100", "--at", c.at, "wetDryMix=0" }));
        ASSERT_EQ (steady.buffer.getNumSamples(), changed.buffer.getNumSamples());

        // The same up to the block, then a 10 ms ramp from it to the dry signal alone.
        int firstDifference = -1;
        // Exact comparison of both channels, ending at the first frame that differs. If the change
        // had no effect, firstDifference stays -1 and the next check fails.
        for (int k = 0; k < steady.buffer.getNumSamples() && firstDifference < 0; ++k)
            for (int ch = 0; ch < 2; ++ch)
                if (steady.buffer.getSample (ch, k) != changed.buffer.getSample (ch, k))
                    firstDifference = k;
        EXPECT_GE (firstDifference, c.blockStart);
        // Four samples of slack, as the first tiny steps of the ramp need not alter a stored
        // sample. A difference before the block start is never accepted.
        EXPECT_LE (firstDifference, c.blockStart + 4);

        // 11 ms is 485 samples at 44.1 kHz. The ramp itself takes 441, which leaves 44 to spare.
        const int rampEnd = c.blockStart + (int) (0.011 * kRate);
        float worst = 0.0f;
        const auto dry = readAudio (input);
        // The output is compared with the input file at the same index, so the dry path must add
        // neither delay nor gain. The limit of 0.000001 is about eight steps of a 24-bit file.
        for (int ch = 0; ch < 2; ++ch)
            for (int k = rampEnd; k < changed.buffer.getNumSamples(); ++k)
                worst = std::max (worst, std::abs (changed.buffer.getSample (ch, k) - dry.buffer.getSample (ch, k)));
        EXPECT_LT (worst, 1.0e-6f) << "dry alone once the ramp is over";
    }
}

TEST_F (RenderToolTest, TheTempoGivenIsTheOneASyncedPreDelayFollows)
{
    // An impulse into the wet signal alone, unmodulated: the pre-delay only shifts the response.
    juce::AudioBuffer<float> impulse (2, (int) (0.1 * kRate));
    // A new AudioBuffer does not clear its memory, so without this the silence around the impulse
    // would be undefined.
    impulse.clear();
    impulse.setSample (0, 0, 0.5f);
    impulse.setSample (1, 0, 0.5f);
    const auto click = dir.getChildFile ("impulse.wav");
    writeWav (click, impulse);

    // Renders the impulse and returns the first frame where either channel exceeds 0.00001, which
    // is -100 dB. The file lasts 0.1 s and the tail 1.5 s, enough to hold the longest pre-delay
    // tested, one second, and the start of the response after it.
    const auto onsetWith = [&] (const juce::String& name, const juce::StringArray& extra)
    {
        juce::StringArray arguments { "--tail", "1.5", "--set", "wetDryMix=100", "--set", "modDepth=0" };
        arguments.addArray (extra);
        const auto audio = readAudio (renderOk (name, arguments, click));
        for (int k = 0; k < audio.buffer.getNumSamples(); ++k)
            if (std::abs (audio.buffer.getSample (0, k)) > 1.0e-5f ||
                std::abs (audio.buffer.getSample (1, k)) > 1.0e-5f)
                return k;
        ADD_FAILURE() << "silent";
        // The lambda must return a number, so silence is recorded as a failure and reported as -1,
        // which is no valid frame.
        return -1;
    };

    // The reverb's own first arrival, with no pre-delay. Subtracting it below leaves the pre-delay
    // alone. The synced cases do not set preDelay, so it stays at its default of 20 ms, and they
    // pass only if the note replaces that time rather than adding to it.
    const int unsynced = onsetWith ("unsynced.wav", { "--set", "preDelay=0" });
    const struct
    {
        const char* name;
        juce::StringArray arguments;
        // A quarter note lasts 60000 / BPM milliseconds, a sixteenth a quarter of that and an
        // eighth triplet a third, which gives the 15000 and 20000 in the table. Without --bpm the
        // expected time is that of 120 BPM.
        double expectedMs;
    } cases[] = {
        { "a quarter at 60", { "--bpm", "60", "--set", "preDelaySync=1/4" }, 1000.0 },
        { "a quarter at 120", { "--bpm", "120", "--set", "preDelaySync=1/4" }, 500.0 },
        { "a quarter without a tempo", { "--set", "preDelaySync=1/4" }, 500.0 },
        { "a sixteenth at 174", { "--bpm", "174", "--set", "preDelaySync=1/16" }, 15000.0 / 174.0 },
        { "an eighth triplet at 90.5", { "--bpm", "90.5", "--set", "preDelaySync=1/8T" }, 20000.0 / 90.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One sample either way allows for rounding to whole samples: a sixteenth at 174 BPM is
        // 86.2 ms, or 3801.7 samples.
        EXPECT_NEAR (onsetWith ("synced.wav", c.arguments) - unsynced, c.expectedMs * 0.001 * kRate, 1.0);
    }
}

TEST_F (RenderToolTest, TheDefaultTailCountsASyncedPreDelayAtTheTempoGiven)
{
    // Gets the rendered length from the summary line that starts with "length: ". No --tail is
    // given, so the length includes the tail the tool chooses. preDelay is set to 0 to keep the
    // unsynced time out of the baseline.
    const auto lengthOf = [this] (const juce::StringArray& extra)
    {
        juce::StringArray arguments { input.getFullPathName(), outDir.getChildFile ("t.wav").getFullPathName(),
                                      "--print-summary", "--set", "preDelay=0" };
        arguments.addArray (extra);
        const auto result = runRender (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        for (const auto& line : lines (result.out))
            if (line.startsWith ("length: "))
                return line.fromFirstOccurrenceOf ("length: ", false, false).getDoubleValue();
        ADD_FAILURE() << result.out;
        return 0.0;
    };

    const double unsynced = lengthOf ({});
    const struct
    {
        juce::StringArray arguments;
        // An eighth at 150 BPM is 60 / 150 / 2 = 0.2 s. A quarter at 20 BPM would be 3 s, yet the
        // table expects 1.0 s: the synced pre-delay stops at one second, and the tail must count
        // the limited time, not the nominal one.
        double longerBy; // seconds: the synced pre-delay
    } cases[] = {
        { { "--set", "preDelaySync=1/4" }, 0.5 },
        { { "--set", "preDelaySync=1/4", "--bpm", "60" }, 1.0 },
        { { "--set", "preDelaySync=1/4", "--bpm", "20" }, 1.0 },
        { { "--set", "preDelaySync=1/8", "--bpm", "150" }, 0.2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        // Leaves room for two lengths that are each rounded to a millisecond, whose difference can
        // be off by one.
        EXPECT_NEAR (lengthOf (c.arguments) - unsynced, c.longerBy, 0.0015);
    }
}
