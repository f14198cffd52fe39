/*
 * Turns seeded white noise into repeatable pink noise by summing six one-pole filters, a delayed
 * white term and a direct one, then scaling by level.
 */
#pragma once

#include <random>
#include <vector>

namespace testing_signals
{
// Pink noise by Paul Kellet's refined filter of seeded white noise.
inline std::vector<float> pinkNoise (int n, float level, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    std::vector<float> out ((size_t) n);
    for (auto& sample : out)
    {
        const float w = white (random);
        b0 = 0.99886f * b0 + w * 0.0555179f;
        b1 = 0.99332f * b1 + w * 0.0750759f;
        b2 = 0.96900f * b2 + w * 0.1538520f;
        b3 = 0.86650f * b3 + w * 0.3104856f;
        b4 = 0.55000f * b4 + w * 0.5329522f;
        b5 = -0.7616f * b5 - w * 0.0168980f;
        sample = level * 0.11f * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f);
        // Stored after the sum, so that each sample uses the white value of the one before.
        b6 = w * 0.115926f;
    }
    return out;
}
} // namespace testing_signals
