#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// The command line of prismora-render, parsed but not yet checked against the processor's parameters
// (their IDs and ranges belong to the processor, so RenderSession checks them).
class RenderOptions
{
public:
    static constexpr int kDefaultBlockSize = 512;
    static constexpr int kMaxBlockSize = 65536;
    static constexpr double kMinBpm = 20.0;
    static constexpr double kMaxBpm = 999.0;

    // --at SECONDS id=value: a parameter change at the block holding that time of the output.
    struct TimedChange
    {
        double seconds = 0.0;
        juce::String argument; // the time as given, for messages
        juce::String id;
        juce::String value;
    };

    juce::File input;
    juce::File output;
    std::vector<std::pair<juce::String, juce::String>> parameterSettings; // id, value text, in order
    std::vector<TimedChange> timedChanges;                                // in command-line order
    std::optional<double> bpm; // the tempo the play head reports; empty: it reports none
    int blockSize = kDefaultBlockSize;
    std::optional<double> tailSeconds; // empty: long enough for the decay to fall by 60 dB
    juce::File image;
    int preset = -1; // a factory program's index, or -1
    std::optional<int> analysisMode;
    juce::File stateToRestore;
    juce::File stateToSave;
    juce::File impulseResponseExport;
    juce::File plot;
    bool printSummary = false;
    bool printAnalysis = false;
    bool showHelp = false;

    // Fills options from the arguments after the program name. Returns an empty string on
    // success, otherwise the one-line reason.
    static juce::String parse (const juce::StringArray& arguments, RenderOptions& options);

    static juce::String usage();

    // A whole, finite decimal number ("4.5", "-12", "1e-3"); nothing else, not even trailing text.
    static std::optional<double> parseNumber (const juce::String& text);
    // "chromatic", "structural", "spectral" or "textural" (any case) as the analysisMode index.
    static std::optional<int> parseModeName (const juce::String& text);
};
