#pragma once

#include "dsp/ConvolutionEarlyReflections.h"
#include "dsp/ReverbEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// A first sound, a long silence (during which the knobs may move) and a second sound, through the
// engine with its silence shortcut on or off: what the resting tests compare.
namespace silence
{
constexpr double kRate = 48000.0;

struct Case
{
    const char* name;
    BlockParameters params;
    bool early;         // a picture-like early response through the convolution
    double tailSeconds; // silence between the first sound and the second
    float silenceLevel; // what the "silent" input carries: 0 or noise far below the rest level
    int blockSize;
    void (*automation) (BlockParameters&); // what moves halfway through the silence; nullptr for nothing
};

inline BlockParameters withSettings (float decay, float shimmer, float mix)
{
    BlockParameters p;
    p.decayTime = decay;
    p.shimmerAmount = shimmer;
    p.wetDryMix = mix;
    return p;
}

// Moves while the engine rests; the second sound must be heard with the new values.
inline void automate (BlockParameters& p)
{
    p.wetDryMix = std::min (100.0f, p.wetDryMix + 30.0f);
    p.outputGain = 6.0f;
    p.stereoWidth = 60.0f;
    p.decayTime *= 0.8f;
    p.diffusion = 80.0f;
    p.hfDamping = 60.0f;
    p.modRate = 2.0f;
    p.modDepth = 50.0f;
    p.preDelay = 35.0f;
    if (p.shimmerAmount > 0.0f)
        p.shimmerPitch = 7.0f;
    p.earlyReflMix = 70.0f;
}

struct Render
{
    std::vector<float> left, right;
    long long restingBlocksAtChange = 0;
    long long restingBlocksAtOnset = 0;
    bool restingAtOnset = false;
    std::int64_t onsetSample = 0;
    std::int64_t restsAgainAt = 0; // where, after the second sound, the engine rests again (or the end)
};

inline Render render (const Case& c, bool shortcut)
{
    // As the processor runs it: tails end in exact zeros rather than denormals.
    const juce::ScopedNoDenormals noDenormals;
    ReverbEngine engine;
    engine.prepare (kRate, c.blockSize);
    engine.setSilenceShortcut (shortcut);

    ConvolutionEarlyReflections early;
    if (c.early)
    {
        early.prepare (kRate, c.blockSize);
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        std::vector<float> response (12000);
        for (size_t i = 0; i < response.size(); ++i)
            response[i] = dist (rng) * std::exp (-(float) i / 3000.0f);
        early.setPicture (EarlyPatternBuilder::Picture {}, response, kRate, 2.5f);
    }

    const auto total = (std::int64_t) ((0.2 + c.tailSeconds + 2.0) * kRate);
    const auto change = (std::int64_t) ((0.2 + c.tailSeconds * 0.5) * kRate);
    const auto onset = (std::int64_t) ((0.2 + c.tailSeconds) * kRate);
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    const auto inputAt = [&] (std::int64_t t)
    {
        if (t < (std::int64_t) (0.1 * kRate))
            return t == 0 ? 0.9f : 0.0f; // an impulse
        if (t >= onset && t < onset + (std::int64_t) (0.1 * kRate))
            return 0.5f * dist (rng); // a burst
        return c.silenceLevel * dist (rng);
    };

    Render out;
    out.onsetSample = onset;
    BlockParameters params = c.params;
    juce::AudioBuffer<float> buffer (2, c.blockSize);
    for (std::int64_t t = 0; t < total; t += c.blockSize)
    {
        const int n = (int) std::min<std::int64_t> (c.blockSize, total - t);
        if (t <= change && change < t + n)
        {
            out.restingBlocksAtChange = engine.getRestingBlockCount();
            if (c.automation != nullptr)
                c.automation (params);
        }
        if (t <= onset && onset < t + n)
        {
            out.restingBlocksAtOnset = engine.getRestingBlockCount();
            out.restingAtOnset = engine.isResting();
        }
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, n);
        for (int k = 0; k < n; ++k)
        {
            block.setSample (0, k, inputAt (t + k));
            block.setSample (1, k, block.getSample (0, k) * 0.7f);
        }
        EarlyReflectionPath* path = nullptr;
        if (c.early)
        {
            early.setMix (params.earlyReflMix * 0.01f, 1.0f);
            path = early.isActive() ? &early : nullptr;
        }
        const auto restedBefore = engine.getRestingBlockCount();
        engine.process (block, params, 1.0f, path);
        if (t >= onset && out.restsAgainAt == 0 && engine.getRestingBlockCount() > restedBefore)
            out.restsAgainAt = t;
        out.left.insert (out.left.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
        out.right.insert (out.right.end(), block.getReadPointer (1), block.getReadPointer (1) + n);
    }
    if (out.restsAgainAt == 0)
        out.restsAgainAt = total;
    return out;
}

inline double largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double largest = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs ((double) a[i] - (double) b[i]));
    return largest;
}

inline float peakOf (const std::vector<float>& x, size_t from, size_t to)
{
    float peak = 0.0f;
    for (size_t i = from; i < to; ++i)
        peak = std::max (peak, std::abs (x[i]));
    return peak;
}
} // namespace silence
