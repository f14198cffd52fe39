#include "BenchSupport.h"
#include "dsp/Ducker.h"
#include "dsp/WetToneFilter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

// The wet cuts and the ducker alone over 512-sample stereo blocks of noise at 48 kHz: both cuts held
// (low 120 Hz, high 8 kHz), both cuts gliding all the time, and the ducker pulling the wet down (the dry noise above
// its knee).
namespace
{
using namespace bench_support;

std::vector<float> noise (unsigned seed, float level)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    std::vector<float> samples ((size_t) kBlockSize);
    for (auto& s : samples)
        s = dist (rng);
    return samples;
}

void BM_WetCutsHeld (benchmark::State& state)
{
    WetToneFilter low (WetToneFilter::Kind::lowCut), high (WetToneFilter::Kind::highCut);
    low.prepare (kSampleRate);
    high.prepare (kSampleRate);
    const auto inLeft = noise (1, 0.25f), inRight = noise (2, 0.25f);
    std::vector<float> left ((size_t) kBlockSize), right ((size_t) kBlockSize);
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        left = inLeft;
        right = inRight;
        low.setCutoff (120.0f);
        high.setCutoff (8000.0f);
        WetToneFilter::processBoth (low, high, left.data(), right.data(), kBlockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    reportRealTime (state, kBlockSize / kSampleRate);
}

// A new cutoff every block, so that both cuts always glide.
void BM_WetCutsGliding (benchmark::State& state)
{
    WetToneFilter low (WetToneFilter::Kind::lowCut), high (WetToneFilter::Kind::highCut);
    low.prepare (kSampleRate);
    high.prepare (kSampleRate);
    const auto inLeft = noise (1, 0.25f), inRight = noise (2, 0.25f);
    std::vector<float> left ((size_t) kBlockSize), right ((size_t) kBlockSize);
    juce::ScopedNoDenormals noDenormals;
    int block = 0;
    for (auto _ : state)
    {
        left = inLeft;
        right = inRight;
        const bool even = (block++ % 2) == 0;
        low.setCutoff (even ? 100.0f : 140.0f);
        high.setCutoff (even ? 7000.0f : 9000.0f);
        WetToneFilter::processBoth (low, high, left.data(), right.data(), kBlockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    reportRealTime (state, kBlockSize / kSampleRate);
}

void BM_DuckerPulling (benchmark::State& state)
{
    Ducker ducker;
    ducker.prepare (kSampleRate);
    const auto dryLeft = noise (3, 0.25f), dryRight = noise (4, 0.25f);
    std::vector<float> left ((size_t) kBlockSize, 0.1f), right ((size_t) kBlockSize, 0.1f);
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        ducker.setTargets (12.0f, 300.0f);
        ducker.process (dryLeft.data(), dryRight.data(), left.data(), right.data(), kBlockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        // The wet level stays where it was, so that the multiplies never reach denormals.
        std::fill (left.begin(), left.end(), 0.1f);
        std::fill (right.begin(), right.end(), 0.1f);
    }
    reportRealTime (state, kBlockSize / kSampleRate);
}
} // namespace

BENCHMARK (BM_WetCutsHeld)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_WetCutsGliding)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DuckerPulling)->Unit (benchmark::kMicrosecond);
