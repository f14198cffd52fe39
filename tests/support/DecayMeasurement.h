#pragma once

#include "measure/DecayAnalysis.h"

#include <cmath>
#include <vector>

// Reverberation time from a recorded impulse response, by Schroeder's backward integration (the
// project's measurement library): the energy decay curve is the energy remaining after each sample, in
// dB relative to the total.
namespace decay
{
inline std::vector<double> energyDecayCurveDb (const std::vector<float>& response)
{
    return measure::DecayAnalysis::energyDecayCurveDb (measure::Channels { response });
}

// T30: a least-squares line through the decay curve between -5 and -35 dB, extended to 60 dB.
// Returns 0 when the curve never falls that far.
inline double t30Seconds (const std::vector<float>& response, double sampleRate)
{
    const double t30 =
        measure::DecayAnalysis::decayTimeSeconds (energyDecayCurveDb (response), sampleRate, -5.0, -35.0);
    return std::isnan (t30) ? 0.0 : t30;
}
} // namespace decay
