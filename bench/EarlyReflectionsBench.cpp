/*
 * Times the processor on noise after a picture has been loaded through its normal path: written to
 * a PNG, read back and analysed while messages are pumped. One variant then swaps in the pattern
 * of the largest room, which needs the finished analysis to start from. Only the copy of the input
 * and processBlock are timed, and the run counts as an error if the early reflections were not
 * active.
 */
#include "BenchSupport.h"
#include "plugin/AnalysisBlend.h"
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

// processBlock with the picture's early pattern heard through the convolutions (early reflections on).
namespace
{
using namespace bench_support;

juce::Image makePicture()
{
    juce::Image image (juce::Image::ARGB, 320, 200, true);
    juce::Graphics g (image);
    g.setGradientFill (
        juce::ColourGradient (juce::Colours::darkorange, 0.0f, 0.0f, juce::Colours::navy, 320.0f, 200.0f, false));
    g.fillAll();
    g.setColour (juce::Colours::white);
    g.fillEllipse (100.0f, 50.0f, 80.0f, 80.0f);
    return image;
}

// state.range (0) 1: the picture's own room replaced by the largest (the longest pattern, 150 ms).
void BM_ProcessBlockWithEarlyReflections (benchmark::State& state)
{
    const auto file = juce::File::createTempFile (".png");
    {
        // The inner scope closes the stream, so the file is complete before the processor opens
        // it.
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (makePicture(), out);
    }

    PrismoraProcessor processor;
    setParameter (processor, "imageInfluence", 100.0f);
    setParameter (processor, "earlyReflMix", 50.0f);
    processor.loadImage (file);
    // Waits for the thread to stop as well as for a valid result, so no analysis competes with the
    // timed blocks and the file can be deleted afterwards.
    MessagePump::runUntil ([&] { return processor.getAnalysis().valid && !processor.getAnalyser().isThreadRunning(); },
                           30000);
    file.deleteFile();
    if (state.range (0) == 1)
    {
        const auto analysis = processor.copyAnalysis();
        auto picture = AnalysisBlend::earlyPictureOf (analysis);
        // Changes a local copy: the processor's own analysis keeps its room size.
        picture.roomSize = 1.0f;
        processor.getEarlyReflections().setPicture (picture, analysis.impulseResponse,
                                                    analysis.impulseResponseSampleRate, 2.5f);
    }
    processor.prepareToPlay (kSampleRate, kBlockSize);
    // The values mirror the 50 and 100 set as parameters above, as fractions.
    if (!processor.getEarlyReflections().isActive())
        processor.getEarlyReflections().setMix (0.5f, 1.0f);

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);
    juce::AudioBuffer<float> input (2, kBlockSize);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kBlockSize; ++k)
            input.setSample (c, k, dist (rng));

    juce::AudioBuffer<float> buffer (2, kBlockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // processBlock works in place, so without a new copy each block would process the previous
        // output.
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    if (!processor.getEarlyReflections().isActive())
        state.SkipWithError ("the early reflections were not active");
    state.counters["window_ms"] = 1000.0 * processor.getEarlyReflections().getHeardPattern().windowSeconds;
    // A block is 512 / 48000 s, about 10.7 ms; at 100 us of CPU each the factor would be about
    // 107.
    reportRealTime (state, kBlockSize / kSampleRate);
}
} // namespace

BENCHMARK (BM_ProcessBlockWithEarlyReflections)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
