#include "BenchSupport.h"
#include "dsp/NetworkKernel.h"
#include "dsp/PartitionedConvolution.h"
#include "dsp/simd/Cpu.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

// The convolution engine alone: stereo blocks through a 0.5 s response at 48 kHz (24000 taps), as the
// picture's response is loaded. Arguments: host block size, partition size, AVX2 loops (1) or the
// portable ones (0). The SlowestBlock variant times each block of a whole cycle of two partitions
// (the span of one pass over the history) and reports the slowest one: equal to the plain mean when
// the work is spread evenly.
namespace
{
using bench_support::kSampleRate;
constexpr int kResponseLength = 24000;

void runEngine (benchmark::State& state, bool slowestOfCycle)
{
    const int blockSize = (int) state.range (0);
    const int partitionSize = (int) state.range (1);
    const bool wide = state.range (2) != 0;
    if (wide && !simd::avx2Available())
    {
        state.SkipWithError ("no AVX2 on this processor");
        return;
    }

    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> response ((size_t) kResponseLength);
    for (int i = 0; i < kResponseLength; ++i)
        response[(size_t) i] = dist (rng) * std::exp (-6.0f * (float) i / (float) kResponseLength);

    PartitionedConvolution convolution;
    convolution.prepare (kSampleRate, blockSize, kResponseLength, partitionSize);
    convolution.setWideVectors (wide);
    convolution.setResponse (convolution.makeResponse (response.data(), kResponseLength, 0.01f));

    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    for (int k = 0; k < blockSize; ++k)
        left[(size_t) k] = dist (rng), right[(size_t) k] = dist (rng);
    std::vector<float> outLeft ((size_t) blockSize), outRight ((size_t) blockSize);

    const int cycle = slowestOfCycle ? std::max (1, 2 * convolution.getPartitionSize() / blockSize) : 1;
    for (auto _ : state)
    {
        double slowest = 0.0;
        for (int b = 0; b < cycle; ++b)
        {
            const auto start = std::chrono::steady_clock::now();
            convolution.process (left.data(), right.data(), outLeft.data(), outRight.data(), blockSize);
            benchmark::DoNotOptimize (outLeft.data());
            benchmark::DoNotOptimize (outRight.data());
            slowest =
                std::max (slowest, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        }
        if (slowestOfCycle)
            state.SetIterationTime (slowest);
    }
    if (!slowestOfCycle)
        bench_support::reportRealTime (state, blockSize / kSampleRate);
}
void BM_PartitionedConvolution (benchmark::State& state) { runEngine (state, false); }
void BM_PartitionedConvolutionSlowestBlock (benchmark::State& state) { runEngine (state, true); }
} // namespace

BENCHMARK (BM_PartitionedConvolution)
    ->Unit (benchmark::kMicrosecond)
    ->ArgNames ({ "block", "partition", "avx2" })
    ->Args ({ 512, 256, 1 })
    ->Args ({ 512, 512, 1 })
    ->Args ({ 512, 1024, 1 })
    ->Args ({ 512, 2048, 1 })
    ->Args ({ 512, 512, 0 })
    ->Args ({ 512, 1024, 0 })
    ->Args ({ 64, 128, 1 })
    ->Args ({ 64, 256, 1 })
    ->Args ({ 128, 256, 1 })
    ->Args ({ 128, 512, 1 })
    ->Args ({ 2048, 2048, 1 })
    ->Args ({ 2048, 4096, 1 });

BENCHMARK (BM_PartitionedConvolutionSlowestBlock)
    ->Unit (benchmark::kMicrosecond)
    ->UseManualTime()
    ->ArgNames ({ "block", "partition", "avx2" })
    ->Args ({ 512, 512, 1 })
    ->Args ({ 512, 1024, 1 })
    ->Args ({ 256, 512, 1 })
    ->Args ({ 64, 256, 1 });
