/*
 * Carries out one offline render: it checks the input and the targets, sets up a processor from a
 * saved state, a preset and parameter values, waits for the picture's analysis, then streams the
 * audio through the processor block by block into a stereo file. Each step returns an empty string
 * or the reason it failed, and the first failure ends the run. Results go to temporary files that
 * the last step moves onto their targets, so a failure before that step leaves the targets
 * untouched. The processor outlives the run, because the descriptions of the result read from it.
 */
#include "RenderSession.h"

#include "AnalysisJson.h"
#include "AudioFileLength.h"
#include "RegularFile.h"
#include "RenderPlayHead.h"
#include "RenderPlot.h"
#include "analysis/AnalysisMode.h"

#include "plugin/FactoryPresets.h"
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Files being written, so that an interrupted render removes them instead of leaving them half done.
enum PendingSlot : size_t
{
    // Each slot belongs to one temporary file of the session. numPendingSlots must stay last, as
    // it sizes the table below.
    outputSlot,
    stateSlot,
    impulseResponseSlot,
    plotSlot,
    numPendingSlots
};
// Fixed character arrays, because a signal handler must not allocate or work on a juce::String. An
// empty first character marks a free slot.
std::array<std::array<char, 4096>, numPendingSlots> pendingFiles {};

// Keeps to calls that POSIX allows in a signal handler. Restoring the default action and raising
// the signal again lets the process end as killed by that signal, which is what a calling shell
// expects to see.
void removePendingFilesAndExit (int signalNumber)
{
    for (auto& path : pendingFiles)
        if (path[0] != '\0')
            ::unlink (path.data());
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

// Marks a temporary file for removal on SIGINT/SIGTERM until it is cleared.
void registerPendingFile (size_t slot, const juce::File& file)
{
    auto& path = pendingFiles[slot];
    const auto name = file.getFullPathName();
    // The byte count leaves out the terminator, so a path of 4095 bytes still fits. A longer one
    // is not entered, and its file is then left to the session's destructor.
    if (name.getNumBytesAsUTF8() < path.size())
        std::strcpy (path.data(), name.toRawUTF8());
    ::signal (SIGINT, removePendingFilesAndExit);
    ::signal (SIGTERM, removePendingFilesAndExit);
}

// Blanking the first character is enough, since that is what the handler tests.
void clearPendingFile (size_t slot) { pendingFiles[slot][0] = '\0'; }

// The file name alone picks the format. Another extension gives null, which openOutput reports
// before the render starts.
std::unique_ptr<juce::AudioFormat> formatForOutput (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".wav")
        return std::make_unique<juce::WavAudioFormat>();
    if (extension == ".aif" || extension == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    if (extension == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();
    return {};
}

juce::String quoted (const juce::File& file) { return "'" + file.getFullPathName() + "'"; }

// An input or a picture is opened only when it is a regular file: opening a pipe waits for a writer.
juce::String checkIsRegularFile (const juce::File& file, const char* what)
{
    switch (RegularFile::kindOf (file))
    {
        case RegularFile::Kind::missing:
            return juce::String (what) + " " + quoted (file) + " does not exist";
        case RegularFile::Kind::directory:
            return juce::String (what) + " " + quoted (file) + " is a directory";
        case RegularFile::Kind::notRegular:
            return juce::String (what) + " " + quoted (file) + " is not a regular file";
        case RegularFile::Kind::regular:
            break;
    }
    return {};
}

// A side file (state, response, plot) must be a file in an existing directory, of the kind its name says.
juce::String checkSideTarget (const juce::File& target, const juce::String& what, const char* extension)
{
    // An option that was not given is a default File and needs no check.
    if (target == juce::File())
        return {};
    if (extension != nullptr && !target.hasFileExtension (extension))
        return "cannot write " + what + " " + quoted (target) + ": use a " + extension + " file name";
    if (target.isDirectory())
        return "cannot write " + what + " " + quoted (target) + ": it is a directory";
    if (!target.getParentDirectory().isDirectory())
        return "cannot write " + what + " " + quoted (target) + ": " + quoted (target.getParentDirectory()) +
               " is not a directory";
    return {};
}

// True when both name the same file, through links of either kind.
bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat first
    {
    }, second {};
    // stat follows symbolic links, and hard links share device and inode. A target that does not
    // exist yet makes stat fail and counts as a different file.
    if (::stat (a.getFullPathName().toRawUTF8(), &first) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Why a write to stream failed. A write that the file system takes only in part (a full disk, a
// file size limit) leaves no error in the stream's status, and the WAV writer then rewrites its
// header at the start of the file; one more byte appended at the file's end fails with the
// system's reason. The file is thrown away in any case.
juce::String writeFailureReason (juce::FileOutputStream& stream)
{
    if (stream.getStatus().failed())
        return stream.getStatus().getErrorMessage();
    const int fd = ::open (stream.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return std::strerror (errno);
    const char byte = 0;
    const bool failed = ::write (fd, &byte, 1) != 1;
    // Saved at once, since close may overwrite errno.
    const int reason = errno;
    ::close (fd);
    return failed ? juce::String (std::strerror (reason)) : juce::String ("the file system took only part of the data");
}

// The names a choice or a switch takes on the command line, in the order of their values.
juce::StringArray valueNamesOf (juce::RangedAudioParameter& parameter)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        juce::StringArray names;
        for (const auto& name : choice->choices)
            names.add (name.toLowerCase());
        return names;
    }
    if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
        return { "off", "on" };
    // The empty list is how the callers tell a parameter without named values from a choice or a
    // switch.
    return {};
}

juce::String parameterIds (PrismoraProcessor& processor)
{
    juce::StringArray ids;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ids.add (ranged->paramID);
    return ids.joinIntoString (", ");
}

juce::String formatNumber (double value, int decimals) { return juce::String (value, decimals); }

// Draws a bar on a terminal for renders long enough to wait for; elsewhere prints nothing.
class ProgressBar
{
public:
    // Needs a terminal on stderr and at least 30 s of output, which at 48 kHz is 1440000 samples.
    ProgressBar (juce::int64 totalSamples, double sampleRate)
        : total (totalSamples), enabled (::isatty (STDERR_FILENO) != 0 && (double) totalSamples >= 30.0 * sampleRate)
    {
    }

    ~ProgressBar()
    {
        // Ends the bar's line, also when the render stops with an error, so that the next message
        // starts on a line of its own.
        if (enabled && lastPercent >= 0)
            std::fputs ("\n", stderr);
    }

    void update (juce::int64 done)
    {
        if (!enabled || total <= 0)
            return;
        // Whole percents limit the redraws to 101, however small the blocks are. Starting from -1
        // lets 0 % be drawn too.
        const int percent = (int) (100 * done / total);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        constexpr int width = 40;
        char bar[width + 1];
        // 50 % fills 20 of the 40 places. The carriage return below draws each new bar over the
        // last one.
        const int filled = percent * width / 100;
        for (int i = 0; i < width; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[width] = '\0';
        std::fprintf (stderr, "\rrendering [%s] %3d%%", bar, percent);
        std::fflush (stderr);
    }

private:
    juce::int64 total;
    bool enabled;
    int lastPercent = -1;
};
} // namespace

RenderSession::RenderSession (RenderOptions optionsToUse) : options (std::move (optionsToUse))
{
    // openInput finds a reader among these formats.
    formats.registerBasicFormats();
}

RenderSession::~RenderSession()
{
    // The writer goes first: deleting it closes the output file before the temporary file is
    // deleted. The slots are cleared last, so that a signal arriving in between still finds the
    // names.
    writer.reset();
    temporaryOutput.reset();
    temporaryState.reset();
    temporaryImpulseResponse.reset();
    temporaryPlot.reset();
    for (size_t slot = 0; slot < numPendingSlots; ++slot)
        clearPendingFile (slot);
}

// The order matters. openInput supplies the sample rate for openOutput, and both can fail before
// the costly work begins. Settings follow the state so that they override it, and precede the
// picture so that it is analysed in the chosen mode. The impulse response is there once the
// processor is prepared. The state is saved after the render, with the timed changes applied.
juce::String RenderSession::run()
{
    if (auto error = openInput(); error.isNotEmpty())
        return error;
    if (auto error = openOutput(); error.isNotEmpty())
        return error;

    processor = std::make_unique<PrismoraProcessor>();
    // Tells the processor that it runs offline, where a block may take longer than its playing
    // time.
    processor->setNonRealtime (true);

    if (auto error = restoreState(); error.isNotEmpty())
        return error;
    if (auto error = applyParameterSettings(); error.isNotEmpty())
        return error;
    if (auto error = loadPicture(); error.isNotEmpty())
        return error;
    if (auto error = waitForAnalysis(); error.isNotEmpty())
        return error;
    if (auto error = prepareProcessor(); error.isNotEmpty())
        return error;
    if (auto error = writeImpulseResponse(); error.isNotEmpty())
        return error;
    if (auto error = renderToOutput(); error.isNotEmpty())
        return error;
    if (auto error = writeSavedState(); error.isNotEmpty())
        return error;
    return moveFilesIntoPlace();
}

juce::String RenderSession::openInput()
{
    // Audio is streamed, so any length will do.
    if (auto error = checkIsRegularFile (options.input, "input"); error.isNotEmpty())
        return error;

    reader.reset (formats.createReaderFor (options.input));
    // A reader without a rate or without channels is refused as well, since times and sample
    // counts are worked out from the rate.
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels == 0)
        return "cannot read input " + quoted (options.input) + " as WAV, AIFF or FLAC audio";

    if (reader->numChannels > 2)
        return "input " + quoted (options.input) + " has " + juce::String (reader->numChannels) +
               " channels; only mono and stereo inputs are rendered (mix it down or take two channels first)";

    // The framework pads a file cut short with silence; a render of it would sound complete.
    const int bytesPerFrame = (int) reader->numChannels * (int) (reader->bitsPerSample / 8);
    // The check is skipped when no frame count could be found. For 24-bit stereo a frame is 2 * 3
    // = 6 bytes.
    if (const auto present = AudioFileLength::framesPresent (options.input, bytesPerFrame);
        present && *present < reader->lengthInSamples)
        return "input " + quoted (options.input) + " is truncated: its header promises " +
               juce::String (reader->lengthInSamples) + " frames, the file holds " + juce::String (*present) + " (" +
               juce::String (reader->lengthInSamples - *present) + " missing)";

    sampleRate = reader->sampleRate;
    return {};
}

juce::String RenderSession::restoreState()
{
    if (options.stateToRestore == juce::File())
        return {};

    const auto& file = options.stateToRestore;
    juce::MemoryBlock blob;
    if (auto reason = RegularFile::readWhole (file, kMaxStateBytes, blob); reason.isNotEmpty())
        return "--state: " + reason + ": " + quoted (file);

    // The blob goes to the processor as a host's would, through the checks that keep hostile XML
    // away from the framework's reader; the tool never parses it itself. The processor ignores a
    // blob it refuses and keeps its tree, and a command line should say so instead. A tree of
    // another type (the processor installs any) is some other plug-in's state.
    const auto treeBefore = processor->getValueTreeState().state;
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    const auto& treeAfter = processor->getValueTreeState().state;
    // ValueTrees compare by the object they refer to, not by content, so a state with the same
    // values as before still passes when it is installed as a new tree. treeBefore holds a
    // reference, which keeps the old object alive for the comparison.
    if (treeAfter == treeBefore || treeAfter.getType() != treeBefore.getType())
        return "--state: not a Prismora state: " + quoted (file);

    // The state's picture decodes on the loader thread; a render waits for it, so every run
    // starts from the same picture and analysis.
    if (!processor->waitForImageLoad (kAnalysisTimeoutMs))
        return "the state's picture did not load within " + juce::String (kAnalysisTimeoutMs / 1000) + " s";

    const auto path = processor->getValueTreeState().state.getProperty ("imageFilePath").toString();
    if (path.isNotEmpty())
    {
        // Three outcomes: the picture loaded and its analysis must be waited for, the picture is
        // missing but a saved analysis came with the state, or there is neither. The last two
        // print a warning and let the render go on.
        if (processor->getImage().isValid())
            analysisRequested = true;
        else if (processor->isAnalysisRestoredWithoutImage())
            std::fprintf (stderr,
                          "prismora-render: warning: the state's picture '%s' is missing; using the analysis saved "
                          "with the state\n",
                          path.toRawUTF8());
        else
            std::fprintf (
                stderr,
                "prismora-render: warning: the state's picture '%s' could not be loaded; rendering without it\n",
                path.toRawUTF8());
    }
    return {};
}

juce::String RenderSession::setParameter (PrismoraProcessor& processor, const juce::String& id,
                                          const juce::String& text)
{
    float value = 0.0f;
    if (auto error = readParameterValue (processor, id, text, value); error.isNotEmpty())
        return error;
    // Not null here, as readParameterValue has already looked up the id. The host interface takes
    // values from 0 to 1, so the plain value is converted first.
    auto* parameter = processor.getValueTreeState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    return {};
}

// Turns command-line text into a plain value on the parameter's own scale and writes plainValue on
// success alone. It changes nothing in the processor, so scheduleTimedChanges can check a value
// long before it applies.
juce::String RenderSession::readParameterValue (PrismoraProcessor& processor, const juce::String& id,
                                                const juce::String& text, float& plainValue)
{
    auto* parameter = processor.getValueTreeState().getParameter (id);
    if (parameter == nullptr)
        return "unknown parameter '" + id + "'; the parameters are " + parameterIds (processor);

    const auto& range = parameter->getNormalisableRange();
    const auto names = valueNamesOf (*parameter);
    const bool discrete = !names.isEmpty();
    const auto label = parameter->getLabel();
    const auto rangeText = juce::String (range.start) + " to " + juce::String (range.end) +
                           (label.isNotEmpty() ? " " + label : juce::String());
    const auto namesText = names.joinIntoString (", ") + " (or " + rangeText + ")";

    std::optional<double> value;
    // Names come before numbers, so a choice whose name looks like a number is taken by name. Case
    // and outer spaces do not matter: for a switch, " On " is index 1 and gives 1.0.
    const int named = names.indexOf (text.trim(), true);
    if (named >= 0)
        value = (double) named;
    else if (discrete && (text.trim().equalsIgnoreCase ("true") || text.trim().equalsIgnoreCase ("false")) &&
             names.size() == 2)
        value = text.trim().equalsIgnoreCase ("true") ? 1.0 : 0.0;
    else
        value = RenderOptions::parseNumber (text);

    if (!value)
        return discrete ? "'" + id + "' takes one of " + namesText + ", got '" + text + "'"
                        : "the value of '" + id + "' is not a number: '" + text + "'";

    // Compared as float because the range's ends are floats: with a start of 0.1f, the text 0.1
    // read as a double is slightly smaller and would be refused.
    if ((float) *value < range.start || (float) *value > range.end)
        return discrete ? "'" + id + "' takes one of " + namesText + ", got " + text
                        : "'" + id + "' must be from " + rangeText + ", got " + text;
    // A value with a name is an index, so 1.5 may be in range and still stand for nothing.
    if (discrete && *value != std::floor (*value))
        return "'" + id + "' takes one of " + namesText + ", got " + text;

    plainValue = (float) *value;
    return {};
}

juce::String RenderSession::describeParameters()
{
    // A processor of its own supplies the list, so no render has to have run.
    PrismoraProcessor processor;
    juce::StringArray lines;
    lines.add ("Parameters (--set id=value):");
    for (auto* base : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base);
        if (parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        // The parameter reports its default normalised from 0 to 1; converted, it reads on the
        // same scale as the range.
        const float defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        const auto names = valueNamesOf (*parameter);
        juce::String line = "  " + parameter->paramID.paddedRight (' ', 21);
        if (names.isEmpty())
        {
            const auto label = parameter->getLabel();
            const auto unit = label.isNotEmpty() ? " " + label : juce::String();
            line << juce::String (range.start) << " to " << juce::String (range.end) << unit << ", default "
                 << juce::String (defaultValue) << unit;
        }
        else
        {
            // The plain default is the index of its name, so a switch that defaults to 1 is shown
            // as on.
            line << names.joinIntoString (", ") << " (or " << juce::String (range.start) << " to "
                 << juce::String (range.end) << "), default " << names[juce::roundToInt (defaultValue)];
        }
        lines.add (line + "   " + parameter->getName (64));
    }
    lines.add ("Presets (--preset NAME; they keep analysisMode and imageInfluence):");
    juce::StringArray presets;
    for (int i = 0; i < FactoryPresets::count(); ++i)
        presets.add (juce::String ("\"") + FactoryPresets::get (i).name + "\"");
    lines.add ("  " + presets.joinIntoString (", "));
    return lines.joinIntoString ("\n") + "\n";
}

juce::String RenderSession::applyParameterSettings()
{
    // Read before anything is applied, to compare with the mode once the settings are in.
    const int modeBefore = (int) processor->getValueTreeState().getRawParameterValue ("analysisMode")->load();

    // A program sets neither the mode nor the influence, so it never asks for a new analysis.
    if (options.preset >= 0)
        processor->setCurrentProgram (options.preset);

    // After the preset, so that a setting overrides it, and in command-line order, so that the
    // last setting of a parameter wins.
    for (const auto& [id, text] : options.parameterSettings)
        if (auto error = setParameter (*processor, id, text); error.isNotEmpty())
            return error;

    // Applied last, so that it wins over an analysisMode among the settings. The index goes in as
    // text to pass the same checks.
    if (options.analysisMode)
        if (auto error = setParameter (*processor, "analysisMode", juce::String (*options.analysisMode));
            error.isNotEmpty())
            return error;

    if (auto error = scheduleTimedChanges(); error.isNotEmpty())
        return error;

    // A picture restored with the state was analysed in the state's mode; a new mode asks for a new analysis.
    const int modeAfter = (int) processor->getValueTreeState().getRawParameterValue ("analysisMode")->load();
    // With a new picture on the command line, loadPicture brings the analysis in the new mode, and
    // analysing the restored picture first would be wasted work.
    if (modeAfter != modeBefore && processor->getImage().isValid() && options.image == juce::File())
    {
        processor->triggerAnalysis();
        analysisRequested = true;
    }
    return {};
}

juce::String RenderSession::scheduleTimedChanges()
{
    for (const auto& change : options.timedChanges)
    {
        float value = 0.0f;
        if (auto error = readParameterValue (*processor, change.id, change.value, value); error.isNotEmpty())
            return "--at " + change.argument + ": " + error;
        // The block that holds the time: the sample it falls in, counted from the output's start.
        const auto sample = (juce::int64) std::floor (change.seconds * sampleRate);
        // At 44.1 kHz a change at 0.5 s gets sample 22050; with blocks of 512 it takes effect at
        // the start of the block from 22016. The plain value is kept and normalised when it is
        // applied.
        scheduledChanges.push_back (
            { sample, change.argument, processor->getValueTreeState().getParameter (change.id), value });
    }
    // Stable, so that changes at the same sample keep their command-line order and the last one
    // wins. renderToOutput walks the list once and depends on this sorting.
    std::stable_sort (scheduledChanges.begin(), scheduledChanges.end(),
                      [] (const auto& a, const auto& b) { return a.sample < b.sample; });
    return {};
}

juce::String RenderSession::loadPicture()
{
    if (options.image == juce::File())
        return {};

    if (auto error = checkIsRegularFile (options.image, "picture"); error.isNotEmpty())
        return error;

    // The state's picture may still be installed after a failed load, so a valid image alone
    // proves nothing. Images compare by their shared pixel data, and an unchanged one means that
    // the new file was not taken.
    const auto previous = processor->getImage();
    processor->loadImage (options.image);
    if (!processor->waitForImageLoad (kAnalysisTimeoutMs))
        return "picture " + quoted (options.image) + " did not load within " +
               juce::String (kAnalysisTimeoutMs / 1000) + " s";
    if (!processor->getImage().isValid() || processor->getImage() == previous)
        return "cannot decode picture " + quoted (options.image) + " (PNG, JPEG, GIF or BMP expected)";

    // Makes waitForAnalysis wait for this picture's result.
    analysisRequested = true;
    return {};
}

juce::String RenderSession::waitForAnalysis()
{
    // A render without a picture is allowed and has no analysis to wait for.
    if (!analysisRequested)
        return {};

    auto& p = *processor;
    // A new analysis of a picture shown reduced decodes it again first.
    if (!p.waitForImageLoad (kAnalysisTimeoutMs))
        return "the picture's analysis did not finish within " + juce::String (kAnalysisTimeoutMs / 1000) + " s";

    // The analyser posts its result before its thread ends. Once the thread has stopped, a marker
    // posted now runs after that delivery, and the installation follows as the processor's async
    // update: after all three, the installed analysis is the last analysis requested.
    bool settled = MessagePump::runUntil ([&p] { return !p.getAnalyser().isThreadRunning(); }, kAnalysisTimeoutMs);

    if (settled)
    {
        // Shared instead of a plain local, because after a timeout the marker may still run when
        // this function has returned.
        auto markerRan = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([markerRan] { *markerRan = true; });
        // The marker comes first: until it has run, the result may not have been delivered, and
        // the pending flags would look settled too early. Each wait has the full timeout to
        // itself.
        settled =
            MessagePump::runUntil ([markerRan] { return *markerRan; }, kAnalysisTimeoutMs) &&
            MessagePump::runUntil ([&p] { return !p.isResultPending() && !p.isUpdatePending(); }, kAnalysisTimeoutMs);
    }

    if (!settled)
        return "the picture's analysis did not finish within " + juce::String (kAnalysisTimeoutMs / 1000) + " s";
    // The thread may end without a usable result, so validity is checked separately.
    if (!p.getAnalysis().valid)
        return "the picture's analysis gave no result";
    return {};
}

juce::String RenderSession::openOutput()
{
    const auto& output = options.output;
    if (output.isDirectory())
        return "output " + quoted (output) + " is a directory";
    // The output replaces its file only after the render, so writing over the input would lose it.
    for (const auto& target : { output, options.stateToSave, options.impulseResponseExport, options.plot })
        if (target != juce::File() && isSameFile (target, options.input))
            return "cannot write " + quoted (target) + ": it is the input " + quoted (options.input);

    auto format = formatForOutput (output);
    if (format == nullptr)
        return "cannot write " + quoted (output) + ": use a .wav, .aif, .aiff or .flac file name";

    const auto directory = output.getParentDirectory();
    if (!directory.isDirectory())
        return "cannot write output " + quoted (output) + ": " + quoted (directory) + " is not a directory";

    // The side files are checked here so that a mistyped path does not cost a whole render. The
    // state file may have any extension.
    const auto& stateTarget = options.stateToSave;
    if (stateTarget != juce::File() && (stateTarget.isDirectory() || !stateTarget.getParentDirectory().isDirectory()))
        return "cannot write state file " + quoted (stateTarget);
    if (auto error = checkSideTarget (options.impulseResponseExport, "impulse response", ".wav"); error.isNotEmpty())
        return error;
    if (auto error = checkSideTarget (options.plot, "plot", ".png"); error.isNotEmpty())
        return error;

    // The temporary file lies beside its target, so that moving it later is a rename within one
    // file system. Its name is registered before the stream creates it, so an interrupt finds it
    // from the start.
    temporaryOutput = std::make_unique<juce::TemporaryFile> (output, juce::TemporaryFile::useHiddenFile);
    registerPendingFile (outputSlot, temporaryOutput->getFile());

    auto stream = std::make_unique<juce::FileOutputStream> (temporaryOutput->getFile());
    if (!stream->openedOk())
        return "cannot write output " + quoted (output) + ": " + stream->getStatus().getErrorMessage();

    // The output has two channels and 24 bits, whatever the input has. The unique_ptr keeps the
    // stream until the writer is known to exist, so a refused rate does not leak it.
    writer.reset (format->createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return "cannot write " + format->getFormatName() + " audio at " + juce::String (sampleRate) + " Hz to " +
               quoted (output);
    outputStream = stream.release(); // the writer owns it now
    return {};
}

juce::String RenderSession::prepareProcessor()
{
    // Stereo on both sides, to match the two-channel buffer in renderToOutput.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (!processor->setBusesLayout (layout))
        return "the processor refused a stereo layout";
    // Stores the rate and block size in the processor's base class, as a host does; prepareToPlay
    // does not do that by itself. The block size is an upper limit, since the last block may be
    // shorter.
    processor->setRateAndBufferSizeDetails (sampleRate, options.blockSize);
    processor->prepareToPlay (sampleRate, options.blockSize);

    // The transport starts with the output; its tempo is taken now, so that the tail's length
    // already counts a synced pre-delay.
    playHead = std::make_unique<RenderPlayHead> (sampleRate, options.bpm);
    // The processor keeps just the pointer, so the play head is a member that lives on through the
    // render.
    processor->setPlayHead (playHead.get());
    processor->takeTempoFromPlayHead();
    return {};
}

juce::String RenderSession::writeImpulseResponse()
{
    const auto& target = options.impulseResponseExport;
    if (target == juce::File())
        return {};

    // Preparing has just built the convolution's response at the host's rate from these samples (before
    // its normalising gain).
    auto loaded = processor->getEarlyReflections().getLoadedResponse();
    const auto& response = loaded.samples;
    const double responseRate = loaded.sampleRate;
    // An export that was asked for but has nothing to write is an error, so that no empty file is
    // left in its place.
    if (response.empty() || responseRate <= 0.0)
        return "no impulse response to export to " + quoted (target) +
               ": give a picture (--image) or a state that brings an analysis (--state)";

    temporaryImpulseResponse = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    registerPendingFile (impulseResponseSlot, temporaryImpulseResponse->getFile());

    auto stream = std::make_unique<juce::FileOutputStream> (temporaryImpulseResponse->getFile());
    if (!stream->openedOk())
        return "cannot write impulse response " + quoted (target) + ": " + stream->getStatus().getErrorMessage();

    // 32-bit float keeps every sample exactly as loaded.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> responseWriter (
        wav.createWriterFor (stream.get(), responseRate, 1, 32, {}, 0));
    if (responseWriter == nullptr)
        return "cannot write a WAV file at " + juce::String (responseRate) + " Hz to " + quoted (target);
    auto* responseStream = stream.release(); // the writer owns it now

    const float* channels[] = { response.data() };
    const bool written = responseWriter->writeFromFloatArrays (channels, 1, (int) response.size());
    // The stream buffers its writes, so a full disk may show no earlier than here. The status is
    // read while the writer, which owns the stream, still exists.
    responseStream->flush();
    if (!written || responseStream->getStatus().failed())
        return "writing impulse response " + quoted (target) + " failed: " + writeFailureReason (*responseStream);
    responseWriter.reset(); // finishes the header and closes the file
    return {};
}

juce::String RenderSession::renderToOutput()
{
    const auto& output = options.output;
    const int blockSize = options.blockSize;

    // A tail given on the command line wins, a tail of 0 included.
    const double tailSeconds = options.tailSeconds.value_or (processor->secondsToFallSixtyDb());
    const auto inputLength = reader->lengthInSamples;
    // Rounded, not raised: a value that went through its normalised range may sit a hair above.
    const auto tailLength = (juce::int64) std::llround (tailSeconds * sampleRate);
    // At 44.1 kHz, 10 s of input and a tail of 2.5 s give 441000 + 110250 = 551250 samples.
    const auto total = inputLength + tailLength;

    // Checked before the first block, as a change past the end would otherwise be dropped without
    // a word. A change at sample total is already outside, since the last sample is total - 1.
    for (const auto& change : scheduledChanges)
        if (change.sample >= total)
            return "--at " + change.argument + " is beyond the end of the output, which lasts " +
                   formatNumber ((double) total / sampleRate, 3) + " s with its tail";

    // Moves forward through the sorted changes, so that each is applied once.
    auto nextChange = scheduledChanges.cbegin();

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress (total, sampleRate);
    std::unique_ptr<RenderPlot> plot;
    if (options.plot != juce::File())
        plot = std::make_unique<RenderPlot> (sampleRate, total);

    for (juce::int64 position = 0; position < total;)
    {
        // Of 551250 samples in blocks of 512, 1076 full blocks leave a last one of 338.
        const int length = (int) std::min<juce::int64> (blockSize, total - position);
        // The last argument keeps the memory already allocated when the final block is shorter.
        buffer.setSize (2, length, false, false, true);
        // What the input does not fill must be silence: the tail, and the rest of the block in
        // which the input ends. Without this the processor's last output would be fed back into
        // it.
        buffer.clear();

        if (position < inputLength)
        {
            // An input of 441000 samples ends inside the block from 440832, which takes 168
            // samples from the file. With both flags set, a mono file fills both channels.
            const int fromInput = (int) std::min<juce::int64> (length, inputLength - position);
            if (!reader->read (&buffer, 0, fromInput, position, true, true))
                return "reading " + quoted (options.input) + " failed at sample " + juce::String (position);
        }

        // Set between blocks, as a host's automation is, and smoothed by the processor from there.
        for (; nextChange != scheduledChanges.cend() && nextChange->sample < position + length; ++nextChange)
            nextChange->parameter->setValueNotifyingHost (nextChange->parameter->convertTo0to1 (nextChange->value));
        // Set before processBlock, which reads the transport and replaces the buffer's input with
        // its output.
        playHead->setPosition (position);
        processor->processBlock (buffer, midi);

        // Taken from the float samples before they are stored as 24 bits, so the peak can read
        // above 0 dBFS.
        outputPeak = std::max ({ outputPeak, buffer.getMagnitude (0, 0, length), buffer.getMagnitude (1, 0, length) });
        if (plot != nullptr)
            plot->addBlock (buffer, length);

        // Both are asked, as the stream may fail on buffered data after the writer has accepted
        // it.
        if (!writer->writeFromAudioSampleBuffer (buffer, 0, length) || outputStream->getStatus().failed())
            return "writing " + quoted (output) + " failed: " + writeFailureReason (*outputStream);

        position += length;
        progress.update (position);
    }

    // Playback ends here, but the processor stays: the saved state and the analysis are read from
    // it later.
    processor->releaseResources();

    // Pushes out the buffered samples, so that an error shows while the stream still exists.
    outputStream->flush();
    if (outputStream->getStatus().failed())
        return "writing " + quoted (output) + " failed: " + writeFailureReason (*outputStream);
    writer.reset(); // finishes the header and closes the file
    // The stream was deleted with the writer, so the pointer must not be used again.
    outputStream = nullptr;

    renderedSamples = total;
    // Drawn once the audio is complete, from the values collected block by block.
    if (plot != nullptr)
        return writePlot (plot->draw (output.getFileName()));
    return {};
}

juce::String RenderSession::writePlot (const juce::Image& image)
{
    const auto& target = options.plot;
    temporaryPlot = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    registerPendingFile (plotSlot, temporaryPlot->getFile());

    // A local stream, closed on return and so before moveFilesIntoPlace moves the file.
    juce::FileOutputStream stream (temporaryPlot->getFile());
    if (!stream.openedOk())
        return "cannot write plot " + quoted (target) + ": " + stream.getStatus().getErrorMessage();
    juce::PNGImageFormat png;
    const bool written = png.writeImageToStream (image, stream);
    stream.flush();
    if (!written || stream.getStatus().failed())
        return "writing plot " + quoted (target) + " failed: " + writeFailureReason (stream);
    return {};
}

juce::String RenderSession::writeSavedState()
{
    if (options.stateToSave == juce::File())
        return {};

    juce::MemoryBlock blob;
    // Taken after the last block, so a parameter changed by --at is saved with its final value.
    processor->getStateInformation (blob);

    temporaryState = std::make_unique<juce::TemporaryFile> (options.stateToSave, juce::TemporaryFile::useHiddenFile);
    registerPendingFile (stateSlot, temporaryState->getFile());
    juce::FileOutputStream stream (temporaryState->getFile());
    if (!stream.openedOk())
        return "cannot write state file " + quoted (options.stateToSave) + ": " + stream.getStatus().getErrorMessage();
    const bool written = stream.write (blob.getData(), blob.getSize());
    stream.flush();
    if (!written || stream.getStatus().failed())
        return "writing state file " + quoted (options.stateToSave) + " failed: " + writeFailureReason (stream);
    return {};
}

juce::String RenderSession::moveFilesIntoPlace()
{
    struct Move
    {
        juce::TemporaryFile* temporary;
        const juce::File& target;
        const char* what;
    };
    // The temporaries stay null for side files that were not asked for. The targets are references
    // into options, which outlives this list.
    const Move moves[] = { { temporaryOutput.get(), options.output, "" },
                           { temporaryState.get(), options.stateToSave, "state file " },
                           { temporaryImpulseResponse.get(), options.impulseResponseExport, "impulse response " },
                           { temporaryPlot.get(), options.plot, "plot " } };

    // All or nothing: a file that cannot be put in place takes the ones already moved with it.
    std::vector<juce::File> placed;
    for (const auto& move : moves)
    {
        if (move.temporary == nullptr)
            continue;
        // The streams are closed by now, so a file that is moved is complete.
        if (!move.temporary->overwriteTargetFileWithTemporary())
        {
            for (const auto& file : placed)
                file.deleteFile();
            return "cannot replace " + juce::String (move.what) + quoted (move.target);
        }
        placed.push_back (move.target);
    }
    return {};
}

// Needs the processor that run creates, so run must come first.
juce::String RenderSession::describeAnalysisAsJson() const { return AnalysisJson::toJson (processor->copyAnalysis()); }

juce::String RenderSession::describeResult() const
{
    // Meant for after a successful run: renderToOutput fills in the length and the peak, and the
    // analysis comes from the processor.
    juce::StringArray lines;
    lines.add ("output: " + options.output.getFullPathName());
    lines.add ("length: " + formatNumber ((double) renderedSamples / sampleRate, 3) + " s");
    // A peak of 0.5 prints as -6.02. Silence has no logarithm and prints as -inf.
    lines.add ("peak: " +
               (outputPeak > 0.0f ? formatNumber (juce::Decibels::gainToDecibels ((double) outputPeak, -1000.0), 2)
                                  : juce::String ("-inf")) +
               " dBFS");

    const auto& result = processor->getAnalysis();
    // Without a valid analysis the list ends here, as the fields below would describe nothing.
    if (!result.valid)
    {
        lines.add ("analysis: none");
        return lines.joinIntoString ("\n");
    }

    juce::StringArray delays;
    for (float ms : result.delayTimesMs)
        delays.add (formatNumber (ms, 1));

    // An index without a name is printed as its number, which avoids reading past the table of
    // names.
    const auto mode = AnalysisModes::isValidIndex (result.mode)
                          ? juce::String (AnalysisModes::kNames[(size_t) result.mode])
                          : juce::String (result.mode);
    lines.add ("analysis: " + mode);
    lines.add ("brightness: " + formatNumber (result.brightness, 3));
    lines.add ("diffusion: " + formatNumber (result.diffusion, 3));
    lines.add ("damping: high " + formatNumber (result.hfDamping, 3) + ", low " + formatNumber (result.lfDamping, 3));
    lines.add ("width: " + formatNumber (result.stereoWidth, 3));
    lines.add ("room size: " + formatNumber (result.roomSize, 3));
    lines.add ("delay times: " + delays.joinIntoString (" ") + " ms");
    return lines.joinIntoString ("\n");
}
