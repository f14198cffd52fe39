/*
 * Measures how strongly a sine's harmonics appear in a signal by correlating it with one windowed
 * complex exponential per frequency of interest. The analysis takes the fundamental first, then
 * the harmonics below Nyquist, then those at or above it at the frequency they fold to. The last
 * pass skips places listed by the one before it, so their order matters. Nothing is kept between
 * calls.
 */
#include "measure/Distortion.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace measure
{
namespace
{
// The half-sample offset makes the window symmetric: samples i and length - 1 - i get the same
// weight.
double windowAt (size_t i, size_t length)
{
    const double x = 2.0 * M_PI * ((double) i + 0.5) / (double) length;
    return 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2.0 * x) - 0.01168 * std::cos (3.0 * x);
}

// The lower limit turns a ratio of zero into -300 dB instead of minus infinity.
double toDb (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-15)); }

// Where a frequency lands after sampling at the given rate, between 0 and Nyquist.
double folded (double frequency, double sampleRate)
{
    // At 48 kHz, 30 kHz is past Nyquist and mirrors to 18 kHz, while 50 kHz wraps to 2 kHz and
    // stays there.
    const double wrapped = std::fmod (frequency, sampleRate);
    return wrapped > 0.5 * sampleRate ? sampleRate - wrapped : wrapped;
}
} // namespace

double Distortion::amplitudeAt (const std::vector<float>& signal, double sampleRate, double frequencyHz)
{
    const size_t length = signal.size();
    if (length == 0)
        return 0.0;
    std::complex<double> sum {};
    double windowSum = 0.0;
    const double step = 2.0 * M_PI * frequencyHz / sampleRate;
    for (size_t i = 0; i < length; ++i)
    {
        const double w = windowAt (i, length);
        windowSum += w;
        // The phase from the index each time: no drift over long signals.
        const double phase = step * (double) i;
        sum += w * (double) signal[i] * std::complex<double> (std::cos (phase), -std::sin (phase));
    }
    // A real sine is split between plus and minus its frequency and the sum catches one half,
    // hence the factor 2; dividing by the window's sum undoes the window's gain.
    return 2.0 * std::abs (sum) / windowSum;
}

Distortion::Result Distortion::analyse (const std::vector<float>& signal, double sampleRate, double fundamentalHz,
                                        int highestHarmonic)
{
    Result result;
    const double nyquist = 0.5 * sampleRate;
    const double fundamental = amplitudeAt (signal, sampleRate, fundamentalHz);
    result.fundamentalDb = toDb (fundamental);
    result.thirdHarmonicDb = std::numeric_limits<double>::quiet_NaN();
    result.foldBackDb = std::numeric_limits<double>::quiet_NaN();
    // The levels below are ratios to the fundamental, so an amplitude of zero has to leave before
    // the divisions.
    if (fundamental <= 0.0)
    {
        result.thdDb = std::numeric_limits<double>::quiet_NaN();
        return result;
    }

    // Frequencies an in-band harmonic already occupies; a folded one too close to them is not told apart.
    std::vector<double> occupied { fundamentalHz };
    double harmonicPower = 0.0;
    for (int k = 2; k <= highestHarmonic; ++k)
    {
        const double f = k * fundamentalHz;
        if (f >= nyquist)
            continue;
        occupied.push_back (f);
        const double a = amplitudeAt (signal, sampleRate, f);
        harmonicPower += a * a;
        if (k == 3)
            result.thirdHarmonicDb = toDb (a / fundamental);
    }
    result.thdDb = toDb (std::sqrt (harmonicPower) / fundamental);

    const double clearance = 50.0;
    for (int k = 2; k <= highestHarmonic; ++k)
    {
        const double f = k * fundamentalHz;
        if (f < nyquist)
            continue;
        // At 48 kHz a 5 kHz tone's fifth harmonic, 25 kHz, is measured at 23 kHz. For a 6 kHz tone
        // the fifth folds from 30 to 18 kHz, where the third already lies, and is skipped.
        const double alias = folded (f, sampleRate);
        if (alias < clearance || alias > nyquist - clearance)
            continue;
        if (std::any_of (occupied.begin(), occupied.end(),
                         [alias, clearance] (double used) { return std::abs (used - alias) < clearance; }))
            continue;
        const double level = toDb (amplitudeAt (signal, sampleRate, alias) / fundamental);
        if (std::isnan (result.foldBackDb) || level > result.foldBackDb)
        {
            result.foldBackDb = level;
            result.foldBackHz = alias;
        }
    }
    return result;
}
} // namespace measure
