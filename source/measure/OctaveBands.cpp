/*
 * Cuts one octave out of a signal with a high-pass and low-pass pair half an octave either side of
 * the centre; for 1000 Hz the corners are about 707 and 1414 Hz.
 */
#include "measure/OctaveBands.h"

#include "measure/Biquad.h"

#include <cmath>

namespace measure
{
std::vector<double> OctaveBands::filter (const std::vector<float>& signal, double sampleRate, double centreHz)
{
    std::vector<double> band (signal.begin(), signal.end());
    const std::vector<Biquad> cascade { Biquad::highPass (sampleRate, centreHz / std::sqrt (2.0), std::sqrt (0.5)),
                                        Biquad::lowPass (sampleRate, centreHz * std::sqrt (2.0), std::sqrt (0.5)) };
    Biquad::runForwardBackward (cascade, band);
    return band;
}
} // namespace measure
