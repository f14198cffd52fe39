#include "dsp/OutputLimiter.h"

#include "dsp/SoftClip.h"

#include <cmath>

void OutputLimiter::prepare (double sampleRate) noexcept
{
    gain = 1.0f;
    release = (float) std::exp (-1.0 / (0.15 * sampleRate));
    fadeLength = fadeRemaining = (int) (0.01 * sampleRate);
}

void OutputLimiter::process (juce::AudioBuffer<float>& buffer, float knownPeak) noexcept
{
    const int numSamples = buffer.getNumSamples();
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    limit (left, right, numSamples, knownPeak);
    fadeIn (left, right, numSamples);
}

void OutputLimiter::limit (float* left, float* right, int numSamples, float knownPeak) noexcept
{
    // At rest (gain 1) and with no peak above the threshold the gain cannot move, and multiplying by 1
    // changes nothing, so the block is left as it is. (A NaN passes either way.)
    if (gain == 1.0f)
    {
        if (knownPeak <= 0.9f)
            return;
        int over = 0;
        for (int i = 0; i < numSamples; ++i)
            over |= std::abs (left[i]) > 0.9f ? 1 : 0;
        if (right != nullptr)
            for (int i = 0; i < numSamples; ++i)
                over |= std::abs (right[i]) > 0.9f ? 1 : 0;
        if (over == 0)
            return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float peak = right != nullptr ? juce::jmax (std::abs (left[i]), std::abs (right[i])) : std::abs (left[i]);
        float target = 1.0f;
        if (peak > 0.9f)
        {
            const float q = peak / 0.9f;
            target = (1.0f / q) * (1.0f + 0.2f * softClip (q - 1.0f));
        }

        if (gain > target)
            gain = target;
        else
        {
            // Near the target the release's step rounds away in float: the gain would stop a hair
            // short of 1 for ever, scaling everything after and sending every block through this loop.
            const float next = gain + (target - gain) * (1.0f - release);
            gain = next == gain ? target : next;
        }

        gain = juce::jlimit (0.01f, 1.0f, gain);
        left[i] = juce::jlimit (-kCeiling, kCeiling, left[i] * gain);
        if (right != nullptr)
            right[i] = juce::jlimit (-kCeiling, kCeiling, right[i] * gain);
    }
}

void OutputLimiter::fadeIn (float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples && fadeRemaining > 0 && fadeLength > 0; ++i, --fadeRemaining)
    {
        const float t = (float) (fadeLength - fadeRemaining) / (float) fadeLength;
        const float shape = t * t * (3.0f - 2.0f * t);
        left[i] *= shape;
        if (right != nullptr)
            right[i] *= shape;
    }
}
