/*
 * Turns the command line into a RenderOptions record. parse walks the arguments once from left to
 * right, stops at the first error and returns its message, or an empty string on success. Options
 * that take a value pull it from the following argument, numbers go through parseNumber and mode
 * names through parseModeName, and whatever is no option is kept as a file name until the end.
 * Values are checked here for form and range only; no file is opened or looked for.
 */
#include "RenderOptions.h"

#include "analysis/AnalysisMode.h"
#include "plugin/FactoryPresets.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{

juce::File fileFromArgument (const juce::String& text)
{
    // getChildFile returns an absolute path as it is and resolves a relative one against the
    // working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

juce::String presetNames()
{
    juce::StringArray names;
    for (int i = 0; i < FactoryPresets::count(); ++i)
        names.add (juce::String ("'") + FactoryPresets::get (i).name + "'");
    return names.joinIntoString (", ");
}
} // namespace

// The limits and defaults in this text are typed in by hand, while the messages in parse take the
// tempo and block limits from constants. A change to one of those constants must be repeated here.
juce::String RenderOptions::usage()
{
    return "usage: prismora-render IN OUT [--preset NAME] [--set id=value]... [--at SECONDS id=value]...\n"
           "                      [--bpm N] [--block N] [--tail SECONDS]\n"
           "                      [--image FILE]"
           " [--mode chromatic|structural|spectral|textural] [--state FILE]\n"
           "                      [--save-state FILE] [--export-ir FILE.wav] [--plot FILE.png]\n"
           "                      [--print-summary] [--print-analysis]\n"
           "Renders IN (WAV, AIFF or FLAC, mono or stereo) through Prismora to OUT (.wav, .aif/.aiff or .flac,\n"
           "24-bit); OUT must not be IN.\n"
           "  --preset NAME       start from a factory program (after --state, before --set); it keeps the\n"
           "                      analysis mode, the image influence and the picture\n"
           "  --set id=value      set a parameter by its ID, in its own units (e.g. decayTime=4.5) or, for a\n"
           "                      choice or a switch, by name (analysisMode=spectral, shimmerHarmonicLock=on)\n"
           "  --at SECONDS id=value\n"
           "                      change a parameter at that time of the output (from 0, before the end of\n"
           "                      the output with its tail), as --set takes it: applied at the start of the\n"
           "                      block holding that time and smoothed as a host's automation is; repeatable,\n"
           "                      changes in the same block apply in the order given\n"
           "  --bpm N             the tempo the host's play head reports, 20 to 999 (default: none, so a\n"
           "                      synced pre-delay follows 120 BPM)\n"
           "  --block N           block size in samples (default 512)\n"
           "  --tail SECONDS      length of the tail after the input (default: the time the settings take to fall by "
           "60 dB)\n"
           "  --image FILE        analyse a picture before rendering (audible with --set imageInfluence=100)\n"
           "  --mode NAME         analysis mode for the picture\n"
           "  --state FILE        restore a saved state (parameters and picture) first\n"
           "  --save-state FILE   write the state after the render\n"
           "  --export-ir FILE    write the picture's impulse response as the convolution holds it once the\n"
           "                      render is prepared: shaped by decayTime, at IN's sample rate, mono 32-bit\n"
           "                      float WAV; an error when no picture or saved analysis gives one\n"
           "  --plot FILE         draw OUT as a PNG picture: level over time above a spectrogram\n"
           "  --print-summary     print the output's length and peak and the picture's analysis\n"
           "  --print-analysis    print the installed analysis as one line of JSON, keyed by field names\n"
           "                      (\"valid\": false when there is none); with --print-summary it comes last\n"
           "Files are written only when the whole render succeeds; on an error nothing is left behind.\n"
           "Only regular files are read (no pipes or devices); a state file holds at most 64 MiB.\n";
}

std::optional<double> RenderOptions::parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    // strtod skips leading white space by itself, so text with blanks at either end has to be
    // refused beforehand.
    if (trimmed.isEmpty() || trimmed != text)
        return std::nullopt;

    const char* start = text.toRawUTF8();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    const double value = std::strtod (start, &end);
    // The whole text must be used up: 4.5s stops at the s and is refused. ERANGE catches numbers
    // too large for a double, such as 1e999.
    if (end == start || *end != '\0' || errno == ERANGE || !std::isfinite (value))
        return std::nullopt;

    // strtod also reads hexadecimal numbers, "inf" and "nan"; only plain decimals are meant here.
    if (text.containsAnyOf ("xXnNiI"))
        return std::nullopt;

    return value;
}

// The result is the name's index in AnalysisModes::kNames, which is also the form
// options.analysisMode holds. Case does not matter.
std::optional<int> RenderOptions::parseModeName (const juce::String& text)
{
    for (int i = 0; i < AnalysisModes::kCount; ++i)
        if (text.equalsIgnoreCase (AnalysisModes::kNames[(size_t) i]))
            return i;
    return std::nullopt;
}

// Writes into options as it goes, so after an error the record is partly filled and must not be
// used. When an option that holds a single value is repeated, the last one wins; --set and --at
// add to their lists in the order given.
juce::String RenderOptions::parse (const juce::StringArray& arguments, RenderOptions& options)
{
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Moves the loop's own index on, so the value is not examined again as an argument. It is
        // taken whatever it looks like: in --preset --bpm the program name is --bpm, which is then
        // reported as an unknown preset. The argument reference was bound before the move and
        // still names the option.
        auto takeValue = [&] (juce::String& value) -> bool
        {
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return true;
        };

        juce::String value;

        if (argument == "--help" || argument == "-h")
        {
            options.showHelp = true;
        }
        else if (argument == "--print-summary")
        {
            options.printSummary = true;
        }
        else if (argument == "--print-analysis")
        {
            options.printAnalysis = true;
        }
        else if (argument == "--set")
        {
            if (!takeValue (value))
                return "--set needs id=value";
            const int equals = value.indexOfChar ('=');
            // Refuses both a missing equals sign (-1) and an empty ID (0).
            if (equals <= 0)
                return "--set needs id=value, got '" + value + "'";
            // Splits at the first equals sign: decayTime=4.5 has it at index 9, giving decayTime
            // and 4.5. The value may be empty or contain further equals signs, and neither the ID
            // nor the value is checked against the parameters here.
            options.parameterSettings.emplace_back (value.substring (0, equals), value.substring (equals + 1));
        }
        else if (argument == "--at")
        {
            juce::String change;
            // Takes two arguments, the time and then the change; the second is fetched only if the
            // first was there.
            if (!takeValue (value) || !takeValue (change))
                return "--at needs SECONDS id=value";
            const auto seconds = parseNumber (value);
            if (!seconds)
                return "--at needs a time in seconds, got '" + value + "'";
            // Only the lower bound can be checked here, since the length of the output is not
            // known while parsing.
            if (*seconds < 0.0)
                return "--at takes a time from 0 seconds on, got '" + value + "'";
            const int equals = change.indexOfChar ('=');
            if (equals <= 0)
                return "--at " + value + " needs id=value, got '" + change + "'";
            // Keeps the time both as a number and as typed. The list stays in command line order
            // and is not sorted by time.
            options.timedChanges.push_back (
                { *seconds, value, change.substring (0, equals), change.substring (equals + 1) });
        }
        else if (argument == "--bpm")
        {
            if (!takeValue (value))
                return "--bpm needs a tempo in beats per minute";
            const auto number = parseNumber (value);
            // Both ends of the range are allowed, and the tempo need not be whole. The empty case
            // is tested first, so the number is only read when there is one.
            if (!number || *number < kMinBpm || *number > kMaxBpm)
                return "--bpm must be a tempo from " + juce::String (kMinBpm) + " to " + juce::String (kMaxBpm) +
                       " BPM, got '" + value + "'";
            options.bpm = *number;
        }
        else if (argument == "--preset")
        {
            if (!takeValue (value))
                return "--preset needs a program name, one of " + presetNames();
            // A negative index means that no program has this name.
            options.preset = FactoryPresets::indexOf (value.toRawUTF8());
            if (options.preset < 0)
                return "unknown preset '" + value + "'; the presets are " + presetNames();
        }
        else if (argument == "--block")
        {
            if (!takeValue (value))
                return "--block needs a number of samples";
            const auto number = parseNumber (value);
            // Comparing with the floor refuses fractions: 512.0 passes as 512, 512.5 does not. The
            // range is checked before the cast below, so the conversion to int cannot overflow.
            if (!number || *number != std::floor (*number) || *number < 1 || *number > kMaxBlockSize)
                return "--block must be a whole number from 1 to " + juce::String (kMaxBlockSize) + ", got '" + value +
                       "'";
            options.blockSize = (int) *number;
        }
        else if (argument == "--tail")
        {
            if (!takeValue (value))
                return "--tail needs a number of seconds";
            const auto number = parseNumber (value);
            // Zero is a valid length and differs from leaving the option out, where the tail
            // follows from the settings.
            if (!number || *number < 0.0 || *number > 3600.0)
                return "--tail must be a number of seconds from 0 to 3600, got '" + value + "'";
            options.tailSeconds = *number;
        }
        else if (argument == "--image")
        {
            if (!takeValue (value))
                return "--image needs a picture file";
            options.image = fileFromArgument (value);
        }
        else if (argument == "--mode")
        {
            if (!takeValue (value))
                return "--mode needs chromatic, structural, spectral or textural";
            const auto mode = parseModeName (value);
            if (!mode)
                return "--mode must be chromatic, structural, spectral or textural, got '" + value + "'";
            options.analysisMode = *mode;
        }
        else if (argument == "--state")
        {
            if (!takeValue (value))
                return "--state needs a state file";
            options.stateToRestore = fileFromArgument (value);
        }
        else if (argument == "--save-state")
        {
            if (!takeValue (value))
                return "--save-state needs a file name";
            options.stateToSave = fileFromArgument (value);
        }
        else if (argument == "--export-ir")
        {
            if (!takeValue (value))
                return "--export-ir needs a .wav file name";
            options.impulseResponseExport = fileFromArgument (value);
        }
        else if (argument == "--plot")
        {
            if (!takeValue (value))
                return "--plot needs a .png file name";
            options.plot = fileFromArgument (value);
        }
        else if (argument.startsWith ("--"))
        {
            // Must come after all the known options, because it catches everything else that
            // starts with two dashes.
            return "unknown option '" + argument + "'";
        }
        else
        {
            // A word with a single dash other than -h also lands here and counts as a file name.
            positional.add (argument);
        }
    }

    // Decided after the loop, so a faulty option is reported even next to --help, while the two
    // file names are not required.
    if (options.showHelp)
        return {};

    // Exactly two are needed: a stray third word is an error too, and is not ignored.
    if (positional.size() != 2)
        return "expected an input and an output file (see --help)";

    // Only the order among the file names counts, so options may stand before, between or after
    // them.
    options.input = fileFromArgument (positional[0]);
    options.output = fileFromArgument (positional[1]);
    return {};
}
