#include "DemoSignal.h"

#include <cmath>
#include <random>
#include <vector>

void DemoSignal::addPluck (juce::AudioBuffer<float>& buffer, int startSample, float frequencyHz, float gain,
                           unsigned int seed)
{
    const int period = juce::jmax (2, (int) std::lround (kSampleRate / frequencyHz));
    std::vector<float> loop ((size_t) period);
    std::mt19937 generator (seed);
    for (auto& sample : loop)
        sample = (float) generator() * (2.0f / 4294967296.0f) - 1.0f;

    // Decays within about a second and a half: long enough to sound plucked, short enough to leave gaps.
    const float damping = 0.996f;
    float* out = buffer.getWritePointer (0);
    const int end = juce::jmin (buffer.getNumSamples(), startSample + (int) (1.6 * kSampleRate));
    size_t index = 0;
    for (int i = startSample; i < end; ++i)
    {
        const size_t next = (index + 1) % loop.size();
        const float value = loop[index];
        loop[index] = damping * 0.5f * (value + loop[next]);
        index = next;
        out[i] += gain * value;
    }
}

juce::AudioBuffer<float> DemoSignal::synthesise()
{
    const int length = (int) (kSampleRate * kLengthSeconds);
    juce::AudioBuffer<float> buffer (1, length);
    buffer.clear();

    auto at = [] (double seconds) { return (int) (seconds * kSampleRate); };

    // A rising arpeggio (A3, C#4, E4, A4), then a chord, then a click and a last low note.
    const float arpeggio[] = { 220.0f, 277.18f, 329.63f, 440.0f };
    for (int i = 0; i < 4; ++i)
        addPluck (buffer, at (0.05 + 0.32 * i), arpeggio[i], 0.8f, 101u + (unsigned int) i);

    const float chord[] = { 293.66f, 369.99f, 440.0f, 587.33f };
    for (int i = 0; i < 4; ++i)
        addPluck (buffer, at (1.45) + 90 * i, chord[i], 0.45f, 201u + (unsigned int) i);

    // A click: a few samples of a sharp, decaying impulse.
    float* out = buffer.getWritePointer (0);
    const int click = at (2.3);
    for (int i = 0; i < 48; ++i)
        out[click + i] += (i % 2 == 0 ? 1.0f : -0.6f) * std::exp (-(float) i / 8.0f);

    addPluck (buffer, at (2.45), 110.0f, 0.9f, 301u);

    // The loops end abruptly at their length; a short fade keeps the end of the file quiet.
    const int fade = at (0.08);
    buffer.applyGainRamp (0, length - fade, fade, 1.0f, 0.0f);

    const float peak = buffer.getMagnitude (0, 0, length);
    if (peak > 0.0f)
        buffer.applyGain (kPeak / peak);
    return buffer;
}
