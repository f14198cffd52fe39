// Cost of each analysis mode on a 12-megapixel picture (made here, so decoding is not measured), and of
// the response layers on their own.
#include "analysis/ChromaticAnalyser.h"
#include "analysis/DelayTopology.h"
#include "analysis/ImageAnalyser.h"
#include "analysis/ImpulseResponseBuilder.h"
#include "analysis/SpectralAnalyser.h"
#include "analysis/StructuralAnalyser.h"
#include "analysis/TexturalAnalyser.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <random>

namespace
{
// 4000 x 3000: smooth colour ramps with pixel noise and a few hard-edged shapes.
const juce::Image& twelveMegapixels()
{
    // The lambda runs on the first call, and later calls return the same image. Each benchmark
    // asks for it before its timed loop, so making the picture is not in the figures.
    static const juce::Image picture = []
    {
        constexpr int width = 4000, height = 3000;
        juce::Image image (juce::Image::ARGB, width, height, true);
        // A fixed seed gives the same noise on each run, so figures from different runs measure
        // the same pixels.
        std::mt19937 generator (1234);
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
        {
            auto* row = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));
            for (int x = 0; x < width; ++x)
            {
                // The remainder is 0 to 31, so the noise is -16 to 15. The cast comes before the
                // subtraction because the generator's values are unsigned and would wrap below
                // zero. One value serves all three channels of a pixel.
                const int noise = (int) (generator() % 32) - 16;
                // Cells of 400 x 300 make a 10 x 10 grid, and every third diagonal of it is a
                // shape: x = 800, y = 300 is cell (2, 1), sum 3, inside; x = 400, y = 0 has sum 1,
                // outside.
                const bool inShape = ((x / 400) + (y / 300)) % 3 == 0;
                // The clamp has to come before the narrowing: a ramp value of 254 with noise 15 is
                // 269, which would wrap to 13 instead of staying at 255.
                const auto channel = [noise] (int v) { return (juce::uint8) juce::jlimit (0, 255, v + noise); };
                // A shape fixes red at 230 and blue at 40, while green keeps its vertical ramp
                // through it. With alpha at 255 the premultiplied pixel holds the plain colour
                // values.
                row[x].setARGB (255, channel (inShape ? 230 : x * 255 / width), channel (y * 255 / height),
                                channel (inShape ? 40 : 255 - x * 255 / width));
            }
        }
        return image;
    }();
    return picture;
}

// 4000 x 3000 greys (a noisy ramp): every pixel takes the slower exact route to its level.
const juce::Image& twelveMegapixelGreys()
{
    static const juce::Image picture = []
    {
        constexpr int width = 4000, height = 3000;
        juce::Image image (juce::Image::ARGB, width, height, true);
        std::mt19937 generator (4321);
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
        {
            auto* row = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));
            for (int x = 0; x < width; ++x)
            {
                // Halfway across, x = 2000 gives 127, so the levels there spread from 111 to 142.
                // The clamp matters only near the two ends.
                const auto level = (juce::uint8) juce::jlimit (0, 255, x * 255 / width + (int) (generator() % 32) - 16);
                row[x].setARGB (255, level, level, level);
            }
        }
        return image;
    }();
    return picture;
}

// Answers false whenever it is asked, so no stage is cut short through it.
const AnalysisExitCheck kNeverExit = [] { return false; };

// The stage is a template argument, so each analyser gets its own instance of one loop; all of
// them must keep this exact signature.
template <bool (*Stage) (const juce::Image&, ImageAnalysisResult&, const AnalysisExitCheck&)>
void BM_Stage (benchmark::State& state)
{
    const auto& picture = twelveMegapixels();
    for (auto _ : state)
    {
        // A fresh result each time keeps one iteration from reusing the storage of the last.
        // Making and destroying it is therefore part of the measured time.
        ImageAnalysisResult result;
        benchmark::DoNotOptimize (Stage (picture, result, kNeverExit));
        benchmark::DoNotOptimize (result.impulseResponse.data());
    }
}

// Same loop and picture size as the chromatic instance of BM_Stage, so the two figures differ by
// what the pixels hold.
void BM_ChromaticStageGreys (benchmark::State& state)
{
    const auto& picture = twelveMegapixelGreys();
    for (auto _ : state)
    {
        ImageAnalysisResult result;
        benchmark::DoNotOptimize (ChromaticAnalyser::analyse (picture, result, kNeverExit));
    }
}

// The whole analysis of one mode as the analyser thread runs it: stage, then topology.
void BM_Mode (benchmark::State& state)
{
    const auto& picture = twelveMegapixels();
    const int mode = (int) state.range (0);
    for (auto _ : state)
    {
        ImageAnalysisResult result;
        // The mode goes into the result as well as into the call below, and the two must agree.
        result.mode = mode;
        benchmark::DoNotOptimize (ImageAnalyser::runStages (picture, mode, result, kNeverExit));
        benchmark::DoNotOptimize (result.feedbackMatrix.data());
    }
}

// Works on a result that no stage has filled, which gives the topology's cost apart from the stage
// that precedes it in BM_Mode.
void BM_Topology (benchmark::State& state)
{
    const auto& picture = twelveMegapixels();
    for (auto _ : state)
    {
        ImageAnalysisResult result;
        DelayTopology::computeTopology (picture, result);
        benchmark::DoNotOptimize (result.feedbackMatrix.data());
    }
}

// N full-length decaying oscillations, as the resonance layers add them.
void BM_ResonanceBank (benchmark::State& state)
{
    const int bands = (int) state.range (0);
    // Factor per sample for a time constant of 3 s: after 3 * kSampleRate samples the amplitude is
    // down to 1/e, about 0.37.
    const double decay = std::exp (-1.0 / (3.0 * ImpulseResponseBuilder::kSampleRate));
    for (auto _ : state)
    {
        ImpulseResponseBuilder builder;
        for (int k = 0; k < bands; ++k)
            builder.addDampedOscillation (0, 0.1, decay, 0.1 * k, 0.01 + 0.02 * k,
                                          ImpulseResponseBuilder::Waveform::sine, 1e-8);
        benchmark::DoNotOptimize (builder.getSamples().data());
    }
    // An item is one sample of one band, so the rates of banks of different sizes can be compared
    // directly.
    state.SetItemsProcessed (state.iterations() * bands * ImpulseResponseBuilder::kLength);
}

// The same bank with one sine per sample, for comparison with the phasor form.
void BM_ResonanceBankDirect (benchmark::State& state)
{
    const int bands = (int) state.range (0);
    const double decay = std::exp (-1.0 / (3.0 * ImpulseResponseBuilder::kSampleRate));
    for (auto _ : state)
    {
        // Allocated and zeroed inside the timed loop, as the builder is in the benchmark above, so
        // both forms pay for their buffer.
        std::vector<float> samples ((size_t) ImpulseResponseBuilder::kLength, 0.0f);
        for (int k = 0; k < bands; ++k)
        {
            double a = 0.1;
            // Steps are in radians per sample. Even band 143 of the largest bank above has 0.01 +
            // 0.02 * 143 = 2.87, still below pi, so no band folds over.
            const double step = 0.01 + 0.02 * k, phase = 0.1 * k;
            for (int n = 0; n < ImpulseResponseBuilder::kLength; ++n)
            {
                samples[(size_t) n] = (float) (samples[(size_t) n] + a * std::sin (n * step + phase));
                // Multiplied after use, so sample n has the amplitude 0.1 * decay^n and the first
                // one the full 0.1.
                a *= decay;
            }
        }
        benchmark::DoNotOptimize (samples.data());
    }
    state.SetItemsProcessed (state.iterations() * bands * ImpulseResponseBuilder::kLength);
}

void BM_SparseImpulses (benchmark::State& state)
{
    for (auto _ : state)
    {
        ImpulseResponseBuilder builder;
        // Seeded again in each iteration, so that all of them start from the same random sequence
        // and do the same work.
        std::mt19937 generator (99);
        builder.addSparseImpulses (generator, ImpulseResponseBuilder::kLength, 0, 200.0, 0.3,
                                   [] (double t)
                                   { return ImpulseResponseBuilder::attackDecayEnvelope (t, 0.005, 2.0); });
        benchmark::DoNotOptimize (builder.getSamples().data());
    }
}

void BM_Finish (benchmark::State& state)
{
    for (auto _ : state)
    {
        ImpulseResponseBuilder builder;
        // One sample that is not zero, so the response being finished is not pure silence.
        builder.getSamples()[100] = 0.7f;
        ImageAnalysisResult result;
        builder.finishInto (result, 1e-6);
        benchmark::DoNotOptimize (result.impulseResponse.data());
    }
}
} // namespace

// The explicit names replace the template expressions that would otherwise be reported.
BENCHMARK (BM_Stage<&ChromaticAnalyser::analyse>)->Name ("BM_ChromaticStage")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Stage<&StructuralAnalyser::analyse>)->Name ("BM_StructuralStage")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Stage<&SpectralAnalyser::analyse>)->Name ("BM_SpectralStage")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Stage<&TexturalAnalyser::analyse>)->Name ("BM_TexturalStage")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ChromaticStageGreys)->Unit (benchmark::kMillisecond);
// Both ends are included: modes 0, 1, 2 and 3.
BENCHMARK (BM_Mode)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Topology)->Unit (benchmark::kMillisecond);
// 64 is the size the direct bank also runs at, so compare those two; 63 shows the cost just below
// it.
BENCHMARK (BM_ResonanceBank)->Arg (63)->Arg (64)->Arg (144)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ResonanceBankDirect)->Arg (64)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SparseImpulses)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Finish)->Unit (benchmark::kMillisecond);
