#include "dsp/OutputStage.h"

#include "dsp/simd/Cpu.h"
#include "dsp/simd/Lanes.h"

#include <cmath>

void OutputStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    wide = simd::avx2Available();
    resetSmoothers();
}

void OutputStage::resetSmoothers() noexcept
{
    for (auto* s : { &smoothedWet, &smoothedGain, &smoothedWidth })
        s->reset ((int) std::floor (0.01 * sampleRate));
    smoothedWet.setCurrentAndTargetValue (0.4f);
    smoothedGain.setCurrentAndTargetValue (1.0f);
    smoothedWidth.setCurrentAndTargetValue (1.0f);
}

void OutputStage::heal() noexcept
{
    const auto heal = [] (juce::SmoothedValue<float>& s, float fallback)
    {
        if (!std::isfinite (s.getCurrentValue()) || !std::isfinite (s.getTargetValue()))
            s.setCurrentAndTargetValue (fallback);
    };
    heal (smoothedWet, 0.4f);
    heal (smoothedGain, 1.0f);
    heal (smoothedWidth, 1.0f);
}

void OutputStage::setTargets (float wetDryMixPercent, float outputGainDb, float stereoWidthPercent) noexcept
{
    smoothedWet.setTargetValue (wetDryMixPercent * 0.01f);
    smoothedGain.setTargetValue (outputGainDb > -100.0f ? std::pow (10.0f, outputGainDb * 0.05f) : 0.0f);
    smoothedWidth.setTargetValue (stereoWidthPercent * 0.01f);
}

void OutputStage::passDryOnly (const float* dryL, const float* dryR, juce::AudioBuffer<float>& output, int n) noexcept
{
    const float dryGain = std::isfinite (lastDryGain) ? lastDryGain : 0.0f;
    const float* dry[2] = { dryL, dryR };
    for (int c = 0; c < juce::jmin (2, output.getNumChannels()); ++c)
    {
        float* samples = output.getWritePointer (c);
        for (int k = 0; k < n; ++k)
            samples[k] = dry[c][k] * dryGain;
    }
}

void OutputStage::process (const float* tapL, const float* tapR, const float* dryL, const float* dryR,
                           juce::AudioBuffer<float>& output, int n) noexcept
{
    smoothedWet.skip (n - 1);
    const float wet = smoothedWet.getNextValue();
    smoothedGain.skip (n - 1);
    const float gain = smoothedGain.getNextValue();
    smoothedWidth.skip (n - 1);
    const float width = smoothedWidth.getNextValue();
    lastDryGain = (1.0f - wet) * gain;

    float* outL = output.getWritePointer (0);
    float* outR = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    // No state: the whole block runs eight or four samples at a time, the last few one by one.
    int k = wide ? renderAvx2 (tapL, tapR, dryL, dryR, outL, outR, n, wet, gain, width) : 0;
    const float dryGain = 1.0f - wet;
    for (; k + 4 <= n; k += 4)
    {
        using namespace lanes;
        V4 left, right;
        mixSamples (loadFour (tapL + k), loadFour (tapR + k), loadFour (dryL + k), loadFour (dryR + k), splat (wet),
                    splat (dryGain), splat (gain), splat (width), left, right);
        storeFour (outL + k, left);
        if (outR != nullptr)
            storeFour (outR + k, right);
    }
    for (; k < n; ++k)
    {
        float left, right;
        mixSamples (tapL[k], tapR[k], dryL[k], dryR[k], wet, dryGain, gain, width, left, right);
        outL[k] = left;
        if (outR != nullptr)
            outR[k] = right;
    }
}
