#include "dsp/ConvolutionEarlyReflections.h"

#include <cmath>

void ConvolutionEarlyReflections::prepare (double sampleRate, int maximumBlockSize)
{
    scratch.setSize (2, juce::jmax (1, maximumBlockSize));
    scratch.clear();
    gain.reset (sampleRate, 0.02);
    gain.setCurrentAndTargetValue (0.0f);
}

void ConvolutionEarlyReflections::reset() noexcept
{
    scratch.clear();
    gain.setCurrentAndTargetValue (0.0f);
}

void ConvolutionEarlyReflections::responseLoaded (double responseEnergy) noexcept
{
    hasResponse = responseEnergy > 1.0e-12;
    energyNormaliser = hasResponse ? (float) (1.0 / std::sqrt (responseEnergy)) : 0.0f;
}

void ConvolutionEarlyReflections::setMix (float earlyReflMix, float influence) noexcept
{
    const float target = hasResponse ? earlyReflMix * influence * kCalibration * energyNormaliser : 0.0f;
    gain.setTargetValue (std::isfinite (target) ? target : 0.0f);
}

bool ConvolutionEarlyReflections::isActive() const noexcept
{
    return hasResponse && (gain.getCurrentValue() > 0.0f || gain.getTargetValue() > 0.0f);
}

bool ConvolutionEarlyReflections::render (const float* preDelayedLeft, const float* preDelayedRight, float* outLeft,
                                          float* outRight, int n) noexcept
{
    if (! isActive() || n > scratch.getNumSamples())
        return false;

    scratch.copyFrom (0, 0, preDelayedLeft, n);
    scratch.copyFrom (1, 0, preDelayedRight, n);
    juce::dsp::AudioBlock<float> block (scratch.getArrayOfWritePointers(), 2, 0, (size_t) n);
    convolution.process (juce::dsp::ProcessContextReplacing<float> (block));

    const float* convolvedL = scratch.getReadPointer (0);
    const float* convolvedR = scratch.getReadPointer (1);
    for (int k = 0; k < n; ++k)
    {
        const float g = gain.getNextValue();
        outLeft[k] = convolvedL[k] * g;
        outRight[k] = convolvedR[k] * g;
    }
    return true;
}

double ConvolutionEarlyReflections::energyOf (const float* samples, int n) noexcept
{
    double energy = 0.0;
    for (int i = 0; i < n; ++i)
        energy += (double) samples[i] * (double) samples[i];
    return energy;
}
