#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <random>

// Host input that changes character every few thousand samples: noise and tones at any level up
// to full scale, clicks, full-scale squares and silence. Seeded, so a run replays.
class InputSignal
{
public:
    explicit InputSignal (std::uint32_t seed) : random (seed) {}

    // Writes the next numSamples into the buffer's first two channels (or its only one).
    void fill (juce::AudioBuffer<float>& buffer, int numSamples);

private:
    void startSegment();
    float uniform();

    std::mt19937 random;
    int kind = 4, remaining = 0;
    float level = 0.0f, phase = 0.0f, step = 0.01f;
};
