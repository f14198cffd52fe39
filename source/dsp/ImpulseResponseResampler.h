#pragma once

#include <vector>

// Band-limited sample-rate conversion of an impulse response (a whole buffer at once), so that the
// convolution receives it at the host's rate without losing the top octave or its energy.
class ImpulseResponseResampler
{
public:
    // Any thread. Returns the input unchanged when the rates are equal or either is not positive;
    // an empty vector if the conversion fails.
    static std::vector<float> resample (const std::vector<float>& input, double fromRate, double toRate);
};
