/*
 * Averages the spectrum's shape over a tail's windows, compares each bin with the mean power
 * around it, and condenses the differences into a spread, a periodicity and a peak count. The
 * stages run in sequence, and a stage without enough data returns early with the later figures
 * still at zero. The three figures all read the same deviation list, whose entries are
 * neighbouring bins, so a step in index is a fixed step in frequency.
 */
#include "measure/TailSpectrum.h"

#include "measure/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace measure
{
namespace
{
// Correlation of the two lists over their common length, from -1 to 1. A constant list has no
// variance to divide by and gives 0, as do fewer than two pairs.
double pearson (const std::vector<double>& a, const std::vector<double>& b)
{
    const size_t n = std::min (a.size(), b.size());
    if (n < 2)
        return 0.0;
    double meanA = 0.0, meanB = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= (double) n;
    meanB /= (double) n;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
}
} // namespace

TailSpectrum::Result TailSpectrum::analyse (const Channels& tail, double sampleRate, const Options& options)
{
    Result result;
    const size_t window = (size_t) std::max (16L, std::lround (options.windowSeconds * sampleRate));
    const size_t hop = (size_t) std::max (1L, std::lround (options.hopSeconds * sampleRate));
    // At 48 kHz the default 0.2 s is 9600 samples, padded to 16384, so bins lie about 2.93 Hz
    // apart.
    const size_t fftSize = Fft::nextPowerOfTwo (window);
    const size_t bins = fftSize / 2 + 1;
    const double binHz = sampleRate / (double) fftSize;

    std::vector<double> hann (window);
    for (size_t i = 0; i < window; ++i)
        hann[i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * ((double) i + 0.5) / (double) window);

    std::vector<double> meanMagnitude (bins, 0.0);
    std::vector<std::complex<double>> frame (fftSize);
    for (const auto& channel : tail)
    {
        for (size_t start = 0; start < channel.size(); start += hop)
        {
            // The transform works in place, so the frame still holds the previous spectrum;
            // clearing it also provides the zero padding.
            std::fill (frame.begin(), frame.end(), std::complex<double> {});
            for (size_t i = 0; i < window && start + i < channel.size(); ++i)
                frame[i] = hann[i] * (double) channel[start + i];
            Fft::transform (frame, false);
            double energy = 0.0;
            for (size_t k = 0; k < bins; ++k)
                energy += std::norm (frame[k]);
            // Silent windows are left out of both the sum and the count, so they do not pull the
            // average down.
            if (energy > 0.0)
            {
                const double scale = 1.0 / std::sqrt (energy);
                for (size_t k = 0; k < bins; ++k)
                    meanMagnitude[k] += std::abs (frame[k]) * scale;
                ++result.windows;
            }
            // Once a window reaches the channel's end, a further hop would only see samples
            // already covered, with more padding.
            if (start + window >= channel.size())
                break;
        }
    }
    if (result.windows == 0)
        return result;

    // Power of the averaged magnitude, and its running sum for the third-octave trend.
    std::vector<double> power (bins), cumulative (bins + 1, 0.0);
    for (size_t k = 0; k < bins; ++k)
    {
        const double m = meanMagnitude[k] / (double) result.windows;
        power[k] = m * m;
        cumulative[k + 1] = cumulative[k] + power[k];
    }

    const double highest = std::min (options.highestHz, 0.45 * sampleRate);
    const double edge = std::pow (2.0, 1.0 / 6.0);
    for (size_t k = 1; k < bins; ++k)
    {
        const double f = (double) k * binHz;
        if (f < options.lowestHz || f > highest)
            continue;
        // The band reaches a sixth of an octave either way, rounded outwards: bin 100 is compared
        // with the mean of bins 89 to 113, which is 25 bins. The lower limit of 1 keeps the DC bin
        // out.
        const size_t lo = (size_t) std::max (1.0, std::floor (f / edge / binHz));
        const size_t hi = std::min (bins - 1, (size_t) std::ceil (f * edge / binHz));
        const double trend = (cumulative[hi + 1] - cumulative[lo]) / (double) (hi + 1 - lo);
        // Keeps the logarithm finite where a bin or its trend is zero.
        const double floor = 1.0e-30;
        result.frequenciesHz.push_back (f);
        result.deviationDb.push_back (10.0 * std::log10 (std::max (power[k], floor) / std::max (trend, floor)));
    }

    const auto& deviation = result.deviationDb;
    if (deviation.size() < 2)
        return result;
    double mean = 0.0;
    for (double d : deviation)
        mean += d;
    mean /= (double) deviation.size();
    double variance = 0.0;
    for (double d : deviation)
        variance += (d - mean) * (d - mean);
    result.spreadDb = std::sqrt (variance / (double) deviation.size());

    // The deviation periodHz higher, read between bins.
    const double shift = options.periodHz / binHz;
    std::vector<double> here, above;
    for (size_t i = 0; i < deviation.size(); ++i)
    {
        // With bins 2.93 Hz apart, 1000 Hz is a shift of 341.33 entries, so the value is read a
        // third of the way from entry 341 to 342. A range narrower than the shift yields no pairs
        // and a periodicity of 0.
        const double position = (double) i + shift;
        const size_t below = (size_t) position;
        if (below + 1 >= deviation.size())
            break;
        const double fraction = position - (double) below;
        here.push_back (deviation[i]);
        above.push_back (deviation[below] * (1.0 - fraction) + deviation[below + 1] * fraction);
    }
    result.periodicity = pearson (here, above);

    bool inPeak = false;
    for (double d : deviation)
    {
        const bool high = d > options.peakThresholdDb;
        // Counts on the rising edge, so a run of neighbouring high bins is one peak.
        if (high && !inPeak)
            ++result.narrowPeaks;
        inPeak = high;
    }
    return result;
}
} // namespace measure
