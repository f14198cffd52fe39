#pragma once

#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

// What the processBlock benchmarks share: the session they stand for, setting a parameter as a host
// does, and the real-time factor they report.
namespace bench_support
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

inline void setParameter (PrismoraProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getValueTreeState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Seconds of audio per second of CPU, as the counter "realtime_x".
inline void reportRealTime (benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["realtime_x"] =
        benchmark::Counter ((double) state.iterations() * audioSecondsPerIteration, benchmark::Counter::kIsRate);
}
} // namespace bench_support
