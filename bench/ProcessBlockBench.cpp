#include "BenchSupport.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <utility>

// The real-time factor of processBlock: seconds of audio per second of CPU on one core.
namespace
{
using namespace bench_support;

void fillNoise (juce::AudioBuffer<float>& buffer, std::mt19937& rng, float level)
{
    std::uniform_real_distribution<float> dist (-level, level);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            buffer.setSample (c, k, dist (rng));
}

// A host's transport whose tempo the benchmark moves.
class BenchPlayHead : public juce::AudioPlayHead
{
public:
    double bpm = 120.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
};

// Blocks of noise through a prepared processor; the input is made once so only the processor is timed.
// The benchmark reads the clock once per batch of iterations, not per block, so even 32-sample blocks
// are timed without the clock's own cost. With a synced pre-delay the tempo alternates between two
// values every 32 blocks, so that the pre-delay's crossfade runs in part of them. Frozen, the tail is
// built from a second of noise first and the freeze has settled before timing.
void runNoise (benchmark::State& state, std::initializer_list<std::pair<const char*, float>> settings,
               bool frozen = false, int blockSize = kBlockSize)
{
    PrismoraProcessor processor;
    BenchPlayHead playHead;
    processor.setPlayHead (&playHead);
    for (const auto& [id, value] : settings)
        setParameter (processor, id, value);
    processor.prepareToPlay (kSampleRate, blockSize);

    std::mt19937 rng (1234);
    // At least 64 blocks and a second of noise, so that small blocks do not loop over a short clip.
    const int inputBlocks = std::max (64, (int) kSampleRate / blockSize);
    std::vector<juce::AudioBuffer<float>> inputs;
    for (int b = 0; b < inputBlocks; ++b)
    {
        inputs.emplace_back (2, blockSize);
        fillNoise (inputs.back(), rng, 0.25f);
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int next = 0;
    if (frozen)
    {
        const int second = (int) (kSampleRate / blockSize);
        for (int b = 0; b < 2 * second; ++b)
        {
            if (b == second)
                setParameter (processor, "freeze", 1.0f);
            buffer.makeCopyOf (inputs[(size_t) (b % inputBlocks)], true);
            processor.processBlock (buffer, midi);
        }
    }
    for (auto _ : state)
    {
        buffer.makeCopyOf (inputs[(size_t) next], true);
        next = (next + 1) % inputBlocks;
        if (next % 32 == 0)
            playHead.bpm = playHead.bpm == 120.0 ? 128.0 : 120.0;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTime (state, blockSize / kSampleRate);
}

// Noise while the damping is automated without pause: every block sets a new value, so the lines'
// absorption is redesigned for each 32-sample piece instead of held.
void BM_ProcessBlockDampingAutomated (benchmark::State& state)
{
    PrismoraProcessor processor;
    processor.prepareToPlay (kSampleRate, kBlockSize);
    std::mt19937 rng (1234);
    juce::AudioBuffer<float> input (2, kBlockSize), buffer (2, kBlockSize);
    fillNoise (input, rng, 0.25f);
    juce::MidiBuffer midi;
    int step = 0;
    for (auto _ : state)
    {
        setParameter (processor, "hfDamping", (step % 2 == 0) ? 20.0f : 80.0f);
        ++step;
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTime (state, kBlockSize / kSampleRate);
}

void BM_ProcessBlockDefaults (benchmark::State& state) { runNoise (state, {}); }
void BM_ProcessBlockShimmerFull (benchmark::State& state) { runNoise (state, { { "shimmerAmount", 100.0f } }); }
void BM_ProcessBlockFrozen (benchmark::State& state) { runNoise (state, {}, true); }
// Small host blocks, where the per-block work (parameter snapshot, block-rate steps) weighs more.
void BM_ProcessBlockDefaultsBlockSize (benchmark::State& state) { runNoise (state, {}, false, (int) state.range (0)); }

// Silent blocks once a full-scale burst's tail (loud enough for the limiter) has died away and the
// engine rests, to set against the busy blocks of the same size above: at most a tenth of their cost.
void BM_SilentBlockAtRest (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    PrismoraProcessor processor;
    processor.prepareToPlay (kSampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::mt19937 rng (7);
    for (int b = 0; b < (int) (0.5 * kSampleRate / blockSize); ++b)
    {
        fillNoise (buffer, rng, 1.0f);
        processor.processBlock (buffer, midi);
    }
    for (int b = 0; b < (int) (30.0 * kSampleRate / blockSize) && !processor.getEngine().isResting(); ++b)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
    if (!processor.getEngine().isResting())
    {
        state.SkipWithError ("the engine did not come to rest within 30 s of silence");
        return;
    }

    for (auto _ : state)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    if (!processor.getEngine().isResting())
        state.SkipWithError ("the engine woke up during silence");
    reportRealTime (state, blockSize / kSampleRate);
}
void BM_ProcessBlockPreDelaySynced (benchmark::State& state) { runNoise (state, { { "preDelaySync", 6.0f } }); } // 1/8
// Both wet cuts on and the ducking pulling the wet down all the time (the noise is above its knee).
void BM_ProcessBlockCutsAndDucking (benchmark::State& state)
{
    runNoise (state, { { "lowCut", 120.0f }, { "highCut", 8000.0f }, { "duckAmount", 12.0f } });
}
// The same with the pre-delay synced to 1/8 as well (its crossfade running in part of the blocks).
void BM_ProcessBlockCutsDuckingAndSync (benchmark::State& state)
{
    runNoise (state,
              { { "lowCut", 120.0f }, { "highCut", 8000.0f }, { "duckAmount", 12.0f }, { "preDelaySync", 6.0f } });
}
// Each part alone.
void BM_ProcessBlockCuts (benchmark::State& state)
{
    runNoise (state, { { "lowCut", 120.0f }, { "highCut", 8000.0f } });
}
void BM_ProcessBlockDucking (benchmark::State& state) { runNoise (state, { { "duckAmount", 12.0f } }); }

// Denormal safety: a long stretch of silence after a loud burst, while the tail decays through the
// smallest float values, must cost no more than noise. One iteration is 60 s of audio.
constexpr int kLongBlocks = (int) (60.0 * kSampleRate / kBlockSize);

void runLong (benchmark::State& state, bool silenceAfterBurst)
{
    PrismoraProcessor processor;
    processor.prepareToPlay (kSampleRate, kBlockSize);
    juce::AudioBuffer<float> buffer (2, kBlockSize);
    juce::MidiBuffer midi;
    std::mt19937 rng (99);

    for (auto _ : state)
    {
        state.PauseTiming();
        processor.releaseResources();
        processor.prepareToPlay (kSampleRate, kBlockSize);
        for (int b = 0; b < (int) (0.5 * kSampleRate / kBlockSize); ++b)
        {
            fillNoise (buffer, rng, 1.0f);
            processor.processBlock (buffer, midi);
        }
        juce::AudioBuffer<float> noise (2, kBlockSize);
        fillNoise (noise, rng, 0.5f);
        state.ResumeTiming();

        for (int b = 0; b < kLongBlocks; ++b)
        {
            if (silenceAfterBurst)
                buffer.clear();
            else
                buffer.makeCopyOf (noise, true);
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    }
    reportRealTime (state, kLongBlocks * kBlockSize / kSampleRate);
}

void BM_SilenceAfterBurst (benchmark::State& state) { runLong (state, true); }
void BM_NoiseInput (benchmark::State& state) { runLong (state, false); }
} // namespace

BENCHMARK (BM_ProcessBlockDefaults)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessBlockDampingAutomated)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessBlockShimmerFull)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessBlockFrozen)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessBlockDefaultsBlockSize)->Unit (benchmark::kMicrosecond)->Arg (32)->Arg (64)->Arg (512);
BENCHMARK (BM_SilentBlockAtRest)->Unit (benchmark::kMicrosecond)->Arg (32)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessBlockPreDelaySynced)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessBlockCutsAndDucking)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessBlockCutsDuckingAndSync)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessBlockCuts)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessBlockDucking)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SilenceAfterBurst)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_NoiseInput)->Unit (benchmark::kMillisecond)->Iterations (3);
