/*
 * Scales a copy of the response by a decay and a given gain, then fades and cuts it only if it
 * runs past the limit; shaping does not normalise by itself.
 */
#include "dsp/ImpulseResponseShaper.h"

#include <algorithm>
#include <cmath>

float ImpulseResponseShaper::normalisingGain (const std::vector<float>& response) noexcept
{
    float peak = 0.0f;
    for (float sample : response)
        peak = std::max (peak, std::abs (sample));
    return peak > 1.0e-6f ? 0.5f / peak : 1.0f;
}

std::vector<float> ImpulseResponseShaper::shape (const std::vector<float>& response, double sampleRate, float gain,
                                                 float decaySeconds)
{
    const float fs = (float) sampleRate;
    std::vector<float> shaped (response);
    const int n = (int) shaped.size();

    // decaySeconds must not be 0, or the first sample's exponent becomes 0 / 0.
    for (int i = 0; i < n; ++i)
        shaped[(size_t) i] *= std::exp (-3.0f * ((float) i / fs) / decaySeconds);

    for (auto& sample : shaped)
        sample *= gain;

    const int limit = (int) (kMaxSeconds * fs);
    if (n > limit)
    {
        if (limit > 4)
        {
            // At 48 kHz limit is 24000, so the fade covers 4800 samples from 19200; a limit above
            // 4 keeps this divisor at 1 or more.
            const int fadeLength = limit / 5;
            const int fadeStart = limit - fadeLength;
            constexpr float pi = 3.14159265358979323846f;
            for (int k = fadeStart; k < limit; ++k)
                shaped[(size_t) k] *= (std::cos (pi * (float) (k - fadeStart) / (float) fadeLength) + 1.0f) * 0.5f;
        }
        shaped.resize ((size_t) std::max (0, limit));
    }

    return shaped;
}
