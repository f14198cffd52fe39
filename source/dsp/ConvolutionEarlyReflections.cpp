#include "dsp/ConvolutionEarlyReflections.h"

#include "dsp/ImpulseResponseResampler.h"
#include "dsp/ImpulseResponseShaper.h"

#include <cmath>

namespace
{
// The gain that levels a response of this energy; 0 for a silent one.
float normaliserFor (double responseEnergy) noexcept
{
    return responseEnergy > 1.0e-12 ? (float) (1.0 / std::sqrt (responseEnergy)) : 0.0f;
}
} // namespace

void ConvolutionEarlyReflections::prepare (double sampleRate, int maximumBlockSize)
{
    gain.reset (sampleRate, 0.02);
    silenceGain();

    // Under the lock the message thread builds responses in, so none is built for the old layout
    // meanwhile.
    const juce::ScopedLock lock (responseLock);
    hostSampleRate = sampleRate;
    // Not concurrent with processing: whatever waits in the hand-off is for the old layout.
    responses.clear();
    returning.reset();
    const int longestResponse = (int) std::ceil (ImpulseResponseShaper::kMaxSeconds * sampleRate) + 1;
    convolution.prepare (sampleRate, maximumBlockSize, longestResponse);
    installShapedAt (sampleRate);
}

void ConvolutionEarlyReflections::reset() noexcept
{
    convolution.reset();
    silenceGain();
}

void ConvolutionEarlyReflections::silenceGain() noexcept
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

//==============================================================================
void ConvolutionEarlyReflections::setResponse (const std::vector<float>& response, double sampleRate,
                                               float decaySeconds)
{
    if (response.empty())
        return;
    baseResponse = response;
    baseSampleRate = sampleRate;
    normalisingGain = ImpulseResponseShaper::normalisingGain (baseResponse);
    setDecay (decaySeconds);
}

void ConvolutionEarlyReflections::setDecay (float decaySeconds)
{
    if (baseResponse.empty())
        return;

    appliedDecay = decaySeconds;
    auto shaped = ImpulseResponseShaper::shape (baseResponse, baseSampleRate, normalisingGain, decaySeconds);
    if (shaped.empty())
        return;

    {
        // Prepare takes this lock too, so the rate and the convolution's layout cannot change between
        // reading them here and handing the response over.
        const juce::ScopedLock lock (responseLock);
        const double rate = hostSampleRate;
        auto atHostRate = rate > 0.0 ? ImpulseResponseResampler::resample (shaped, baseSampleRate, rate) : shaped;
        if (atHostRate.empty())
            return;

        // The partition spectra are made here; the audio thread only takes the finished object.
        std::unique_ptr<PartitionedConvolution::Response> response;
        if (rate > 0.0 && convolution.isPrepared())
            response = makeLevelledResponse (atHostRate);

        shapedResponse = std::move (shaped);
        shapedSampleRate = baseSampleRate;
        loaded.samples = std::move (atHostRate);
        loaded.sampleRate = rate > 0.0 ? rate : baseSampleRate;
        responses.publish (std::move (response)); // one never taken is replaced and freed
    }
    ++loadCount;
    responses.collect();
}

void ConvolutionEarlyReflections::followDecay (float decaySeconds, juce::int64 nowMs)
{
    responses.collect();
    if (baseResponse.empty())
        return;

    const bool changedEnough =
        std::abs (decaySeconds - appliedDecay) / juce::jmax (0.1f, appliedDecay) > kDecayTolerance;
    if (appliedDecay < 0.0f || (changedEnough && nowMs - lastRebuildMs >= kRebuildIntervalMs))
    {
        setDecay (decaySeconds);
        lastRebuildMs = nowMs;
    }
}

ConvolutionEarlyReflections::LoadedResponse ConvolutionEarlyReflections::getLoadedResponse() const
{
    const juce::ScopedLock lock (responseLock);
    return loaded;
}

void ConvolutionEarlyReflections::installShapedAt (double sampleRate)
{
    if (shapedResponse.empty())
        return;

    auto atHostRate = ImpulseResponseResampler::resample (shapedResponse, shapedSampleRate, sampleRate);
    if (atHostRate.empty())
        return;

    convolution.setResponse (makeLevelledResponse (atHostRate));
    loaded.samples = std::move (atHostRate);
    loaded.sampleRate = sampleRate;
}

//==============================================================================
void ConvolutionEarlyReflections::exchangeResponses() noexcept
{
    // Pointers only change hands here. The convolution is offered a new response only once the one it
    // let go of is on its way back, which waits in turn for the message thread to free the one before.
    handBackRetired();
    if (returning != nullptr || convolution.isCrossfading())
        return;

    auto next = responses.take();
    if (next != nullptr && !convolution.offerResponse (next))
        returning = std::move (next); // not for this layout: back to be freed
    handBackRetired();
}

void ConvolutionEarlyReflections::handBackRetired() noexcept
{
    if (returning != nullptr)
        responses.retire (returning);
    if (returning == nullptr)
    {
        returning = convolution.takeRetired();
        responses.retire (returning);
    }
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

void ConvolutionEarlyReflections::passSilence (int n) noexcept
{
    if (gain.isSmoothing())
        for (int k = 0; k < n; ++k)
            (void) gain.getNextValue();
    historyIsStale = true;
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
