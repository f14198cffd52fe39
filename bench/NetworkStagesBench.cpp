#include "BenchSupport.h"
#include "dsp/NetworkKernel.h"
#include "dsp/ReverbEngine.h"
#include "dsp/simd/Cpu.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

// The network alone at its default settings, 512-sample stereo blocks of noise, with its AVX2 loops
// (1) or the portable four-wide ones every other processor runs (0). Both run in the same binary, so
// the difference is those loops and nothing else of the code's layout.
namespace
{
using namespace bench_support;

void BM_NetworkBlock (benchmark::State& state)
{
    const bool wide = state.range (0) != 0;
    if (wide && !simd::avx2Available())
    {
        state.SkipWithError ("no AVX2 on this processor");
        return;
    }

    ReverbEngine network;
    network.prepare (kSampleRate, kBlockSize);
    network.setWideVectors (wide);
    const BlockParameters params;

    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);
    constexpr int kInputBlocks = 64;
    std::vector<juce::AudioBuffer<float>> inputs;
    for (int b = 0; b < kInputBlocks; ++b)
    {
        inputs.emplace_back (2, kBlockSize);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kBlockSize; ++k)
                inputs.back().setSample (c, k, dist (rng));
    }

    juce::ScopedNoDenormals noDenormals; // as the processor runs it
    juce::AudioBuffer<float> buffer (2, kBlockSize);
    int next = 0;
    for (auto _ : state)
    {
        buffer.makeCopyOf (inputs[(size_t) next], true);
        next = (next + 1) % kInputBlocks;
        network.process (buffer, params, 0.0f);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTime (state, kBlockSize / kSampleRate);
}
} // namespace

BENCHMARK (BM_NetworkBlock)->Unit (benchmark::kMicrosecond)->ArgName ("avx2")->Arg (0)->Arg (1);
