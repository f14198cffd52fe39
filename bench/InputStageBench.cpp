#include "BenchSupport.h"
#include "dsp/InputStage.h"
#include "dsp/simd/Cpu.h"

#include <benchmark/benchmark.h>

#include <random>

// The input stage alone (sanitising, pre-delay, the diffusers in series) over 512-sample stereo
// blocks of noise at the default diffusion, with its AVX2 diffusers (1) or the portable ones (0).
namespace
{
using namespace bench_support;

void BM_InputStage (benchmark::State& state)
{
    const bool wide = state.range (0) != 0;
    if (wide && !simd::avx2Available())
    {
        state.SkipWithError ("no AVX2 on this processor");
        return;
    }
    InputStage stage;
    stage.prepare (kSampleRate, kBlockSize);
    stage.setWideVectors (wide);
    stage.setDiffusion (50.0f);

    std::mt19937 rng (99);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);
    juce::AudioBuffer<float> input (2, kBlockSize);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kBlockSize; ++k)
            input.setSample (c, k, dist (rng));

    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        stage.process (input, kBlockSize, 20.0f, false);
        benchmark::DoNotOptimize (stage.diffused());
    }
    reportRealTime (state, kBlockSize / kSampleRate);
}
} // namespace

BENCHMARK (BM_InputStage)->Unit (benchmark::kMicrosecond)->ArgName ("avx2")->Arg (0)->Arg (1);
