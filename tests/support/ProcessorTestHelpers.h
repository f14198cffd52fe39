/*
 * Drives a processor from a test as a host would: set parameters, make noise, render it in blocks,
 * then check the result for bad values or its peak. Rendering does not prepare the processor, so
 * the caller must do that first.
 */
#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <random>
#include <vector>

namespace testing_helpers
{
// Sets a parameter by its plain value, as a host would.
inline void setParameter (PrismoraProcessor& processor, const char* id, float value)
{
    // The id must exist, as the pointer is used unchecked.
    auto* parameter = processor.getValueTreeState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline void fillNoise (juce::AudioBuffer<float>& buffer, unsigned seed, float level)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    // One generator runs on through the channels, so they differ from each other.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            buffer.setSample (c, k, dist (rng));
}

// Runs input through the processor in blocks of blockSize and returns the processed copy.
inline juce::AudioBuffer<float> render (PrismoraProcessor& processor, const juce::AudioBuffer<float>& input,
                                        int blockSize)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 give 512 and 488. blockSize
        // must be above 0 for the loop to advance.
        const int length = juce::jmin (blockSize, output.getNumSamples() - start);
        // Refers to output's own samples, so processing in place fills the result.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }
    return output;
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            if (!std::isfinite (buffer.getSample (c, k)))
                return false;
    return true;
}

inline float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = juce::jmax (peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
    return peak;
}
} // namespace testing_helpers
