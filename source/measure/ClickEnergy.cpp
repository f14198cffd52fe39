/*
 * High-passes a double-precision copy of the signal once, then reads two peaks from it, around the
 * jump and after settling, and subtracts them in decibels.
 */
#include "measure/ClickEnergy.h"

#include "measure/Biquad.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace measure
{
namespace
{
double peakDb (const std::vector<double>& signal, size_t begin, size_t end)
{
    double peak = 0.0;
    for (size_t i = begin; i < end && i < signal.size(); ++i)
        peak = std::max (peak, std::abs (signal[i]));
    // The floor makes a silent or empty range read -300 dB instead of minus infinity.
    return 20.0 * std::log10 (std::max (peak, 1.0e-15));
}
} // namespace

ClickEnergy::Result ClickEnergy::measure (const std::vector<float>& signal, double sampleRate, size_t jumpIndex,
                                          const Options& options)
{
    std::vector<double> high (signal.begin(), signal.end());
    Biquad::runForwardBackward (Biquad::butterworthHighPass (sampleRate, options.cutoffHz, 8), high);

    const auto span = (size_t) std::lround (options.spanSeconds * sampleRate);
    // At 48 kHz the default span is 6480 samples, 3240 on each side of the jump. The test keeps
    // the unsigned subtraction from wrapping when the jump comes early.
    const size_t burstBegin = jumpIndex > span / 2 ? jumpIndex - span / 2 : 0;
    const size_t steadyBegin = jumpIndex + (size_t) std::lround (options.settleSeconds * sampleRate);

    Result result;
    result.burstDb = peakDb (high, burstBegin, jumpIndex + span / 2);
    result.steadyDb = steadyBegin + span <= high.size() ? peakDb (high, steadyBegin, steadyBegin + span)
                                                        : std::numeric_limits<double>::quiet_NaN();
    result.excessDb = result.burstDb - result.steadyDb;
    return result;
}
} // namespace measure
