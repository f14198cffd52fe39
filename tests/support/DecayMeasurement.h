#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

// Reverberation time from a recorded impulse response, by Schroeder's backward integration: the
// energy decay curve is the energy remaining after each sample, in dB relative to the total.
namespace decay
{
inline std::vector<double> energyDecayCurveDb (const std::vector<float>& response)
{
    std::vector<double> curve (response.size());
    double remaining = 0.0;
    for (size_t i = response.size(); i-- > 0;)
    {
        remaining += (double) response[i] * (double) response[i];
        curve[i] = remaining;
    }
    const double total = curve.empty() ? 0.0 : curve.front();
    for (auto& value : curve)
        value = total > 0.0 && value > 0.0 ? 10.0 * std::log10 (value / total) : -400.0;
    return curve;
}

// T30: a least-squares line through the decay curve between -5 and -35 dB, extended to 60 dB.
// Returns 0 when the curve never falls that far.
inline double t30Seconds (const std::vector<float>& response, double sampleRate)
{
    const auto curve = energyDecayCurveDb (response);
    double n = 0.0, sumT = 0.0, sumD = 0.0, sumTT = 0.0, sumTD = 0.0;
    bool reachedEnd = false;
    for (size_t i = 0; i < curve.size(); ++i)
    {
        if (curve[i] < -35.0)
        {
            reachedEnd = true;
            break;
        }
        if (curve[i] > -5.0)
            continue;
        const double t = (double) i / sampleRate;
        n += 1.0;
        sumT += t;
        sumD += curve[i];
        sumTT += t * t;
        sumTD += t * curve[i];
    }
    if (! reachedEnd || n < 2.0)
        return 0.0;
    const double slope = (n * sumTD - sumT * sumD) / (n * sumTT - sumT * sumT);
    return slope < 0.0 ? -60.0 / slope : 0.0;
}
} // namespace decay
