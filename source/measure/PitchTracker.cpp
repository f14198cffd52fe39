/*
 * Tracks a tone's frequency by turning the signal into a band-limited complex one and measuring
 * how fast its phase turns. One forward and one inverse transform cover the whole signal, and the
 * short windows then read the result in the time domain. The averages are taken over the windows
 * that gave a usable frequency.
 */
#include "measure/PitchTracker.h"

#include "measure/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace measure
{
PitchTracker::Result PitchTracker::track (const std::vector<float>& signal, double sampleRate, double nominalHz,
                                          double windowSeconds, double trimSeconds)
{
    Result result;
    // Twice the length, so that the transform's wrap-around does not reach the kept part.
    const size_t size = Fft::nextPowerOfTwo (2 * signal.size());
    std::vector<std::complex<double>> z (size);
    for (size_t i = 0; i < signal.size(); ++i)
        z[i] = (double) signal[i];
    Fft::transform (z, false);

    const double binHz = sampleRate / (double) size;
    const double low = nominalHz / std::sqrt (2.0), high = nominalHz * std::sqrt (2.0);
    for (size_t k = 0; k < size; ++k)
    {
        const double f = (double) k * binHz;
        // Bin 0, the Nyquist bin and the upper half, which holds the negative frequencies, are
        // dropped. Doubling makes up for the dropped half; the inverse transform's missing 1/N
        // does not matter, because only angles are read later.
        const bool kept = k > 0 && k < size / 2 && f >= low && f <= high;
        z[k] = kept ? 2.0 * z[k] : std::complex<double> {};
    }
    Fft::transform (z, true);

    const auto window = (size_t) std::max (2L, std::lround (windowSeconds * sampleRate));
    const size_t hop = std::max<size_t> (1, window / 2);
    const auto trim = (size_t) std::lround (trimSeconds * sampleRate);
    result.hopSeconds = (double) hop / sampleRate;
    // The extra sample is for z[n + 1] at the end of the last window. This test also keeps
    // signal.size() - trim below from wrapping around.
    if (signal.size() < 2 * trim + window + 1)
        return result;

    double sumHz = 0.0, sumSquares = 0.0;
    for (size_t start = trim; start + window + 1 <= signal.size() - trim; start += hop)
    {
        std::complex<double> product {};
        for (size_t n = start; n < start + window; ++n)
            product += z[n + 1] * std::conj (z[n]);
        if (std::abs (product) == 0.0)
            continue;
        // The angle is the mean phase advance per sample, so a full turn per sample would be the
        // sample rate.
        const double hz = std::arg (product) * sampleRate / (2.0 * M_PI);
        if (hz <= 0.0)
            continue;
        // A reading of 442 Hz against a nominal 440 Hz gives about 7.85 cents.
        const double cents = 1200.0 * std::log2 (hz / nominalHz);
        result.centsTrack.push_back (cents);
        result.peakCents = std::max (result.peakCents, std::abs (cents));
        sumHz += hz;
        sumSquares += cents * cents;
    }
    if (!result.centsTrack.empty())
    {
        result.meanHz = sumHz / (double) result.centsTrack.size();
        result.rmsCents = std::sqrt (sumSquares / (double) result.centsTrack.size());
    }
    return result;
}
} // namespace measure
