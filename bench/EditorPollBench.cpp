// Cost of the editor's 50 ms poll with a valid result installed: the poll alone; a full repaint of
// the window after it (what every tick used to cost); and an idle window, where each tick is
// followed by painting exactly what it asked to repaint, as a host's window would. The last is the
// idle editor's real cost per tick, against a 50 ms tick (1 % of a core is 500 us per tick).

#include "plugin/PluginProcessor.h"
#include "plugin/VersionChecker.h"
#include "support/PrismoraProcessorTestAccess.h"
#include "support/RepaintRecorder.h"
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
        PrismoraProcessorTestAccess::showImage (*processor, picture);

        // A result as the analysis installs it: the full two-second response at 22050 Hz.
        ImageAnalysisResult result;
        result.impulseResponse.assign (44100, 0.0f);
        for (size_t i = 0; i < result.impulseResponse.size(); ++i)
            result.impulseResponse[i] = 0.5f * std::sin (0.01f * (float) i);
        result.impulseResponseSampleRate = 22050.0;
        result.valid = true;
        processor->receiveAnalysisResult (std::move (result));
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

// Paints what the ticks asked for into the window's image, clipped to it.
void paintDirty (juce::Component& editor, juce::Image& canvas, const juce::RectangleList<int>& dirty)
{
    if (dirty.isEmpty())
        return;
    juce::Graphics g (canvas);
    g.reduceClipRegion (dirty);
    editor.paintEntireComponent (g, true);
}

void BM_IdleEditorTickAndItsRepaints (benchmark::State& state)
{
    EditorFixture f;
    f.editor->setVisible (true);
    juce::Image canvas (juce::Image::ARGB, f.editor->getWidth(), f.editor->getHeight(), true);
    auto& recorder = RepaintRecorder::installOn (*f.editor);
    for (int i = 0; i < 3; ++i) // the first ticks mirror the picture and the result
        f.editor->timerCallback();
    recorder.take();

    double paintedPixels = 0.0;
    for (auto _ : state)
    {
        f.editor->timerCallback();
        const auto dirty = recorder.take();
        for (const auto& r : dirty)
            paintedPixels += (double) r.getWidth() * r.getHeight();
        paintDirty (*f.editor, canvas, dirty);
    }
    state.counters["paintedPixelsPerTick"] = benchmark::Counter (paintedPixels, benchmark::Counter::kAvgIterations);
}
BENCHMARK (BM_IdleEditorTickAndItsRepaints)->Unit (benchmark::kMicrosecond);

// For scale: a tick after the host moved one knob, painting what that asked for.
void BM_EditorTickAfterAValueChangeAndItsRepaints (benchmark::State& state)
{
    EditorFixture f;
    f.editor->setVisible (true);
    juce::Image canvas (juce::Image::ARGB, f.editor->getWidth(), f.editor->getHeight(), true);
    auto& recorder = RepaintRecorder::installOn (*f.editor);
    auto* width = f.processor->getValueTreeState().getParameter ("stereoWidth");
    f.editor->timerCallback();
    recorder.take();

    double paintedPixels = 0.0;
    bool high = false;
    for (auto _ : state)
    {
        high = !high;
        width->setValueNotifyingHost (high ? 0.8f : 0.2f);
        f.editor->timerCallback();
        const auto dirty = recorder.take();
        for (const auto& r : dirty)
            paintedPixels += (double) r.getWidth() * r.getHeight();
        paintDirty (*f.editor, canvas, dirty);
    }
    state.counters["paintedPixelsPerTick"] = benchmark::Counter (paintedPixels, benchmark::Counter::kAvgIterations);
}
BENCHMARK (BM_EditorTickAfterAValueChangeAndItsRepaints)->Unit (benchmark::kMicrosecond);

// The RESPONSE view showing: an idle tick (nothing to work out), and a tick after the host moved a
// knob it depends on (the band decays and the echogram worked out again, and the view painted).
void BM_ResponseViewTick (benchmark::State& state)
{
    const bool knobMoves = state.range (0) != 0;
    EditorFixture f;
    f.editor->setVisible (true);
    f.editor->showResponse (true);
    juce::Image canvas (juce::Image::ARGB, f.editor->getWidth(), f.editor->getHeight(), true);
    auto& recorder = RepaintRecorder::installOn (*f.editor);
    auto* decay = f.processor->getValueTreeState().getParameter ("decayTime");
    f.editor->timerCallback();
    recorder.take();

    bool high = false;
    for (auto _ : state)
    {
        if (knobMoves)
        {
            high = !high;
            decay->setValueNotifyingHost (high ? 0.6f : 0.4f);
        }
        f.editor->timerCallback();
        paintDirty (*f.editor, canvas, recorder.take());
    }
    state.counters["computations"] = benchmark::Counter ((double) f.editor->getResponseComputations());
}
BENCHMARK (BM_ResponseViewTick)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

void BM_ResultRecordCopy (benchmark::State& state)
{
    EditorFixture f;
    ImageAnalysisResult copy;
    for (auto _ : state)
    {
        copy = f.processor->getAnalysis();
        benchmark::DoNotOptimize (copy.impulseResponse.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_ResultRecordCopy)->Unit (benchmark::kMicrosecond);
} // namespace
