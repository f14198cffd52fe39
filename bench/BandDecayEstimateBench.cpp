// Working out the decay per octave band from the gain law, as the RESPONSE view does on the message
// thread for each change of a knob it depends on: with the default lines, and with a picture's lines
// (their own lengths and weights).

#include "dsp/BandDecayEstimate.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_BandDecayEstimate (benchmark::State& state)
{
    BlockParameters params;
    if (state.range (0) != 0)
    {
        const float lengths[] = { 17.0f, 29.0f, 41.0f, 53.0f, 67.0f, 83.0f, 101.0f, 131.0f };
        const float weights[] = { 0.5f, 1.5f, 0.7f, 1.3f, 0.9f, 1.1f, 1.0f, 1.2f };
        for (size_t i = 0; i < 8; ++i)
            params.delayTimesMs[i] = lengths[i], params.lineGains[i] = weights[i];
        params.hasFeedbackMatrix = true;
    }
    float decay = 2.5f;
    for (auto _ : state)
    {
        // A new decay each time, as a moving knob gives.
        decay = decay > 3.0f ? 2.5f : decay + 0.001f;
        params.decayTime = decay;
        auto seconds = BandDecayEstimate::compute (params, 48000.0);
        benchmark::DoNotOptimize (seconds);
    }
}
BENCHMARK (BM_BandDecayEstimate)->ArgName ("picture")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace
