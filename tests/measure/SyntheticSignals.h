#pragma once

// Signals with known answers for the measures: seeded noise, decays, click trains, combs and tones.

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace synthetic
{
inline std::vector<float> noise (size_t length, unsigned seed, double level = 0.5)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> gauss (0.0, level);
    std::vector<float> samples (length);
    for (auto& s : samples)
        s = (float) gauss (rng);
    return samples;
}

// Multiplies in place by an exponential whose energy falls 60 dB in t60 seconds.
inline void applyDecay (std::vector<float>& samples, double sampleRate, double t60)
{
    const double perSample = std::pow (10.0, -3.0 / (t60 * sampleRate));
    double gain = 1.0;
    for (auto& s : samples)
    {
        s = (float) (s * gain);
        gain *= perSample;
    }
}

inline std::vector<float> decayingNoise (double sampleRate, double t60, double seconds, unsigned seed)
{
    auto samples = noise ((size_t) (seconds * sampleRate), seed);
    applyDecay (samples, sampleRate, t60);
    return samples;
}

// Unit clicks every `spacing` samples, alternating in sign.
inline std::vector<float> clickTrain (size_t length, size_t spacing)
{
    std::vector<float> samples (length, 0.0f);
    for (size_t i = 0, n = 0; i < length; i += spacing, ++n)
        samples[i] = n % 2 == 0 ? 0.5f : -0.5f;
    return samples;
}

// Feedback comb y[n] = x[n] + g y[n - delay]: teeth every sampleRate / delay hertz.
inline std::vector<float> comb (const std::vector<float>& input, size_t delay, double feedback)
{
    std::vector<double> y (input.size(), 0.0);
    std::vector<float> out (input.size());
    for (size_t n = 0; n < input.size(); ++n)
    {
        y[n] = input[n] + (n >= delay ? feedback * y[n - delay] : 0.0);
        out[n] = (float) y[n];
    }
    return out;
}

inline std::vector<float> sine (double sampleRate, double frequency, double amplitude, double seconds)
{
    std::vector<float> samples ((size_t) (seconds * sampleRate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) (amplitude * std::sin (2.0 * M_PI * frequency * (double) i / sampleRate));
    return samples;
}

// A tone whose pitch swings sinusoidally by +-depthCents at rateHz around frequency.
inline std::vector<float> vibrato (double sampleRate, double frequency, double depthCents, double rateHz,
                                   double seconds)
{
    std::vector<float> samples ((size_t) (seconds * sampleRate));
    double phase = 0.0;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double t = (double) i / sampleRate;
        samples[i] = (float) (0.25 * std::sin (phase));
        const double cents = depthCents * std::sin (2.0 * M_PI * rateHz * t);
        phase += 2.0 * M_PI * frequency * std::pow (2.0, cents / 1200.0) / sampleRate;
    }
    return samples;
}
} // namespace synthetic
