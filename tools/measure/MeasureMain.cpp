/*
 * Measures either impulse responses from files or the processor under a series of settings, and
 * prints the results as Markdown on standard output. main parses the options and takes one of two
 * paths: recorded files go through readResponse, while settings each get a ProcessorRig. Both
 * paths collect one SoundMeasures row per item and print after the last one, so an error on the
 * way leaves no table. The plot comes from the first row in either path. Exit code 2 stands for
 * bad arguments or settings, 1 for file trouble.
 */
#include "DecayPlot.h"
#include "MeasureOptions.h"
#include "MeasureTable.h"
#include "ProcessorRig.h"
#include "SoundMeasures.h"

#include "measure/DecayAnalysis.h"
#include "plugin/VersionChecker.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <memory>

namespace
{
// One table row to be measured: the text shown for it and the parameter values that set it apart.
struct Setting
{
    juce::String label;
    ProcessorRig::Settings values;
};

// The default table: the defaults, then one knob at a time across its range.
std::vector<Setting> defaultTable()
{
    // Each row overrides at most one parameter, so a difference from the first row can be traced
    // to that knob. With 2 + 2 + 5 + 3 entries the table has 12 rows.
    std::vector<Setting> table { { "defaults", {} }, { "modDepth 0", { { "modDepth", 0.0f } } } };
    for (float diffusion : { 0.0f, 100.0f })
        table.push_back ({ "diffusion " + juce::String (diffusion, 0), { { "diffusion", diffusion } } });
    for (float decay : { 0.2f, 1.0f, 8.0f, 20.0f, 60.0f })
        table.push_back ({ "decayTime " + juce::String (decay), { { "decayTime", decay } } });
    for (float damping : { 0.0f, 50.0f, 100.0f })
        table.push_back ({ "hfDamping " + juce::String (damping, 0), { { "hfDamping", damping } } });
    return table;
}

// Returns an empty string or the reason. response and rate are assigned only after the whole file
// has been read, so a failure leaves both as they were.
juce::String readResponse (const juce::File& file, measure::Channels& response, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (!file.existsAsFile())
        return "impulse response '" + file.getFullPathName() + "' does not exist";
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels == 0 || reader->lengthInSamples <= 0)
        return "cannot read '" + file.getFullPathName() + "' as WAV, AIFF or FLAC audio";
    // Checked before the length is cast to int and the buffer allocated. At 48 kHz the limit is
    // 28.8 million samples per channel.
    if (reader->lengthInSamples > (juce::int64) (600.0 * reader->sampleRate))
        return "'" + file.getFullPathName() + "' is longer than 600 s";
    // Channels beyond the second are left out.
    const int channels = (int) juce::jmin (2u, reader->numChannels);
    juce::AudioBuffer<float> buffer (channels, (int) reader->lengthInSamples);
    if (!reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, channels > 1))
        return "reading '" + file.getFullPathName() + "' failed";
    rate = reader->sampleRate;
    response.clear();
    // Copies the samples into vectors of their own, because buffer ends with this function.
    for (int ch = 0; ch < channels; ++ch)
        response.emplace_back (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + buffer.getNumSamples());
    return {};
}

// Returns an empty string or the reason. The response needs at least one channel, and all channels
// the same length, since the frame count is taken from the first.
juce::String writeResponse (const measure::Channels& response, double rate, const juce::File& file)
{
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (!stream->openedOk())
            return "cannot write '" + file.getFullPathName() + "': " + stream->getStatus().getErrorMessage();
        juce::WavAudioFormat wav;
        // The stream stays in its unique_ptr until a writer exists: createWriterFor takes
        // ownership only when it succeeds. Releasing it earlier would leak it on failure, and not
        // releasing it would delete it twice.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) response.size(), 32, {}, 0));
        if (writer == nullptr)
            return "cannot write a WAV file at " + juce::String (rate) + " Hz";
        stream.release(); // the writer owns it now
        std::vector<const float*> channels;
        for (const auto& channel : response)
            channels.push_back (channel.data());
        if (!writer->writeFromFloatArrays (channels.data(), (int) channels.size(), (int) response.front().size()))
            return "writing '" + file.getFullPathName() + "' failed";
    }
    // The scope above has closed by now, so the writer has finished the header and the file is no
    // longer open when it replaces the target.
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot replace '" + file.getFullPathName() + "'";
    return {};
}

// Hands the code back so that callers can report and leave in one return statement.
int fail (const juce::String& message, int code)
{
    std::fprintf (stderr, "prismora-measure: error: %s\n", message.toRawUTF8());
    return code;
}
} // namespace

int main (int argc, char* argv[])
{
    VersionChecker::disableChecks();
    // Declared before the rigs, so JUCE is still initialised when they are destroyed.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    MeasureOptions options;
    if (auto error = MeasureOptions::parse (arguments, options); error.isNotEmpty())
        return fail (error, 2);
    // Reached only if the whole command line parsed, so a wrong option next to --help is reported
    // as an error.
    if (options.showHelp)
    {
        std::fputs (MeasureOptions::usage().toRawUTF8(), stdout);
        return 0;
    }

    // Given files take precedence: the processor is not run here, and the settings and the jump
    // play no part.
    if (!options.impulseResponses.isEmpty())
    {
        std::vector<SoundMeasures> rows;
        for (const auto& file : options.impulseResponses)
        {
            measure::Channels response;
            double rate = 0.0;
            if (auto error = readResponse (file, response, rate); error.isNotEmpty())
                return fail (error, 1);
            auto m = SoundMeasures::ofImpulseResponse (response, rate);
            m.label = file.getFileNameWithoutExtension() + " (" + juce::String (rate / 1000.0, 1) + " kHz)";
            // rows is still empty only for the first file. The reference of 0.0 leaves out the
            // dashed line, because a recording comes with no knob value.
            if (rows.empty() && options.plot != juce::File())
                if (auto error = DecayPlot::write (
                        DecayPlot::draw (measure::DecayAnalysis::octaveBandCurvesDb (response, rate), rate,
                                         "Energy decay per octave band: " + file.getFileNameWithoutExtension(), 0.0),
                        options.plot);
                    error.isNotEmpty())
                    return fail (error, 1);
            rows.push_back (std::move (m));
        }
        std::fputs (MeasureTable::format (rows, "### Impulse responses", false).toRawUTF8(), stdout);
        return 0;
    }

    // Values applied to every row, with a matching phrase for each in the table's heading.
    ProcessorRig::Settings common;
    juce::StringArray conditions;
    if (options.fullyWet)
    {
        common.emplace_back ("wetDryMix", 100.0f);
        conditions.add ("100 % wet");
    }
    if (options.noPreDelay)
    {
        common.emplace_back ("preDelay", 0.0f);
        conditions.add ("pre-delay 0");
    }
    if (options.noEarlyReflections)
    {
        common.emplace_back ("earlyReflMix", 0.0f);
        conditions.add ("early reflections off");
    }

    std::vector<Setting> table;
    if (options.oneSetting)
    {
        juce::StringArray parts;
        for (const auto& [id, value] : options.settings)
            parts.add (id + " " + juce::String (value));
        table.push_back ({ parts.joinIntoString (", "), options.settings });
    }
    else
        table = defaultTable();

    // The last field is one second in samples, 48000 at a rate of 48 kHz.
    const ProcessorRig::Jump jump { options.jumpParameter, options.jumpTo, (size_t) std::lround (options.sampleRate) };
    std::vector<SoundMeasures> rows;
    for (const auto& setting : table)
    {
        // The setting's own pairs follow the common ones, so a parameter named in both appears
        // twice, with the setting's value last.
        auto values = common;
        values.insert (values.end(), setting.values.begin(), setting.values.end());
        const ProcessorRig rig (options.sampleRate, options.blockSize, values);
        // This check and the one for the jump come before the row is measured, so a wrong
        // parameter in the first row ends the run before any measuring.
        if (auto error = rig.check(); error.isNotEmpty())
            return fail (error, 2);
        if (auto error =
                rig.with (options.jumpParameter, options.jumpFrom).with (options.jumpParameter, options.jumpTo).check();
            error.isNotEmpty())
            return fail ("--jump: " + error, 2);

        auto m = SoundMeasures::ofProcessor (rig, jump, options.jumpFrom);
        m.label = setting.label;
        rows.push_back (std::move (m));

        // True only right after the first row was added. The response is rendered once here and
        // shared by the plot and the saved file.
        if (rows.size() == 1 && (options.plot != juce::File() || options.savedResponse != juce::File()))
        {
            const auto response = SoundMeasures::impulseResponse (rig);
            if (options.plot != juce::File())
            {
                // The rig's own decayTime sets the slope of the dashed line, so the measured bands
                // can be compared with the knob.
                const auto image = DecayPlot::draw (
                    measure::DecayAnalysis::octaveBandCurvesDb (response, options.sampleRate), options.sampleRate,
                    "Energy decay per octave band: Prismora, " + setting.label, rig.valueOf ("decayTime"));
                if (auto error = DecayPlot::write (image, options.plot); error.isNotEmpty())
                    return fail (error, 1);
            }
            if (options.savedResponse != juce::File())
                if (auto error = writeResponse (response, options.sampleRate, options.savedResponse);
                    error.isNotEmpty())
                    return fail (error, 1);
        }
    }

    auto heading = "### Prismora at " + juce::String (options.sampleRate, 0) + " Hz, " +
                   juce::String (options.blockSize) + "-sample blocks";
    // With --wet and --no-predelay this adds ", 100 % wet, pre-delay 0".
    if (!conditions.isEmpty())
        heading << ", " << conditions.joinIntoString (", ");
    heading << "; click: " << options.jumpParameter << " " << juce::String (options.jumpFrom) << " to "
            << juce::String (options.jumpTo);
    std::fputs (MeasureTable::format (rows, heading, true).toRawUTF8(), stdout);
    return 0;
}
