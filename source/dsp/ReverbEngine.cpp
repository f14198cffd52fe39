#include "dsp/ReverbEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
bool isFinite (const juce::AudioBuffer<float>& buffer) noexcept
{
    int broken = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* samples = buffer.getReadPointer (c);
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            broken |= std::abs (samples[k]) <= std::numeric_limits<float>::max() ? 0 : 1;
    }
    return broken == 0;
}
} // namespace

void ReverbEngine::prepare (double newSampleRate, int maximumBlockSizeToUse)
{
    sampleRate = newSampleRate;
    maximumBlockSize = juce::jmax (1, maximumBlockSizeToUse);

    input.prepare (sampleRate, maximumBlockSize);
    network.prepare (sampleRate, maximumBlockSize);
    shimmer.prepare (sampleRate, maximumBlockSize);
    output.prepare (sampleRate, maximumBlockSize);

    returnBuffer.assign ((size_t) maximumBlockSize, 0.0f);
    earlyBuffer.setSize (2, maximumBlockSize);
    earlyBuffer.clear();
    smoothedShimmerAmount.reset ((int) std::floor (0.03 * sampleRate));
    smoothedShimmerAmount.setCurrentAndTargetValue (0.0f);
}

void ReverbEngine::reset() noexcept
{
    input.reset();
    network.reset();
    shimmer.reset();
}

void ReverbEngine::process (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence,
                            EarlyReflectionPath* early) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numSamples == 0 || numChannels == 0 || maximumBlockSize == 0)
        return;

    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const int length = juce::jmin (maximumBlockSize, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processBlock (piece, params, influence, early);
    }
}

void ReverbEngine::processBlock (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence,
                                 EarlyReflectionPath* early) noexcept
{
    const int n = buffer.getNumSamples();
    input.setDiffusion (params.diffusion);
    network.setTargets (params);
    output.setTargets (params.wetDryMix, params.outputGain, params.stereoWidth);

    // From here on the buffer only receives the output; the input stage keeps the dry copy.
    input.process (buffer, n, params.preDelay, early != nullptr);
    buffer.clear();

    const float* returned = shimmerReturn (params, n);
    const bool earlyActive =
        early != nullptr && early->render (input.preDelayedLeft(), input.preDelayedRight(),
                                           earlyBuffer.getWritePointer (0), earlyBuffer.getWritePointer (1), n);
    network.process (input.diffused(), returned, earlyActive ? earlyBuffer.getReadPointer (0) : nullptr,
                     earlyActive ? earlyBuffer.getReadPointer (1) : nullptr, n, params, influence);
    output.process (network.tapLeft(), network.tapRight(), input.dryLeft(), input.dryRight(), buffer, n);

    if (network.faulted() || !isFinite (buffer))
        recoverFromFault (buffer);
}

const float* ReverbEngine::shimmerReturn (const BlockParameters& params, int n) noexcept
{
    smoothedShimmerAmount.setTargetValue (params.shimmerAmount * 0.01f);
    smoothedShimmerAmount.skip (n - 1);
    const float amount = smoothedShimmerAmount.getNextValue();
    if (amount <= 0.001f)
        return nullptr;

    std::fill (returnBuffer.begin(), returnBuffer.begin() + n, 0.0f);
    const float shimmerGain = std::min (0.55f, params.shimmerDecay * amount);
    if (shimmerGain > 0.0f)
        shimmer.process (network.send(), returnBuffer.data(), n,
                         ShimmerProcessor::pitchRatio (params.shimmerPitch, params.shimmerHarmonicLock), shimmerGain);
    return returnBuffer.data();
}

void ReverbEngine::recoverFromFault (juce::AudioBuffer<float>& buffer) noexcept
{
    // A non-finite value inside the network would circulate for ever, and none of this block's wet
    // signal can be trusted; its dry part was sanitised on the way in and still goes out, mixed as
    // usual, while the engine starts again from silence.
    output.passDryOnly (input.dryLeft(), input.dryRight(), buffer, buffer.getNumSamples());

    reset();
    input.heal();
    network.heal();
    output.heal();
    if (!std::isfinite (smoothedShimmerAmount.getCurrentValue()) ||
        !std::isfinite (smoothedShimmerAmount.getTargetValue()))
        smoothedShimmerAmount.setCurrentAndTargetValue (0.0f);
}
