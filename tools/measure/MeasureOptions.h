#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// The command line of prismora-measure, parsed but not yet checked against the processor's parameters.
class MeasureOptions
{
public:
    static constexpr double kDefaultRate = 48000.0;

    double sampleRate = kDefaultRate;
    int blockSize = 512;
    bool fullyWet = false;
    bool noPreDelay = false;
    bool noEarlyReflections = false;
    // One setting instead of the default table: parameter id and value, in order.
    std::vector<std::pair<juce::String, float>> settings;
    bool oneSetting = false;
    // The jump whose click is measured: parameter, from, to.
    juce::String jumpParameter = "wetDryMix";
    float jumpFrom = 0.0f;
    float jumpTo = 100.0f;
    juce::Array<juce::File> impulseResponses; // measure these files instead of the processor, a row each
    juce::File plot;
    juce::File savedResponse; // the first row's impulse response, as rendered
    bool showHelp = false;

    // Fills options from the arguments after the program name; an empty string or the reason.
    static juce::String parse (const juce::StringArray& arguments, MeasureOptions& options);
    static juce::String usage();
};
