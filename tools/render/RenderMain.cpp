#include "RenderOptions.h"
#include "RenderSession.h"

#include "plugin/VersionChecker.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main (int argc, char* argv[])
{
    // An offline render never asks the maker's site for updates.
    VersionChecker::disableChecks();
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    RenderOptions options;
    if (auto error = RenderOptions::parse (arguments, options); error.isNotEmpty())
    {
        std::fprintf (stderr, "prismora-render: error: %s\n", error.toRawUTF8());
        return 2;
    }
    if (options.showHelp)
    {
        std::fputs (RenderOptions::usage().toRawUTF8(), stdout);
        std::fputs (RenderSession::describeParameters().toRawUTF8(), stdout);
        return 0;
    }

    RenderSession session (options);
    if (auto error = session.run(); error.isNotEmpty())
    {
        std::fprintf (stderr, "prismora-render: error: %s\n", error.toRawUTF8());
        return 1;
    }

    if (options.printSummary)
        std::printf ("%s\n", session.describeResult().toRawUTF8());
    // Last, on a line of its own, so that a script can take the final line whatever else is asked for.
    if (options.printAnalysis)
        std::printf ("%s\n", session.describeAnalysisAsJson().toRawUTF8());
    return 0;
}
