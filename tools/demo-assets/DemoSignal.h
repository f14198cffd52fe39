#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The bundled dry demo signal: plucked notes, a short chord and a click, synthesised from a fixed
// seed, so a reverb tail is easy to hear against the silence between them.
class DemoSignal
{
public:
    static constexpr double kSampleRate = 44100.0;
    static constexpr double kLengthSeconds = 3.0;
    static constexpr float kPeak = 0.5f;

    // Any thread. Mono, kLengthSeconds at kSampleRate, peak kPeak; the same samples on every call.
    static juce::AudioBuffer<float> synthesise();

    // Adds one plucked string (a Karplus-Strong loop) of the given pitch at startSample.
    static void addPluck (juce::AudioBuffer<float>& buffer, int startSample, float frequencyHz, float gain,
                          unsigned int seed);
};
