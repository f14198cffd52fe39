// Heap memory of one prepared processor without a picture, at each common sample rate: the lines,
// the pre-delay (room for a synced note of up to a second) and the buffers prepareToPlay sizes.

#include "CountingAllocator.h"

#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr double kMegabyte = 1024.0 * 1024.0;

void BM_PreparedProcessorMemory (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    double held = 0.0;
    {
        // What the first processor of a process sets up once (the update checker, the framework's
        // singletons) is not counted.
        PrismoraProcessor first;
        first.prepareToPlay (rate, 512);
    }
    for (auto _ : state)
    {
        const auto before = CountingAllocator::bytesInUse();
        auto processor = std::make_unique<PrismoraProcessor>();
        processor->prepareToPlay (rate, 512);
        held = (double) (CountingAllocator::bytesInUse() - before);
        benchmark::DoNotOptimize (processor.get());
    }
    state.counters["held_MB"] = held / kMegabyte;
}
} // namespace

BENCHMARK (BM_PreparedProcessorMemory)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Iterations (1);
