// What prismora-render hands out besides the audio: the early-reflection pattern as heard, the analysis as
// JSON and a plot, each checked against the processor itself or against the audio it pictures.

#include "RenderToolSupport.h"

#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"

#include <cstring>
#include <memory>
#include <set>

using namespace rendertest;

namespace
{
// What a test needs from a processor run inside the test itself. It holds its own copies, so it
// stays valid after the processor is gone. Without a picture, result is whatever record the
// processor starts with.
struct InProcess
{
    ImageAnalysisResult result;
    std::vector<float> heardLeft, heardRight;
    double heardRate = 0.0;
};

// A processor driven the way the tool drives it: settings, then the picture and its analysis, then
// prepared at the host's rate.
InProcess runInProcess (const juce::File& picture, const std::vector<std::pair<const char*, float>>& settings,
                        double rate)
{
    auto processor = std::make_unique<PrismoraProcessor>();
    for (const auto& [id, value] : settings)
    {
        // An unknown ID gives a null pointer. It is reported and skipped, so the run goes on and
        // the remaining settings still apply.
        auto* parameter = processor->getValueTreeState().getParameter (id);
        EXPECT_NE (parameter, nullptr) << id;
        if (parameter != nullptr)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // A default-constructed File stands for no picture at all, as in the last case of the analysis
    // test.
    if (picture != juce::File())
    {
        processor->loadImage (picture);
        auto& p = *processor;
        // All three conditions are needed: a valid analysis is installed, the analyser's thread
        // has ended and no further result waits to be installed. Stopping at the first could read
        // a result that is about to be replaced. The message pump has to run meanwhile, as nothing
        // else in the test does it.
        EXPECT_TRUE (MessagePump::runUntil (
            [&p] { return p.getAnalysis().valid && !p.getAnalyser().isThreadRunning() && !p.isResultPending(); },
            30000));
    }

    // A direct call to prepareToPlay does not store the rate in the base class. This call does, so
    // it comes first and getSampleRate() agrees with the rate being prepared.
    processor->setRateAndBufferSizeDetails (rate, 512);
    processor->prepareToPlay (rate, 512);

    InProcess state;
    state.result = processor->copyAnalysis();
    // Read only after prepareToPlay, because the pattern wanted is the one at the host's rate.
    // heard is a local object, so its vectors can be moved out instead of copied.
    auto heard = processor->getEarlyReflections().getHeardPattern();
    state.heardLeft = std::move (heard.left);
    state.heardRight = std::move (heard.right);
    state.heardRate = heard.sampleRate;
    return state;
}

struct WavContents
{
    // secondChannel stays empty for a mono file.
    std::vector<float> samples, secondChannel; // the first channel and, for stereo, the second
    double rate = 0.0;
    unsigned int channels = 0;
    unsigned int bits = 0;
    bool floatingPoint = false;
};

WavContents readWav (const juce::File& file)
{
    WavContents contents;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        // The record returned here has no channels and no samples, so the checks of the caller
        // fail as well instead of reading a missing reader.
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return contents;
    }
    contents.rate = reader->sampleRate;
    contents.channels = reader->numChannels;
    contents.bits = reader->bitsPerSample;
    contents.floatingPoint = reader->usesFloatingPointData;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Samples of a floating-point file arrive as stored. Those of an integer file are scaled to
    // floats, which is why floatingPoint is recorded as well and checked before a bitwise
    // comparison is worth anything.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    contents.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    if (buffer.getNumChannels() > 1)
        contents.secondChannel.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + buffer.getNumSamples());
    return contents;
}

// Bit for bit: a float that went through 24 bits or a resampler would differ somewhere.
void expectSameSamples (const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    // memcmp is stricter than ==: it tells 0.0 from -0.0, and it treats two NaNs with the same
    // bits as equal. The loop ends at the first difference, since a wrong rate or gain would
    // otherwise report nearly every sample.
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::memcmp (&actual[i], &expected[i], sizeof (float)) != 0)
        {
            ADD_FAILURE() << "sample " << i << ": " << actual[i] << " instead of " << expected[i];
            return;
        }
}

void expectSameFloat (const juce::var& value, float expected, const juce::String& field)
{
    // JSON does not separate whole numbers from fractions, so a value printed without a decimal
    // point may be parsed as an integer. All numeric types are accepted, while text and booleans
    // are not.
    ASSERT_TRUE (value.isDouble() || value.isInt() || value.isInt64()) << field << " is not a number";
    // The number is read as a double and rounded to float before an exact comparison. Nine
    // significant digits always bring a float back unchanged, so a printer that writes too few
    // fails here.
    EXPECT_EQ ((float) (double) value, expected) << field;
}

template <size_t Size>
void expectSameArray (const juce::var& value, const std::array<float, Size>& expected, const juce::String& field)
{
    const auto* items = value.getArray();
    ASSERT_NE (items, nullptr) << field << " is not an array";
    // Size comes from the expected array, so a printed list that is too short or too long stops
    // here, before any element is indexed. A failed ASSERT leaves only this helper, and the caller
    // goes on to the next field.
    ASSERT_EQ ((size_t) items->size(), Size) << field;
    for (size_t i = 0; i < Size; ++i)
        expectSameFloat ((*items)[(int) i], expected[i], field + "[" + juce::String ((int) i) + "]");
}

void expectBool (const juce::var& value, bool expected, const juce::String& field)
{
    // The type is checked first because juce::var converts a number such as 1 to true, which would
    // let it pass as a boolean.
    ASSERT_TRUE (value.isBool()) << field << " is not true or false";
    EXPECT_EQ ((bool) value, expected) << field;
}

// The printed object holds the record's fields under their own names, nothing more, each value
// reading back to exactly the installed one.
void expectJsonMatches (const juce::String& text, const ImageAnalysisResult& expected)
{
    juce::var parsed;
    const auto parseResult = juce::JSON::parse (text, parsed);
    ASSERT_TRUE (parseResult.wasOk()) << parseResult.getErrorMessage() << "\n" << text;
    auto* object = parsed.getDynamicObject();
    ASSERT_NE (object, nullptr) << text;

    // Collected into a set, so the order of the fields does not matter, while a missing or an
    // extra one fails. A field added to the printed object has to be added to the list here and
    // given its own comparison below.
    std::set<juce::String> keys;
    for (const auto& property : object->getProperties())
        keys.insert (property.name.toString());
    const std::set<juce::String> expectedKeys {
        "brightness",       "diffusion",      "hfDamping",         "lfDamping",       "modDepth",  "modRate",
        "earlyReflections", "stereoWidth",    "shimmerAmount",     "roomSize",        "lineGains", "featureVector",
        "delayTimesMs",     "feedbackMatrix", "hasFeedbackMatrix", "impulseResponse", "mode",      "valid"
    };
    EXPECT_EQ (keys, expectedKeys);

    expectSameFloat (parsed["brightness"], expected.brightness, "brightness");
    expectSameFloat (parsed["diffusion"], expected.diffusion, "diffusion");
    expectSameFloat (parsed["hfDamping"], expected.hfDamping, "hfDamping");
    expectSameFloat (parsed["lfDamping"], expected.lfDamping, "lfDamping");
    expectSameFloat (parsed["modDepth"], expected.modDepth, "modDepth");
    expectSameFloat (parsed["modRate"], expected.modRate, "modRate");
    expectSameFloat (parsed["earlyReflections"], expected.earlyReflections, "earlyReflections");
    expectSameFloat (parsed["stereoWidth"], expected.stereoWidth, "stereoWidth");
    expectSameFloat (parsed["shimmerAmount"], expected.shimmerAmount, "shimmerAmount");
    expectSameFloat (parsed["roomSize"], expected.roomSize, "roomSize");
    expectSameArray (parsed["lineGains"], expected.lineGains, "lineGains");
    expectSameArray (parsed["featureVector"], expected.featureVector, "featureVector");
    expectSameArray (parsed["delayTimesMs"], expected.delayTimesMs, "delayTimesMs");
    expectSameArray (parsed["feedbackMatrix"], expected.feedbackMatrix, "feedbackMatrix");
    expectBool (parsed["hasFeedbackMatrix"], expected.hasFeedbackMatrix, "hasFeedbackMatrix");

    const auto response = parsed["impulseResponse"];
    ASSERT_NE (response.getDynamicObject(), nullptr) << "impulseResponse is not an object";
    // The samples themselves are not printed. The object stands for them with their count and
    // their rate, so a third property is an error.
    EXPECT_EQ (response.getDynamicObject()->getProperties().size(), 2)
        << "impulseResponse carries length and rate only";
    ASSERT_TRUE (response["length"].isInt() || response["length"].isInt64());
    EXPECT_EQ ((juce::int64) response["length"], (juce::int64) expected.impulseResponse.size());
    // Compared as a double without narrowing, unlike the float fields above.
    EXPECT_EQ ((double) response["sampleRate"], expected.impulseResponseSampleRate);

    // The mode must be a true integer. A fraction such as 1.5 would otherwise be cut to 1 by the
    // conversion below and could pass.
    ASSERT_TRUE (parsed["mode"].isInt());
    EXPECT_EQ ((int) parsed["mode"], expected.mode);
    expectBool (parsed["valid"], expected.valid, "valid");
}

// Pixels in rows [top, bottom) that differ between two pictures of the same size.
int differingPixels (const juce::Image& a, const juce::Image& b, int top, int bottom)
{
    // The width comes from a and the rows from the caller, so both pictures must be equally large
    // and reach down to bottom. A pixel counts once, however small the difference in its colour or
    // alpha.
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;
    return count;
}

class RenderExportTest : public RenderToolTest
{
protected:
    // Runs the tool, expecting success, with output, response and plot kept in a directory of their own.
    ToolResult runOk (const juce::StringArray& arguments)
    {
        // The result is returned even after a failure, so a test goes on and also shows what the
        // run printed.
        auto result = runRender (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        return result;
    }
};
} // namespace

TEST_F (RenderExportTest, ExportedPatternIsWhatTheProcessorPlaysAtTheHostRate)
{
    struct Case
    {
        const char* name;
        double rate;
        const char* mode;
        // The mode is held twice, as the name the tool takes and as the index the processor's
        // parameter takes. The two must name the same choice, or the reference describes another
        // analysis.
        float modeIndex;
        float decayTime;
    };
    const Case cases[] = {
        { "44.1 kHz, chromatic, default decay", 44100.0, "chromatic", 0.0f, 2.5f },
        { "48 kHz, textural, short decay", 48000.0, "textural", 3.0f, 1.2f },
        { "96 kHz, structural, long decay", 96000.0, "structural", 1.0f, 8.0f },
        { "22.05 kHz, spectral: the response's own rate", 22050.0, "spectral", 2.0f, 0.4f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = dir.getChildFile ("rate.wav");
        // The tool is given no rate option, so the input file's rate is what sets the host rate of
        // its render. The input can be short, as the pattern comes from the picture and not from
        // the sound.
        writeWav (source, makeSignal (2, 2000), c.rate);
        const auto exported = outDir.getChildFile ("response.wav");
        runOk ({ source.getFullPathName(), outDir.getChildFile ("out.wav").getFullPathName(), "--image",
                 picture.getFullPathName(), "--mode", c.mode, "--set", "decayTime=" + juce::String (c.decayTime),
                 "--tail", "0", "--export-ir", exported.getFullPathName() });

        const auto reference =
            runInProcess (picture, { { "decayTime", c.decayTime }, { "analysisMode", c.modeIndex } }, c.rate);
        // Two empty patterns would compare as equal, so an empty reference has to stop the case
        // here.
        ASSERT_FALSE (reference.heardLeft.empty());
        ASSERT_EQ (reference.heardRate, c.rate);

        const auto wav = readWav (exported);
        EXPECT_EQ (wav.channels, 2u);
        EXPECT_EQ (wav.bits, 32u);
        EXPECT_TRUE (wav.floatingPoint);
        EXPECT_EQ (wav.rate, c.rate);
        expectSameSamples (wav.samples, reference.heardLeft);
        expectSameSamples (wav.secondChannel, reference.heardRight);
    }
}

TEST_F (RenderExportTest, StateWhosePictureIsGoneStillExportsItsResponse)
{
    const auto movedPicture = dir.getChildFile ("moved.png");
    ASSERT_TRUE (picture.copyFileTo (movedPicture));
    const auto stateFile = dir.getChildFile ("session.state");
    const auto first = outDir.getChildFile ("first.wav");
    // The first run gets the picture, the decay time and the mode's default, exports the response
    // and saves the state. The second run is given neither the picture nor the decay time, so both
    // must come back from that state.
    runOk ({ input.getFullPathName(), outDir.getChildFile ("a.wav").getFullPathName(), "--image",
             movedPicture.getFullPathName(), "--set", "decayTime=3", "--tail", "0", "--save-state",
             stateFile.getFullPathName(), "--export-ir", first.getFullPathName() });
    // Deleted between the two runs, so the second cannot analyse the picture again from its old
    // path.
    ASSERT_TRUE (movedPicture.deleteFile());

    const auto second = outDir.getChildFile ("second.wav");
    runOk ({ input.getFullPathName(), outDir.getChildFile ("b.wav").getFullPathName(), "--state",
             stateFile.getFullPathName(), "--tail", "0", "--export-ir", second.getFullPathName() });
    // Existence is asserted first, so that a missing export is not reported as a difference in
    // content.
    ASSERT_TRUE (first.existsAsFile() && second.existsAsFile());
    EXPECT_TRUE (first.hasIdenticalContentTo (second));
}

TEST_F (RenderExportTest, PrintedAnalysisIsTheInstalledResultFieldByField)
{
    struct Case
    {
        const char* name;
        const char* mode; // nullptr: no picture at all
        float modeIndex;
    };
    const Case cases[] = {
        { "chromatic", "chromatic", 0.0f },
        { "structural", "structural", 1.0f },
        { "spectral", "spectral", 2.0f },
        { "textural", "textural", 3.0f },
        { "no picture: the default record", nullptr, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray arguments { input.getFullPathName(), outDir.getChildFile ("out.wav").getFullPathName(),
                                      "--tail", "0", "--print-analysis" };
        if (c.mode != nullptr)
            arguments.addArray ({ "--image", picture.getFullPathName(), "--mode", c.mode });
        const auto result = runOk (arguments);

        const auto printed = lines (result.out);
        // The JSON has to fit on one line, with nothing else on the standard output, since only
        // that line is parsed.
        ASSERT_EQ (printed.size(), 1) << result.out;
        const auto reference =
            runInProcess (c.mode != nullptr ? picture : juce::File(), { { "analysisMode", c.modeIndex } }, kRate);
        // Checks the reference itself: with a picture its analysis must have been installed, and
        // without one the record must be marked as not valid. Otherwise two default records could
        // match and prove nothing.
        EXPECT_EQ (reference.result.valid, c.mode != nullptr);
        expectJsonMatches (printed[0], reference.result);
    }
}

TEST_F (RenderExportTest, AnalysisComesLastAfterTheSummary)
{
    const auto result = runOk ({ input.getFullPathName(), outDir.getChildFile ("out.wav").getFullPathName(), "--image",
                                 picture.getFullPathName(), "--tail", "0", "--print-analysis", "--print-summary" });
    const auto printed = lines (result.out);
    ASSERT_GE (printed.size(), 2) << result.out;
    EXPECT_TRUE (printed[0].startsWith ("output: ")) << result.out;
    // The bound i + 1 leaves out the last line, which is where the JSON belongs.
    for (int i = 0; i + 1 < printed.size(); ++i)
        EXPECT_FALSE (printed[i].startsWith ("{")) << "JSON before the end: " << printed[i];

    // No settings are passed because the command line above sets no parameter either, so both
    // sides analyse in the default mode.
    const auto reference = runInProcess (picture, {}, kRate);
    expectJsonMatches (printed[printed.size() - 1], reference.result);
}

TEST_F (RenderExportTest, PlotIsAPictureOfTheOutputAndTheSameEachTime)
{
    juce::Image plots[2];
    for (int i = 0; i < 2; ++i)
    {
        // Each run writes the same file names into its own directory. The name appears in the
        // plot, so different names would change the bytes.
        const auto subdirectory = outDir.getChildFile ("run" + juce::String (i));
        ASSERT_TRUE (subdirectory.createDirectory());
        runOk ({ input.getFullPathName(), subdirectory.getChildFile ("out.wav").getFullPathName(), "--plot",
                 subdirectory.getChildFile ("plot.png").getFullPathName() });
        plots[i] = juce::ImageFileFormat::loadFrom (subdirectory.getChildFile ("plot.png"));
        ASSERT_TRUE (plots[i].isValid());
    }
    EXPECT_TRUE (outDir.getChildFile ("run0/plot.png").hasIdenticalContentTo (outDir.getChildFile ("run1/plot.png")))
        << "the same render drew different bytes";

    const auto& plot = plots[0];
    EXPECT_EQ (plot.getWidth(), 1200);
    EXPECT_EQ (plot.getHeight(), 700);
    std::set<juce::uint32> colours;
    // Every third pixel in both directions is enough for a count of colours: 400 by 234 samples
    // instead of 840000 pixels.
    for (int y = 0; y < plot.getHeight(); y += 3)
        for (int x = 0; x < plot.getWidth(); x += 3)
            colours.insert (plot.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 50u) << "a plot of tone bursts is nearly one colour";
}

TEST_F (RenderExportTest, EarlyPlotIsThePatternOfItsPictureAndTheSameEachTime)
{
    // The plot is headed by its file's name: the same name in a directory of each run's own.
    const auto plotFor = [&] (const juce::File& image, const juce::String& run)
    {
        const auto subdirectory = outDir.getChildFile (run);
        // EXPECT, because an ASSERT cannot be used in a lambda that returns a value.
        EXPECT_TRUE (subdirectory.createDirectory());
        const auto file = subdirectory.getChildFile ("early.png");
        runOk ({ input.getFullPathName(), subdirectory.getChildFile ("out.wav").getFullPathName(), "--image",
                 image.getFullPathName(), "--tail", "0", "--plot-early", file.getFullPathName() });
        return file;
    };
    const auto first = plotFor (picture, "first");
    const auto again = plotFor (picture, "again");
    const auto calm = plotFor (calmPicture, "calm");
    EXPECT_TRUE (first.hasIdenticalContentTo (again)) << "the same pattern drew different bytes";
    // Both plots carry the same file name in their heading, so the difference has to come from the
    // pattern drawn.
    EXPECT_FALSE (first.hasIdenticalContentTo (calm)) << "two pictures drew the same pattern";
    const auto plot = juce::ImageFileFormat::loadFrom (first);
    ASSERT_TRUE (plot.isValid());
    EXPECT_EQ (plot.getWidth(), 900);
    EXPECT_EQ (plot.getHeight(), 420);

    // Without a picture there is no pattern: an error, and no file left behind.
    const auto none = outDir.getChildFile ("none.png");
    // The same command without --image. The render alone would succeed, so the failure comes from
    // the plot that was asked for.
    const auto result = runRender ({ input.getFullPathName(), outDir.getChildFile ("none.wav").getFullPathName(),
                                     "--tail", "0", "--plot-early", none.getFullPathName() });
    EXPECT_NE (result.exitCode, 0);
    EXPECT_TRUE (result.err.contains ("no early-reflection pattern")) << result.err;
    EXPECT_FALSE (none.exists());
}

// Needs the real engine: a dry render has no tail for the plot to show.
TEST_F (RenderExportTest, EndToEndPlotOfAWetRenderDiffersFromTheDryOne)
{
    juce::Image plots[2];
    // The mix is the only setting that differs between the two runs. Both have a tail of one
    // second, which is silent in the dry render and filled with reverb in the wet one.
    const char* mixes[] = { "wetDryMix=0", "wetDryMix=100" };
    for (int i = 0; i < 2; ++i)
    {
        // The same output name in both, as the name heads the picture.
        const auto subdirectory = outDir.getChildFile (i == 0 ? "dry" : "wet");
        ASSERT_TRUE (subdirectory.createDirectory());
        runOk ({ input.getFullPathName(), subdirectory.getChildFile ("out.wav").getFullPathName(), "--set", mixes[i],
                 "--tail", "1", "--plot", subdirectory.getChildFile ("plot.png").getFullPathName() });
        plots[i] = juce::ImageFileFormat::loadFrom (subdirectory.getChildFile ("plot.png"));
        ASSERT_TRUE (plots[i].isValid());
    }

    // Below the header: the level panel, then the spectrogram.
    EXPECT_GT (differingPixels (plots[0], plots[1], 60, 300), 1000) << "the level panels are alike";
    // The rows run from the first number up to, but not including, the second: 60 to 299 above and
    // 360 to 659 here. More than 1000 pixels must differ, out of 360000 in this panel at a width
    // of 1200, so a few changed pixels do not count as a different plot.
    EXPECT_GT (differingPixels (plots[0], plots[1], 360, 660), 1000) << "the spectrograms are alike";
}
