#pragma once

#include "analysis/ImageAnalysisResult.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// The mono response every analysis stage synthesises: two seconds at 22050 Hz, built by adding layers
// (sparse impulses, decaying oscillations) into a zero-filled buffer, then faded out over its last
// quarter and normalised to a peak of 0.5. Any thread; one builder per synthesis.
class ImpulseResponseBuilder
{
public:
    static constexpr int kLength = 44100;
    static constexpr double kSampleRate = 22050.0;
    static constexpr int kFadeStart = 33075;
    static constexpr int kFadeLength = kLength - kFadeStart;

    enum class Waveform
    {
        sine,
        cosine
    };

    ImpulseResponseBuilder();

    // A uniform draw in 0..1: the generator's 32-bit output as a float, times 2^-32.
    static float draw (std::mt19937& generator) noexcept { return (float) generator() * 0x1p-32f; }

    // exp(-decayPerSecond t), ramped in linearly over the first attackSeconds.
    static double attackDecayEnvelope (double t, double attackSeconds, double decayPerSecond) noexcept
    {
        const double attack = t < attackSeconds ? t / attackSeconds : 1.0;
        return std::exp (-decayPerSecond * t) * attack;
    }

    // For i = 0..count-1 (t = i / kSampleRate): an impulse of +-amplitude x envelopeAt (t) lands on
    // sample offset + i with probability envelope x impulsesPerSecond / kSampleRate. Draws one number
    // per sample and a second one, for the sign, only when an impulse lands.
    template <typename Envelope>
    void addSparseImpulses (std::mt19937& generator, int count, int offset, double impulsesPerSecond, double amplitude,
                            Envelope&& envelopeAt)
    {
        count = juce::jmin (count, kLength - offset);

        for (int i = 0; i < count; ++i)
        {
            const double envelope = envelopeAt (i / kSampleRate);

            if (envelope * impulsesPerSecond / kSampleRate > draw (generator))
            {
                const double impulse = draw (generator) > 0.5f ? amplitude * envelope : -amplitude * envelope;
                auto& sample = samples[(size_t) (offset + i)];
                sample = (float) (sample + impulse);
            }
        }
    }

    // Adds amplitude x decay^k x wave (k x step + phase) to sample start + k for k = 0, 1, ... up to the
    // last sample. With stopBelow > 0 the oscillation ends after the first sample at which
    // amplitude x decay^(k+1) is no longer above stopBelow.
    // Computed with a rotating phasor per block of samples (double precision), which matches the
    // direct formula to float rounding at a fraction of the cost of a sine per sample.
    void addDampedOscillation (int start, double amplitude, double decay, double phase, double step, Waveform wave,
                               double stopBelow);

    std::vector<float>& getSamples() noexcept { return samples; }

    // Fades the last kFadeLength samples with a raised cosine, scales to a peak of 0.5 when the largest
    // magnitude exceeds peakThreshold, and moves the samples and their rate into result.
    void finishInto (ImageAnalysisResult& result, double peakThreshold);

private:
    std::vector<float> samples;
};
