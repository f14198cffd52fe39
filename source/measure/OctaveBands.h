#pragma once

#include <array>
#include <vector>

namespace measure
{
// Octave bands from 125 Hz to 8 kHz. Each band is a second-order Butterworth high-pass at
// centre / sqrt 2 and low-pass at centre * sqrt 2, run forward and backward: zero phase (a band's
// decay is not delayed or smeared after the onset), 24 dB per octave outside the band, -3.9 dB at
// the centre and -6.5 dB at each edge, and all the bands together sum to a response flat within about
// half a decibel between the outer centres.
class OctaveBands
{
public:
    static constexpr std::array<double, 7> kCentresHz { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };

    static std::vector<double> filter (const std::vector<float>& signal, double sampleRate, double centreHz);
};
} // namespace measure
