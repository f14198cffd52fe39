#pragma once

#include <cstddef>
#include <vector>

namespace measure
{
// The click of a parameter jump on a low steady tone: the signal is high-passed (eighth-order
// Butterworth, run forward and backward so the burst stays where it happened), and the peak of what
// remains in a span centred on the jump is compared with the peak in a span of the same length once
// things have settled.
class ClickEnergy
{
public:
    struct Options
    {
        double cutoffHz = 3000.0;
        double spanSeconds = 0.135;
        double settleSeconds = 0.5; // from the jump to the start of the steady span
    };

    struct Result
    {
        double burstDb = 0.0;  // dBFS
        double steadyDb = 0.0; // dBFS; NaN when the signal ends before the steady span does
        double excessDb = 0.0; // burst above steady
    };

    static Result measure (const std::vector<float>& signal, double sampleRate, size_t jumpIndex,
                           const Options& options);
    static Result measure (const std::vector<float>& signal, double sampleRate, size_t jumpIndex)
    {
        return measure (signal, sampleRate, jumpIndex, Options());
    }
};
} // namespace measure
