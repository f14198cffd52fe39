#pragma once

#include "dsp/BlockParameters.h"

#include <array>

// How long each octave band of the network's tail takes to fall by 60 dB for a block's parameters
// (the picture's analysis already blended in), worked out from the lines' gain law and absorption
// filters, as the network designs them, instead of from a render. A plain function of its arguments:
// any thread, no allocation. The shimmer's feedback is not counted.
class BandDecayEstimate
{
public:
    static constexpr int kNumBands = 7;
    static constexpr std::array<double, kNumBands> kCentresHz { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };

    using Seconds = std::array<float, kNumBands>;

    // Seconds to fall 60 dB in each octave band, 125 Hz to 8 kHz, at sampleRate (<= 0 reads 48 kHz).
    static Seconds compute (const BlockParameters& params, double sampleRate) noexcept;

    // The network's loss in dB per second at one frequency: what the lines lose per pass there,
    // summed, over the time a pass through all of them takes (a sound spends time in each line in
    // proportion to its length, and the orthogonal mixing spreads it over all of them).
    static double lossDbPerSecond (const BlockParameters& params, double sampleRate, double frequencyHz) noexcept;
};
