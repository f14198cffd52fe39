#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

// One framework for the whole run, owned here rather than by a function-local static: a static one
// would outlive JUCE's own shutdown list (made after it, so destroyed first) and crash at exit.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
