#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

class PrismoraProcessor;
class RenderPlayHead;

// One offline render: the real processor, set up the way a host sets it up, fed with a file.
// Everything runs on the message thread (the program's main thread), which also plays the audio
// thread's part, so nothing else touches the processor while a block is processed.
class RenderSession
{
public:
    explicit RenderSession (RenderOptions optionsToUse);
    ~RenderSession();

    // Message thread. Returns an empty string on success, otherwise the one-line reason; on failure
    // neither the output nor the saved state is left behind.
    juce::String run();

    // After a successful run: the output's length and peak, and the headline values of the
    // installed analysis (or that there is none).
    juce::String describeResult() const;

    // After a successful run: the installed analysis as one line of JSON (see AnalysisJson).
    juce::String describeAnalysisAsJson() const;

    // For --help: every parameter's ID with its range, unit and default (a choice's and a switch's
    // names), then the factory presets' names. Message thread.
    static juce::String describeParameters();

    // How long to wait for a picture's analysis before giving up.
    static constexpr int kAnalysisTimeoutMs = 180 * 1000;

    // The largest --state file read; a saved state is a few kilobytes.
    static constexpr size_t kMaxStateBytes = 64 * 1024 * 1024;

private:
    juce::String openInput();
    juce::String openOutput();
    juce::String restoreState();
    juce::String applyParameterSettings();
    juce::String loadPicture();
    juce::String waitForAnalysis();
    juce::String prepareProcessor();
    juce::String writeImpulseResponse();
    juce::String renderToOutput();
    juce::String writePlot (const juce::Image& image);
    juce::String writeSavedState();
    juce::String moveFilesIntoPlace();

    static juce::String setParameter (PrismoraProcessor& processor, const juce::String& id, const juce::String& text);
    // The plain value text names for the parameter id, or the reason it names none.
    static juce::String readParameterValue (PrismoraProcessor& processor, const juce::String& id,
                                            const juce::String& text, float& value);

    // A --at change, checked: the parameter and its plain value, and the output sample it lands at.
    struct ScheduledChange
    {
        juce::int64 sample = 0;
        juce::String argument;
        juce::RangedAudioParameter* parameter = nullptr;
        float value = 0.0f;
    };
    juce::String scheduleTimedChanges();
    std::vector<ScheduledChange> scheduledChanges; // in the order they apply

    RenderOptions options;
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    // The output is written to a hidden file beside it and renamed at the end; the writer goes first.
    std::unique_ptr<juce::TemporaryFile> temporaryOutput;
    juce::FileOutputStream* outputStream = nullptr; // owned by writer
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::unique_ptr<juce::TemporaryFile> temporaryState;
    std::unique_ptr<juce::TemporaryFile> temporaryImpulseResponse;
    std::unique_ptr<juce::TemporaryFile> temporaryPlot;
    // Before the processor, which holds a pointer to it, so that it outlives the processor.
    std::unique_ptr<RenderPlayHead> playHead;
    std::unique_ptr<PrismoraProcessor> processor;
    bool analysisRequested = false;

    juce::int64 renderedSamples = 0;
    double sampleRate = 0.0;
    float outputPeak = 0.0f;
};
