#pragma once

#include "measure/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

// Spectral and temporal measures of an early-reflection pattern, for the tests that hold it to its limits.
namespace PatternMeasures
{
struct Spectrum
{
    std::vector<double> power; // bins 0 .. N/2
    double binHz = 0.0;
};

// The power spectrum of the whole pattern, zero-padded to at least four times its length.
inline Spectrum powerSpectrum (const std::vector<float>& x, double sampleRate)
{
    const size_t size = measure::Fft::nextPowerOfTwo (std::max<size_t> (4 * x.size(), 4096));
    std::vector<std::complex<double>> data (size);
    for (size_t i = 0; i < x.size(); ++i)
        data[i] = x[i];
    measure::Fft::transform (data, false);
    Spectrum s;
    s.binHz = sampleRate / (double) size;
    s.power.resize (size / 2 + 1);
    for (size_t k = 0; k < s.power.size(); ++k)
        s.power[k] = std::norm (data[k]);
    return s;
}

// Mean power over the band of `fraction` of an octave centred on frequency (at least one bin).
inline double bandPower (const Spectrum& s, double frequency, double fraction)
{
    const double half = std::pow (2.0, fraction / 2.0);
    const int last = (int) s.power.size() - 1;
    const int lo = std::clamp ((int) std::floor (frequency / half / s.binHz), 0, last);
    const int hi = std::clamp ((int) std::ceil (frequency * half / s.binHz), lo, last);
    double sum = 0.0;
    for (int k = lo; k <= hi; ++k)
        sum += s.power[(size_t) k];
    return sum / (hi - lo + 1);
}

// How far a narrow band (1/24 octave, what a resonance shows as) rises above the 1/3-octave trend at
// most, dB, between lowHz and highHz.
inline double worstPeakAboveTrendDb (const std::vector<float>& x, double sampleRate, double lowHz, double highHz)
{
    const auto s = powerSpectrum (x, sampleRate);
    double worst = -1.0e9;
    for (double f = lowHz; f <= highHz; f *= std::pow (2.0, 1.0 / 96.0))
    {
        const double narrow = bandPower (s, f, 1.0 / 24.0);
        const double trend = bandPower (s, f, 1.0 / 3.0);
        if (trend > 0.0)
            worst = std::max (worst, 10.0 * std::log10 (std::max (narrow, 1.0e-300) / trend));
    }
    return worst;
}

// Third-octave levels, dB, of both channels together at the ISO centres from 250 Hz to 8 kHz,
// relative to their own mean.
inline std::vector<double> thirdOctaveToneDb (const std::vector<float>& left, const std::vector<float>& right,
                                              double sampleRate)
{
    const auto l = powerSpectrum (left, sampleRate), r = powerSpectrum (right, sampleRate);
    std::vector<double> levels;
    for (int band = -6; band <= 9; ++band) // 250 Hz .. 8 kHz
    {
        const double centre = 1000.0 * std::pow (2.0, band / 3.0);
        levels.push_back (10.0 *
                          std::log10 (bandPower (l, centre, 1.0 / 3.0) + bandPower (r, centre, 1.0 / 3.0) + 1.0e-300));
    }
    double mean = 0.0;
    for (double v : levels)
        mean += v;
    mean /= (double) levels.size();
    for (double& v : levels)
        v -= mean;
    return levels;
}

inline double energy (const std::vector<float>& x, size_t from = 0, size_t to = (size_t) -1)
{
    double sum = 0.0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        sum += (double) x[i] * x[i];
    return sum;
}

inline float peak (const std::vector<float>& x)
{
    float p = 0.0f;
    for (float v : x)
        p = std::max (p, std::abs (v));
    return p;
}

// The first sample of either channel within `belowPeakDb` of the larger peak; -1 for silence.
inline int onset (const std::vector<float>& left, const std::vector<float>& right, double belowPeakDb)
{
    const float threshold = std::max (peak (left), peak (right)) * (float) std::pow (10.0, -belowPeakDb / 20.0);
    if (!(threshold > 0.0f))
        return -1;
    for (size_t i = 0; i < std::max (left.size(), right.size()); ++i)
        if ((i < left.size() && std::abs (left[i]) >= threshold) ||
            (i < right.size() && std::abs (right[i]) >= threshold))
            return (int) i;
    return -1;
}
} // namespace PatternMeasures
