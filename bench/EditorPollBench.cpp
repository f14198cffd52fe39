// Cost of the editor's 50 ms poll with a valid result installed, alone and together with the
// repaint it asks for (rendered offscreen), against the copy of the result record on its own.

#include "plugin/PluginProcessor.h"
#include "plugin/VersionChecker.h"
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
struct EditorFixture
{
    EditorFixture()
    {
        VersionChecker::disableChecks();
        processor = std::make_unique<PrismoraProcessor>();

        juce::Image picture (juce::Image::ARGB, 1200, 800, true);
        {
            juce::Graphics g (picture);
            g.setGradientFill (juce::ColourGradient (juce::Colours::darkblue, 0.0f, 0.0f, juce::Colours::orange,
                                                     1200.0f, 800.0f, false));
            g.fillAll();
        }
        processor->currentImage = picture;

        // A result as the analysis installs it: the full two-second response at 22050 Hz.
        processor->pendingResult.impulseResponse.assign (44100, 0.0f);
        for (size_t i = 0; i < processor->pendingResult.impulseResponse.size(); ++i)
            processor->pendingResult.impulseResponse[i] = 0.5f * std::sin (0.01f * (float)i);
        processor->pendingResult.impulseResponseSampleRate = 22050.0;
        processor->pendingResult.valid = true;
        processor->resultPending = true;
        processor->handleAsyncUpdate();

        editor = std::make_unique<PrismoraEditor> (*processor);
        editor->stopTimer(); // the benchmark drives the poll itself
    }

    std::unique_ptr<PrismoraProcessor> processor;
    std::unique_ptr<PrismoraEditor> editor;
};

void BM_EditorPoll (benchmark::State& state)
{
    EditorFixture f; // made per run, so that it is gone before the framework shuts down
    for (auto _ : state)
    {
        f.editor->timerCallback();
        benchmark::DoNotOptimize (f.editor->imageDisplay.analysisResult.impulseResponse.data());
    }
}
BENCHMARK (BM_EditorPoll)->Unit (benchmark::kMicrosecond);

void BM_EditorPollAndRepaint (benchmark::State& state)
{
    EditorFixture f;
    for (auto _ : state)
    {
        f.editor->timerCallback();
        auto snapshot = f.editor->createComponentSnapshot (f.editor->getLocalBounds());
        benchmark::DoNotOptimize (snapshot);
    }
}
BENCHMARK (BM_EditorPollAndRepaint)->Unit (benchmark::kMicrosecond);

void BM_ResultRecordCopy (benchmark::State& state)
{
    EditorFixture f;
    ImageAnalysisResult copy;
    for (auto _ : state)
    {
        copy = f.processor->audioResult;
        benchmark::DoNotOptimize (copy.impulseResponse.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_ResultRecordCopy)->Unit (benchmark::kMicrosecond);
} // namespace
