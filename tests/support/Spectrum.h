#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

// Spectral probes for synthesised responses.
namespace Spectrum
{
// Power of samples [begin, end) at one frequency (Goertzel), unwindowed.
inline double powerAt (const std::vector<float>& samples, int begin, int end, double frequency, double sampleRate)
{
    const double coefficient = 2.0 * std::cos (juce::MathConstants<double>::twoPi * frequency / sampleRate);
    double s1 = 0.0, s2 = 0.0;
    for (int n = begin; n < end; ++n)
    {
        const double s0 = samples[(size_t) n] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The frequency, on a logarithmic grid from lowest to highest, where the power of [begin, end) peaks.
inline double strongestFrequency (const std::vector<float>& samples, int begin, int end, double sampleRate,
                                  double lowest, double highest, int gridPoints = 600)
{
    double best = lowest, bestPower = -1.0;
    for (int i = 0; i < gridPoints; ++i)
    {
        const double f = lowest * std::pow (highest / lowest, i / (gridPoints - 1.0));
        const double power = powerAt (samples, begin, end, f, sampleRate);
        if (power > bestPower)
        {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// Share of the energy of [begin, end) between lowest and highest, measured on a linear grid of
// probe frequencies spanning 20 Hz to just below half the sample rate.
inline double energyShareBetween (const std::vector<float>& samples, int begin, int end, double sampleRate,
                                  double lowest, double highest)
{
    double inside = 0.0, total = 0.0;
    for (double f = 20.0; f < 0.5 * sampleRate - 20.0; f += 10.0)
    {
        const double power = powerAt (samples, begin, end, f, sampleRate);
        total += power;
        if (f >= lowest && f <= highest)
            inside += power;
    }
    return total > 0.0 ? inside / total : 0.0;
}

// Power-weighted mean frequency of [begin, end), over the same probe grid as energyShareBetween.
inline double centroid (const std::vector<float>& samples, int begin, int end, double sampleRate)
{
    double weighted = 0.0, total = 0.0;
    for (double f = 20.0; f < 0.5 * sampleRate - 20.0; f += 10.0)
    {
        const double power = powerAt (samples, begin, end, f, sampleRate);
        weighted += f * power;
        total += power;
    }
    return total > 0.0 ? weighted / total : 0.0;
}
} // namespace Spectrum
