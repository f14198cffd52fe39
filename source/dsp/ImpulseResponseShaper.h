#pragma once

#include <vector>

// Shapes an analysis impulse response for the convolution: a decay envelope that falls by e^3 over
// decaySeconds, a gain, and a cut to half a second with a raised-cosine fade over its last fifth.
class ImpulseResponseShaper
{
public:
    // The longest response shape() returns, at the response's own rate.
    static constexpr float kMaxSeconds = 0.5f;

    // Gain that brings the response's peak to 0.5; 1 for a response whose peak is 1e-6 or less.
    static float normalisingGain (const std::vector<float>& response) noexcept;

    // Any thread. sampleRate is the response's own rate.
    static std::vector<float> shape (const std::vector<float>& response, double sampleRate, float gain,
                                     float decaySeconds);
};
