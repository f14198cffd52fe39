// prismora-validate: a host of the project's own that loads the built VST3 and LV2 plug-ins through
// JUCE's plug-in hosting and puts them through what real hosts do, with random values from one
// printed seed:
//   prismora-validate [--seed N] [--format VST3|LV2]... [--no-editor] [--scale X]
// PRISMORA_VALIDATE_SEED=N replays a run as --seed N does. --scale multiplies the amount of
// randomised work (audio lengths, state steps, editor cycles). Exit code 0 when every check held.

#include "FormatValidation.h"
#include "Report.h"

#include <juce_audio_processors/juce_audio_processors.h>

#if PRISMORA_VALIDATE_WITH_X11
#include "ui-window/XServerConnection.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <random>

namespace
{
// JUCE reports the host side's assertions through the logger when assertions are logged.
class AssertionReporter : public juce::Logger
{
public:
    explicit AssertionReporter (Report& r) : report (r) {}

private:
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure"))
            report.fail ("host", message);
        else
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
    }

    Report& report;
};

int usage()
{
    std::fprintf (stderr, "usage: prismora-validate [--seed N] [--format VST3|LV2]... [--no-editor] [--scale X]\n");
    return 2;
}

bool parseSeed (const juce::String& text, std::uint32_t& seed)
{
    if (text.isEmpty() || !text.containsOnly ("0123456789") || text.length() > 10)
        return false;
    const auto value = text.getLargeIntValue();
    if (value > 0xffffffffLL)
        return false;
    seed = (std::uint32_t) value;
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    std::uint32_t seed = 0;
    bool seedGiven = false;
    bool editor = true;
    double scale = 1.0;
    juce::StringArray formats;

    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("PRISMORA_VALIDATE_SEED", {});
    if (fromEnvironment.isNotEmpty())
    {
        if (!parseSeed (fromEnvironment, seed))
            return usage();
        seedGiven = true;
    }

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--seed" && hasValue)
        {
            if (!parseSeed (argv[++i], seed))
                return usage();
            seedGiven = true;
        }
        else if (arg == "--format" && hasValue &&
                 (juce::String (argv[i + 1]) == "VST3" || juce::String (argv[i + 1]) == "LV2"))
            formats.add (argv[++i]);
        else if (arg == "--scale" && hasValue && juce::String (argv[i + 1]).getDoubleValue() > 0.0)
            scale = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--no-editor")
            editor = false;
        else
            return usage();
    }
    if (formats.isEmpty())
        formats = { "VST3", "LV2" };
    if (!seedGiven)
        seed = std::random_device {}();

    std::printf ("prismora-validate: seed %u (replay with PRISMORA_VALIDATE_SEED=%u or --seed %u)\n", seed, seed, seed);
    std::fflush (stdout);

    // The loaded plug-in would ask the maker's site for updates; the validator never makes that request.
    ::setenv ("PRISMORA_UPDATE_URL", "off", 1);

#if PRISMORA_VALIDATE_WITH_X11
    // Opened before the framework's own connection, and kept open while it runs.
    XServerConnection x;
    if (editor && x.isOpen())
        x.internWindowManagerAtoms();
    const bool haveDisplay = x.isOpen();
#else
    const bool haveDisplay = false;
#endif
    if (editor && !haveDisplay)
    {
        std::printf ("prismora-validate: no display, the editor is not opened\n");
        editor = false;
    }

    ValidationSizes sizes;
    sizes.secondsPerConfiguration *= scale;
    sizes.stateSteps = juce::jmax (4, (int) (sizes.stateSteps * scale));
    sizes.secondsPerInstance *= scale;
    sizes.editorCycles = juce::jmax (1, (int) (sizes.editorCycles * scale));

    Report report;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        AssertionReporter logger (report);
        juce::Logger::setCurrentLogger (&logger);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        for (const auto& format : formats)
        {
            const int before = report.failures();
            FormatValidation (format, seed, sizes, report).run (editor);
            std::printf ("prismora-validate: %s %s (%.1f s; so far %s)\n", format.toRawUTF8(),
                         report.failures() == before ? "passed" : "FAILED",
                         (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0,
                         report.audioSummary().toRawUTF8());
            std::fflush (stdout);
        }
        juce::Logger::setCurrentLogger (nullptr);
    }

    if (report.failures() > 0)
    {
        std::printf ("prismora-validate: %d failures; replay with PRISMORA_VALIDATE_SEED=%u\n", report.failures(),
                     seed);
        return 1;
    }
    std::printf ("prismora-validate: all checks passed\n");
    return 0;
}
