#pragma once

#include "dsp/BlockParameters.h"

#include <random>

namespace testing_helpers
{
// A picture's topology in the block parameters, unlike the defaults: a feedback matrix of seeded
// random entries in -1..1, line lengths and gains that rise line by line.
inline void setPictureTopology (BlockParameters& p, unsigned seed, float firstDelayMs, float delayStepMs,
                                float firstGain, float gainStep)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    p.hasFeedbackMatrix = true;
    for (auto& row : p.feedbackMatrix)
        for (auto& value : row)
            value = dist (rng);
    for (int i = 0; i < 8; ++i)
    {
        p.delayTimesMs[(size_t) i] = firstDelayMs + delayStepMs * (float) i;
        p.lineGains[(size_t) i] = firstGain + gainStep * (float) i;
    }
}
} // namespace testing_helpers
