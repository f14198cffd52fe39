#include "analysis/ImageAnalyser.h"
#include "dsp/ConvolutionEarlyReflections.h"
#include "plugin/AnalysisBlend.h"

#include <benchmark/benchmark.h>

#include <juce_graphics/juce_graphics.h>

// Building the picture's early pattern on the message thread: what a new picture costs there (the
// tone's transform, the room, the velvet noise, both ears' partition spectra) and what a decay change
// costs (all but the tone). The largest room (120 ms window) at 48 kHz and at 96 kHz.
namespace
{
ImageAnalysisResult analysedPicture()
{
    juce::Image image (juce::Image::RGB, 240, 160, true);
    juce::Graphics g (image);
    g.setGradientFill (
        juce::ColourGradient (juce::Colours::darkorange, 0.0f, 0.0f, juce::Colours::navy, 240.0f, 160.0f, false));
    g.fillAll();
    g.setColour (juce::Colours::white);
    for (int x = 0; x < 240; x += 12)
        g.fillRect (x, 0, 5, 160);
    ImageAnalysisResult result;
    result.mode = 0;
    ImageAnalyser::runStages (image, 0, result, [] { return false; });
    result.roomSize = 1.0f; // the longest pattern there is
    return result;
}

void BM_EarlyPatternForANewPicture (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto analysis = analysedPicture();
    const auto picture = AnalysisBlend::earlyPictureOf (analysis);
    ConvolutionEarlyReflections path;
    path.prepare (rate, 512);
    for (auto _ : state)
        path.setPicture (picture, analysis.impulseResponse, analysis.impulseResponseSampleRate, 2.5f);
    if (path.getHeardPattern().windowSeconds < 0.119f)
        state.SkipWithError ("not the longest pattern");
}

void BM_EarlyPatternForANewDecay (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto analysis = analysedPicture();
    ConvolutionEarlyReflections path;
    path.prepare (rate, 512);
    path.setPicture (AnalysisBlend::earlyPictureOf (analysis), analysis.impulseResponse,
                     analysis.impulseResponseSampleRate, 2.5f);
    float decay = 2.5f;
    for (auto _ : state)
    {
        decay = decay > 3.0f ? 2.5f : decay + 0.1f;
        path.setDecay (decay);
    }
}
} // namespace

BENCHMARK (BM_EarlyPatternForANewPicture)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EarlyPatternForANewDecay)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
