#include "dsp/ConvolutionEarlyReflections.h"

#include <cmath>

namespace
{
// The gain that levels a response of this energy; 0 for a silent one.
float normaliserFor (double responseEnergy) noexcept
{
    return responseEnergy > 1.0e-12 ? (float) (1.0 / std::sqrt (responseEnergy)) : 0.0f;
}
} // namespace

void ConvolutionEarlyReflections::prepare (double sampleRate)
{
    gain.reset (sampleRate, 0.02);
    reset();
}

void ConvolutionEarlyReflections::reset() noexcept
{
    gain.setCurrentAndTargetValue (0.0f);
    wasActive = false;
    historyIsStale = false;
}

std::unique_ptr<PartitionedConvolution::Response>
ConvolutionEarlyReflections::makeLevelledResponse (const std::vector<float>& samples) const
{
    const int n = (int) samples.size();
    return convolution.makeResponse (samples.data(), n, normaliserFor (energyOf (samples.data(), n)));
}

void ConvolutionEarlyReflections::setMix (float earlyReflMix, float influence) noexcept
{
    const float target = convolution.hasResponse() ? earlyReflMix * influence * kCalibration : 0.0f;
    gain.setTargetValue (std::isfinite (target) ? target : 0.0f);

    const bool active = isActive();
    if (active && !wasActive)
        historyIsStale = true;
    wasActive = active;
}

bool ConvolutionEarlyReflections::isActive() const noexcept
{
    return convolution.hasResponse() && (gain.getCurrentValue() > 0.0f || gain.getTargetValue() > 0.0f);
}

bool ConvolutionEarlyReflections::render (const float* preDelayedLeft, const float* preDelayedRight, float* outLeft,
                                          float* outRight, int n) noexcept
{
    if (!isActive())
        return false;

    if (historyIsStale)
    {
        convolution.reset();
        historyIsStale = false;
    }
    convolution.process (preDelayedLeft, preDelayedRight, outLeft, outRight, n);
    for (int k = 0; k < n; ++k)
    {
        const float g = gain.getNextValue();
        outLeft[k] *= g;
        outRight[k] *= g;
    }
    return true;
}

double ConvolutionEarlyReflections::energyOf (const float* samples, int n) noexcept
{
    // The response's energy as music hears it: its output energy for pink noise, which is the energy
    // of the response passed through a pink (-3 dB per octave) filter. A bright response and a dark
    // one of equal plain energy would otherwise differ by many decibels on real material.
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    double energy = 0.0;
    const int ringOut = 16384; // the filter's slowest pole decays over about 900 samples
    for (int i = 0; i < n + ringOut; ++i)
    {
        const double w = i < n ? (double) samples[i] : 0.0;
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double pink = 0.11 * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
        b6 = w * 0.115926;
        energy += pink * pink;
    }
    return energy;
}
