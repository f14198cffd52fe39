/*
 * Slides a window over a signal to see how noise-like its sample distribution is, then finds when
 * that measure settles. The profile carries its own time axis (first centre and hop), which the
 * mixing time search uses to turn indices into seconds and back. The search works on running sums,
 * so testing a stretch costs the same whatever its length.
 */
#include "measure/EchoDensity.h"

#include <algorithm>
#include <cmath>

namespace measure
{
EchoDensity::Profile EchoDensity::profile (const std::vector<float>& signal, double sampleRate, double windowSeconds,
                                           double hopSeconds)
{
    Profile result;
    const size_t window = (size_t) std::max (2L, std::lround (windowSeconds * sampleRate));
    const size_t hop = (size_t) std::max (1L, std::lround (hopSeconds * sampleRate));
    result.firstSeconds = 0.5 * (double) window / sampleRate;
    result.hopSeconds = (double) hop / sampleRate;
    if (signal.size() < window)
        return result;

    std::vector<double> weights (window);
    double weightSum = 0.0;
    for (size_t i = 0; i < window; ++i)
    {
        weights[i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * ((double) i + 0.5) / (double) window);
        weightSum += weights[i];
    }
    // With weights that sum to 1, the sums below are directly a weighted mean square and a
    // weighted fraction.
    for (auto& w : weights)
        w /= weightSum;

    const double gaussianFraction = std::erfc (1.0 / std::sqrt (2.0));
    for (size_t start = 0; start + window <= signal.size(); start += hop)
    {
        // The mean is taken as zero rather than subtracted, so a constant offset in the signal
        // counts as deviation.
        double variance = 0.0;
        for (size_t i = 0; i < window; ++i)
            variance += weights[i] * (double) signal[start + i] * (double) signal[start + i];
        const double deviation = std::sqrt (variance);
        double outside = 0.0;
        if (deviation > 0.0)
            for (size_t i = 0; i < window; ++i)
                if (std::abs ((double) signal[start + i]) > deviation)
                    outside += weights[i];
        result.values.push_back (outside / gaussianFraction);
    }
    return result;
}

double EchoDensity::mixingTimeSeconds (const Profile& profile, double threshold, double horizonSeconds,
                                       double holdSeconds)
{
    size_t count = 0;
    while (count < profile.values.size() && profile.timeOf (count) <= horizonSeconds)
        ++count;
    if (count == 0 || profile.hopSeconds <= 0.0)
        return std::nan ("");
    // The upper limit shortens the stretch to what lies before the horizon; count is at least 1
    // here, which keeps the clamp's bounds in order.
    const size_t hold = std::clamp<size_t> ((size_t) std::lround (holdSeconds / profile.hopSeconds), 1, count);

    std::vector<double> sums (count + 1, 0.0);
    for (size_t i = 0; i < count; ++i)
        sums[i + 1] = sums[i] + profile.values[i];

    // Backwards: the earliest index from which every later whole stretch before the horizon averages
    // at least the threshold (the last stretch covers the values up to the horizon).
    size_t settledFrom = count;
    // With 5 values and a hold of 2, j runs 3, 2, 1, 0 and stops at the first stretch whose mean
    // is too low.
    for (size_t j = count - hold + 1; j-- > 0;)
    {
        if ((sums[j + hold] - sums[j]) / (double) hold < threshold)
            break;
        settledFrom = j;
    }
    // A stretch can pass on its mean while its first values are still low, so the answer is the
    // first value that reaches the threshold itself.
    for (size_t i = settledFrom; i < count; ++i)
        if (profile.values[i] >= threshold)
            return profile.timeOf (i);
    return std::nan ("");
}
} // namespace measure
