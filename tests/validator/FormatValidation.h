#pragma once

#include "HostedPlugin.h"
#include "InputSignal.h"
#include "Report.h"

#include <cstdint>
#include <random>

// How much of each randomised check one run does.
struct ValidationSizes
{
    // Sized so that one format takes a little over a minute on the build machine: long enough for
    // tails of the longest decay to build up at every rate and block size.
    double secondsPerConfiguration = 60.0; // audio at each sample rate and block size
    int stateSteps = 5000;                 // random set / save / restore steps
    int instances = 4;                     // run side by side
    double secondsPerInstance = 120.0;
    int editorCycles = 24; // editor opened and closed while audio runs
};

// Everything the validator does to one format of the plug-in, as a host would, with one seed.
// Runs on the message thread; audio runs there too except where a check says otherwise.
class FormatValidation
{
public:
    FormatValidation (juce::String formatName, std::uint32_t seed, ValidationSizes sizes, Report& report);

    void run (bool withEditor);

private:
    void checkBusLayouts();
    void checkRatesAndBlockSizes();
    void checkSaveAndRestore();
    void checkSeveralInstances();
    void checkEditorWhileAudioRuns();

    // Restores a state and checks that the host reads what it holds and the plug-in saves it again.
    void restoreAndCheck (HostedPlugin& hosted, const juce::MemoryBlock& state, const std::vector<float>& values,
                          int blockSize, InputSignal& input, const juce::String& where);

    std::unique_ptr<HostedPlugin> load (double sampleRate, int blockSize);
    // Stereo in and out at this rate and block size; false (reported) when the plug-in refuses.
    bool prepare (HostedPlugin& hosted, double sampleRate, int blockSize);

    juce::String formatName;
    bool lv2;
    std::mt19937 random;
    ValidationSizes sizes;
    Report& report;
};
