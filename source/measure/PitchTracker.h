#pragma once

#include <vector>

namespace measure
{
// The pitch of a steady tone over time, from the instantaneous frequency of its analytic signal. The
// analytic signal is made in one transform of the whole signal, keeping only the positive frequencies
// within half an octave of the nominal frequency (which also removes other tones and noise); the
// frequency in each short window is the angle of the summed products z[n+1] * conj(z[n]), which
// weights every sample by its power, so a momentary dip in the envelope cannot throw it.
class PitchTracker
{
public:
    struct Result
    {
        double hopSeconds = 0.0;
        std::vector<double> centsTrack; // deviation from the nominal frequency, one value per hop
        double meanHz = 0.0;
        double peakCents = 0.0; // largest deviation either way
        double rmsCents = 0.0;
    };

    // trimSeconds at each end are left out of the track (the band limit rings there).
    static Result track (const std::vector<float>& signal, double sampleRate, double nominalHz,
                         double windowSeconds = 0.01, double trimSeconds = 0.05);
};
} // namespace measure
