#pragma once

#include <vector>

namespace measure
{
// A second-order section in direct form I, designed by the bilinear transform with the corner
// pre-warped (the audio cookbook's formulas), and Butterworth cascades made of them.
class Biquad
{
public:
    static Biquad lowPass (double sampleRate, double cornerHz, double q);
    static Biquad highPass (double sampleRate, double cornerHz, double q);

    // The sections of an even-order Butterworth filter (order 2, 4, 6, ...), -3 dB at the corner.
    static std::vector<Biquad> butterworthLowPass (double sampleRate, double cornerHz, int order);
    static std::vector<Biquad> butterworthHighPass (double sampleRate, double cornerHz, int order);

    // Runs the cascade over the signal from rest, in time order.
    static void runForward (const std::vector<Biquad>& cascade, std::vector<double>& signal);
    // Forward, then backward over the result: zero phase, the magnitude response squared, so every
    // section's corner sits at -6 dB and nothing is delayed.
    static void runForwardBackward (const std::vector<Biquad>& cascade, std::vector<double>& signal);

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};
} // namespace measure
