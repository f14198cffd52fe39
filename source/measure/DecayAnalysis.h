#pragma once

#include "measure/Signal.h"

#include <cstddef>
#include <vector>

namespace measure
{
// Reverberation times from an impulse response by Schroeder's backward integration. Every channel's
// energy counts (a stereo response decays as a whole); times are in seconds, NaN where the curve does
// not fall far enough for the method.
class DecayAnalysis
{
public:
    struct Band
    {
        double centreHz = 0.0; // 0 for the broadband curve
        double edt = 0.0;      // early decay time: 0 to -10 dB, times 6
        double t20 = 0.0;      // -5 to -25 dB, times 3
        double t30 = 0.0;      // -5 to -35 dB, times 2
    };

    // The first arrival: the first sample whose magnitude, on any channel, is within thresholdDb of
    // the largest. The signal's length when it is silent.
    static size_t onsetIndex (const Channels& channels, double thresholdDb = -20.0);

    // The energy left after each sample from `from` on, in dB of the energy after `from`; entries
    // before `from` are 0 dB. Silence reads -400 dB.
    static std::vector<double> energyDecayCurveDb (const std::vector<std::vector<double>>& channels, size_t from = 0);
    static std::vector<double> energyDecayCurveDb (const Channels& channels, size_t from = 0);

    // A least-squares line through the curve from where it first falls to startDb to where it first
    // falls below endDb, extended to 60 dB.
    static double decayTimeSeconds (const std::vector<double>& curveDb, double sampleRate, double startDb,
                                    double endDb);

    static Band decayTimes (const std::vector<double>& curveDb, double sampleRate, double centreHz);

    // The broadband curve's times and each octave band's (OctaveBands), measured from the onset.
    static Band broadband (const Channels& channels, double sampleRate);
    static std::vector<Band> octaveBands (const Channels& channels, double sampleRate);

    // Each octave band's energy decay curve from the onset, for plots.
    static std::vector<std::vector<double>> octaveBandCurvesDb (const Channels& channels, double sampleRate);
};
} // namespace measure
