/*
 * Produces a repeatable test signal as a chain of random segments. Segment and phase carry over
 * between fill calls, so block boundaries do not restart anything.
 */
#include "InputSignal.h"

#include <cmath>

// Scales a 32-bit draw to 0..1; the largest draws round up to exactly 1.0f.
float InputSignal::uniform() { return (float) ((double) random() * (1.0 / 4294967296.0)); }

void InputSignal::startSegment()
{
    kind = (int) (random() % 5u);
    level = random() % 4u == 0 ? 1.0f : uniform();
    step = 0.001f + 0.5f * uniform();
    remaining = 64 + (int) (random() % 8000u);
}

void InputSignal::fill (juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        // Starting at 0 makes the first sample open a segment.
        if (remaining-- <= 0)
            startSegment();

        float left = 0.0f;
        float right = 0.0f;
        switch (kind)
        {
            case 0:
                left = level * (2.0f * uniform() - 1.0f);
                right = level * (2.0f * uniform() - 1.0f);
                break;
            case 1:
                left = right = level * std::sin (phase);
                break;
            case 2:
                // Clicks fall 997 samples apart, counted back from the segment's end.
                left = right = (remaining % 997) == 0 ? level : 0.0f;
                break;
            case 3:
                left = level * (std::sin (phase) >= 0.0f ? 1.0f : -1.0f);
                right = -left;
                break;
            default:
                break; // silence
        }
        // Wrapping keeps the phase small, so float precision holds over long runs.
        phase = std::fmod (phase + step, juce::MathConstants<float>::twoPi);
        buffer.setSample (0, i, left);
        if (buffer.getNumChannels() > 1)
            buffer.setSample (1, i, right);
    }
}
