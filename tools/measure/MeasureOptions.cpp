/*
 * Turns the command line into a filled MeasureOptions and supplies the help text. parse() walks
 * the arguments once from left to right, and options that take values move the shared index past
 * them. Numbers go through parseNumber, then through the range check of their option. The first
 * problem ends the walk with a message, leaving what was stored before it in options; an empty
 * string means success.
 */
#include "MeasureOptions.h"

#include <cmath>
#include <cstdlib>

namespace
{
// Accepts a value only if the entire trimmed text is a finite number. "1e3" gives 1000, while
// "48k", "inf" and an empty text give no value.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return {};
    char* end = nullptr;
    // Named so that it outlives the strtod call: end points into its characters.
    const auto utf8 = trimmed.toStdString();
    const double value = std::strtod (utf8.c_str(), &end);
    // end equal to the start means that nothing was converted; a character left at end means
    // trailing text, such as the k in "48k".
    if (end == utf8.c_str() || *end != '\0' || !std::isfinite (value))
        return {};
    return value;
}
} // namespace

juce::String MeasureOptions::usage()
{
    // The defaults are spelled out by hand, so a changed default has to be changed here too.
    return "usage: prismora-measure [options]\n"
           "Renders impulse responses and test tones through the processor and prints its sound's\n"
           "measures as Markdown tables, one row per setting.\n"
           "  --rate HZ          sample rate (default 48000)\n"
           "  --block N          block size (default 512)\n"
           "  --wet              100 % wet\n"
           "  --no-predelay      pre-delay 0 ms\n"
           "  --no-early         early reflections off\n"
           "  --set ID=VALUE...  measure this one setting (parameters by ID, plain values) instead of\n"
           "                     the default table; several pairs may follow\n"
           "  --jump ID=A:B      the parameter jump whose click is measured (default wetDryMix=0:100)\n"
           "  --ir FILE...       measure these impulse responses (WAV, AIFF or FLAC) instead, a row each\n"
           "  --plot FILE.png    draw the energy decay per octave band of the first row\n"
           "  --save-ir FILE.wav write the first row's impulse response (32-bit float)\n"
           "  --help             this text\n";
}

juce::String MeasureOptions::parse (const juce::StringArray& arguments, MeasureOptions& options)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // Takes the next argument, whatever it looks like, and advances i so that the loop doesn't
        // read it again as an option. In "--rate --wet" the text becomes "--wet", which then fails
        // as a number. argument is a reference to the option's own element, so it still names the
        // option after i has moved.
        auto value = [&] (juce::String& out) -> juce::String
        {
            if (i + 1 >= arguments.size())
                return argument + " needs a value";
            out = arguments[++i];
            return {};
        };
        juce::String text;

        if (argument == "--help" || argument == "-h")
            options.showHelp = true;
        else if (argument == "--wet")
            options.fullyWet = true;
        else if (argument == "--no-predelay")
            options.noPreDelay = true;
        else if (argument == "--no-early")
            options.noEarlyReflections = true;
        else if (argument == "--rate")
        {
            if (auto error = value (text); error.isNotEmpty())
                return error;
            const auto rate = parseNumber (text);
            // The test for a missing number comes first, so the optional is not dereferenced when
            // empty.
            if (!rate || *rate < 22050.0 || *rate > 384000.0)
                return "--rate takes a sample rate from 22050 to 384000 Hz, got '" + text + "'";
            options.sampleRate = *rate;
        }
        else if (argument == "--block")
        {
            if (auto error = value (text); error.isNotEmpty())
                return error;
            const auto block = parseNumber (text);
            // Comparing with floor refuses fractions such as 512.5, and the range is checked
            // before the cast to int below.
            if (!block || *block != std::floor (*block) || *block < 1.0 || *block > 65536.0)
                return "--block takes a whole number from 1 to 65536, got '" + text + "'";
            options.blockSize = (int) *block;
        }
        else if (argument == "--set")
        {
            options.oneSetting = true;
            bool any = false;
            // Takes pairs up to the next argument that starts with "--". A negative value is no
            // obstacle, because its minus sign comes after the "=". Pairs from several --set
            // options add up in one list.
            while (i + 1 < arguments.size() && !arguments[i + 1].startsWith ("--"))
            {
                const auto pair = arguments[++i];
                const auto id = pair.upToFirstOccurrenceOf ("=", false, false).trim();
                const auto number = parseNumber (pair.fromFirstOccurrenceOf ("=", false, false));
                // Splits at the first "=", so "a=b=1" leaves "b=1" as the value and is refused.
                // Without any "=", the whole text would count as the ID, hence the separate test.
                if (!pair.contains ("=") || id.isEmpty() || !number)
                    return "--set takes ID=VALUE pairs, got '" + pair + "'";
                options.settings.emplace_back (id, (float) *number);
                any = true;
            }
            // any belongs to this occurrence, so a bare --set is refused even after an earlier one
            // with pairs.
            if (!any)
                return "--set needs at least one ID=VALUE pair";
        }
        else if (argument == "--jump")
        {
            if (auto error = value (text); error.isNotEmpty())
                return error;
            // "wetDryMix=0:100" splits into the ID wetDryMix, the start 0 and the end 100. The
            // three are stored together once all parts are valid, so a refused text changes none
            // of them.
            const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto range = text.fromFirstOccurrenceOf ("=", false, false);
            const auto from = parseNumber (range.upToFirstOccurrenceOf (":", false, false));
            const auto to = parseNumber (range.fromFirstOccurrenceOf (":", false, false));
            if (id.isEmpty() || !range.contains (":") || !from || !to)
                return "--jump takes ID=FROM:TO, got '" + text + "'";
            options.jumpParameter = id;
            options.jumpFrom = (float) *from;
            options.jumpTo = (float) *to;
        }
        else if (argument == "--ir")
        {
            // Relative names are resolved against the working directory. Whether a file exists is
            // not checked until it is read.
            while (i + 1 < arguments.size() && !arguments[i + 1].startsWith ("--"))
                options.impulseResponses.add (juce::File::getCurrentWorkingDirectory().getChildFile (arguments[++i]));
            if (options.impulseResponses.isEmpty())
                return "--ir needs at least one file";
        }
        else if (argument == "--save-ir")
        {
            if (auto error = value (text); error.isNotEmpty())
                return error;
            options.savedResponse = juce::File::getCurrentWorkingDirectory().getChildFile (text);
            // The comparison ignores case, so "tail.WAV" passes too.
            if (!options.savedResponse.hasFileExtension (".wav"))
                return "--save-ir takes a .wav file name, got '" + text + "'";
        }
        else if (argument == "--plot")
        {
            if (auto error = value (text); error.isNotEmpty())
                return error;
            options.plot = juce::File::getCurrentWorkingDirectory().getChildFile (text);
            if (!options.plot.hasFileExtension (".png"))
                return "--plot takes a .png file name, got '" + text + "'";
        }
        else
            return "unknown option '" + argument + "' (see --help)";
    }
    return {};
}
