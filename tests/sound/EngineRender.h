#pragma once

#include "dsp/BlockParameters.h"
#include "dsp/ReverbEngine.h"
#include "measure/DecayAnalysis.h"
#include "measure/OctaveBands.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>
#include <vector>

// Renders through the engine alone, 100 % wet and without pre-delay, in 512-sample blocks.
namespace sound
{
inline BlockParameters wetParameters()
{
    BlockParameters p;
    p.wetDryMix = 100.0f;
    p.preDelay = 0.0f;
    return p;
}

// The engine's stereo output for an input made by source (sample index -> value, both channels).
inline measure::Channels render (const BlockParameters& params, double sampleRate, double seconds,
                                 const std::function<float (int)>& source, float influence = 0.0f)
{
    constexpr int kBlock = 512;
    ReverbEngine engine;
    engine.prepare (sampleRate, kBlock);
    engine.reset();
    const int total = (int) std::lround (seconds * sampleRate);
    measure::Channels out (2, std::vector<float> ((size_t) total));
    juce::AudioBuffer<float> buffer (2, kBlock);
    for (int start = 0; start < total; start += kBlock)
    {
        const int n = std::min (kBlock, total - start);
        buffer.setSize (2, n, false, false, true);
        for (int k = 0; k < n; ++k)
            buffer.setSample (0, k, source (start + k)), buffer.setSample (1, k, source (start + k));
        engine.process (buffer, params, influence);
        for (int c = 0; c < 2; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[(size_t) c].begin() + start);
    }
    return out;
}

// The same with settings that change over time: paramsAt gives each block's settings from the time
// of its first sample, and the blocks are blockSize long.
inline measure::Channels renderChanging (const std::function<BlockParameters (double seconds)>& paramsAt,
                                         double sampleRate, double seconds, const std::function<float (int)>& source,
                                         float influence, int blockSize)
{
    ReverbEngine engine;
    engine.prepare (sampleRate, blockSize);
    engine.reset();
    const int total = (int) std::lround (seconds * sampleRate);
    measure::Channels out (2, std::vector<float> ((size_t) total));
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        buffer.setSize (2, n, false, false, true);
        for (int k = 0; k < n; ++k)
            buffer.setSample (0, k, source (start + k)), buffer.setSample (1, k, source (start + k));
        engine.process (buffer, paramsAt ((double) start / sampleRate), influence);
        for (int c = 0; c < 2; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[(size_t) c].begin() + start);
    }
    return out;
}

// Responses to impulses after 0.3, 0.43 and 0.57 s of silence (when the controls have settled),
// each from its impulse on, as six channels: the decay curve of them all averages over the
// modulation's phase, which moves a single response's decay time by a few per cent.
inline measure::Channels impulseResponse (const BlockParameters& params, double sampleRate, double seconds,
                                          float influence = 0.0f)
{
    measure::Channels all;
    for (double delay : { 0.3, 0.43, 0.57 })
    {
        const int at = (int) (delay * sampleRate);
        const auto out = render (
            params, sampleRate, seconds + delay, [at] (int k) { return k == at ? 0.5f : 0.0f; }, influence);
        for (const auto& channel : out)
            all.emplace_back (channel.begin() + at, channel.end());
    }
    return all;
}

// T30 of one octave band, by Schroeder's backward integration from the first arrival.
inline double bandT30 (const measure::Channels& response, double sampleRate, double centreHz)
{
    using measure::DecayAnalysis;
    const size_t onset = DecayAnalysis::onsetIndex (response);
    std::vector<std::vector<double>> filtered;
    for (const auto& channel : response)
        filtered.push_back (measure::OctaveBands::filter (channel, sampleRate, centreHz));
    auto curve = DecayAnalysis::energyDecayCurveDb (filtered, onset);
    curve.erase (curve.begin(), curve.begin() + (std::ptrdiff_t) std::min (onset, curve.size()));
    return DecayAnalysis::decayTimeSeconds (curve, sampleRate, -5.0, -35.0);
}

// The mid band's T30: the mean of the 500 Hz and 1 kHz octaves'.
inline double midT30 (const measure::Channels& response, double sampleRate)
{
    return 0.5 * (bandT30 (response, sampleRate, 500.0) + bandT30 (response, sampleRate, 1000.0));
}
} // namespace sound
