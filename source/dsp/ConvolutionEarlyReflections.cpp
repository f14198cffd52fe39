#include "dsp/ConvolutionEarlyReflections.h"

#include <cmath>

void ConvolutionEarlyReflections::prepare (double sampleRate, int maximumBlockSize)
{
    gain.reset (sampleRate, 0.02);
    silenceGain();
    scratch.assign ((size_t) juce::jmax (1, maximumBlockSize), 0.0f);

    // Under the lock the message thread builds patterns in, so none is built for the old layout
    // meanwhile.
    const juce::ScopedLock lock (responseLock);
    hostSampleRate = sampleRate;
    // Not concurrent with processing: whatever waits in the hand-off is for the old layout.
    responses.clear();
    returning.reset();
    spare.reset();
    const double longestWindow =
        EarlyPatternBuilder::kMaxWindowSeconds * (1.0 + EarlyPatternBuilder::kFadeShareOfWindow);
    const int longestResponse = (int) std::ceil (longestWindow * sampleRate) + 1;
    for (auto& convolution : convolutions)
        convolution.prepare (sampleRate, maximumBlockSize, longestResponse);
    if (!hasPicture)
        return;
    buildPatternAt (sampleRate);
    if (auto stereo = makeStereoResponse())
        for (int ear = 0; ear < 2; ++ear)
            convolutions[ear].setResponse (std::move (stereo->ears[ear]));
}

void ConvolutionEarlyReflections::reset() noexcept
{
    for (auto& convolution : convolutions)
        convolution.reset();
    silenceGain();
}

void ConvolutionEarlyReflections::silenceGain() noexcept
{
    gain.setCurrentAndTargetValue (0.0f);
    wasActive = false;
    historyIsStale = false;
}

float ConvolutionEarlyReflections::levellingGainFor (const std::vector<float>& ear) noexcept
{
    const double energy = energyOf (ear.data(), (int) ear.size());
    return energy > 1.0e-12 && std::isfinite (energy) ? (float) (1.0 / std::sqrt (energy)) : 0.0f;
}

void ConvolutionEarlyReflections::buildPatternAt (double sampleRate)
{
    pattern = EarlyPatternBuilder::build (picture, tone, appliedDecay > 0.0f ? appliedDecay : 2.5f, sampleRate);
    levellingGains[0] = levellingGainFor (pattern.left);
    levellingGains[1] = levellingGainFor (pattern.right);
}

std::unique_ptr<ConvolutionEarlyReflections::StereoResponse> ConvolutionEarlyReflections::makeStereoResponse() const
{
    if (!convolutions[0].isPrepared() || pattern.left.empty() || pattern.right.empty())
        return {};
    auto stereo = std::make_unique<StereoResponse>();
    stereo->ears[0] = convolutions[0].makeResponse (pattern.left.data(), (int) pattern.left.size(), levellingGains[0]);
    stereo->ears[1] =
        convolutions[1].makeResponse (pattern.right.data(), (int) pattern.right.size(), levellingGains[1]);
    if (stereo->ears[0] == nullptr || stereo->ears[1] == nullptr)
        return {};
    return stereo;
}

//==============================================================================
void ConvolutionEarlyReflections::setPicture (const EarlyPatternBuilder::Picture& newPicture,
                                              const std::vector<float>& response, double responseRate,
                                              float decaySeconds)
{
    if (response.empty())
        return;
    // The tone's transform is the costly part of a build; it is made once per picture, off the lock.
    auto newTone = EarlyPatternBuilder::toneOf (response, responseRate);
    baseResponse = response;
    {
        const juce::ScopedLock lock (responseLock);
        picture = newPicture;
        tone = std::move (newTone);
        hasPicture = true;
    }
    setDecay (decaySeconds);
}

void ConvolutionEarlyReflections::setDecay (float decaySeconds)
{
    {
        // Prepare takes this lock too, so the rate and the convolutions' layout cannot change between
        // reading them here and handing the pattern over.
        const juce::ScopedLock lock (responseLock);
        if (!hasPicture)
            return;
        appliedDecay = decaySeconds;
        buildPatternAt (hostSampleRate > 0.0 ? hostSampleRate : kRateBeforePrepare);
        // The partition spectra are made here; the audio thread only takes the finished pair.
        responses.publish (makeStereoResponse()); // one never taken is replaced and freed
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

EarlyPatternBuilder::Pattern ConvolutionEarlyReflections::getHeardPattern() const
{
    const juce::ScopedLock lock (responseLock);
    auto heard = pattern;
    // The levelling the convolutions carry, the calibration the gain carries at 100 % / 100 %, and
    // each ear hearing the two input channels' mean.
    for (int ear = 0; ear < 2; ++ear)
        for (auto& sample : ear == 0 ? heard.left : heard.right)
            sample *= levellingGains[ear] * kCalibration;
    return heard;
}

//==============================================================================
void ConvolutionEarlyReflections::exchangeResponses() noexcept
{
    // Pointers only change hands here. The convolutions are offered a new pair only once the one they
    // let go of is on its way back, which waits in turn for the message thread to free the one before.
    handBackRetired();
    if (returning != nullptr || convolutions[0].isCrossfading() || convolutions[1].isCrossfading())
        return;

    auto next = responses.take();
    if (next == nullptr)
        return;
    // The two run in step (one layout, the same offers and hand-backs), so both take a pair or neither.
    if (convolutions[0].offerResponse (next->ears[0]))
    {
        const bool rightTaken = convolutions[1].offerResponse (next->ears[1]);
        jassert (rightTaken);
        juce::ignoreUnused (rightTaken);
    }
    // The emptied pair carries the next retired ones back; a second one (or a refused pair, not for
    // this layout) goes back to be freed.
    if (spare == nullptr && next->ears[0] == nullptr && next->ears[1] == nullptr)
        spare = std::move (next);
    else
        returning = std::move (next);
    handBackRetired();
}

void ConvolutionEarlyReflections::handBackRetired() noexcept
{
    if (returning != nullptr && !responses.retire (returning))
        return;
    if (spare == nullptr)
        return; // what the convolutions let go of waits in them; they take nothing new meanwhile
    auto left = convolutions[0].takeRetired();
    auto right = convolutions[1].takeRetired();
    if (left == nullptr && right == nullptr)
        return;
    spare->ears[0] = std::move (left);
    spare->ears[1] = std::move (right);
    returning = std::move (spare);
    responses.retire (returning);
}

void ConvolutionEarlyReflections::setMix (float earlyReflMix, float influence) noexcept
{
    const float target = convolutions[0].hasResponse() ? earlyReflMix * influence * kCalibration : 0.0f;
    gain.setTargetValue (std::isfinite (target) ? target : 0.0f);

    const bool active = isActive();
    if (active && !wasActive)
        historyIsStale = true;
    wasActive = active;
}

bool ConvolutionEarlyReflections::isActive() const noexcept
{
    return convolutions[0].hasResponse() && (gain.getCurrentValue() > 0.0f || gain.getTargetValue() > 0.0f);
}

bool ConvolutionEarlyReflections::render (const float* preDelayedLeft, const float* preDelayedRight, float* outLeft,
                                          float* outRight, int n) noexcept
{
    if (!isActive() || scratch.empty())
        return false;

    if (historyIsStale)
    {
        for (auto& convolution : convolutions)
            convolution.reset();
        historyIsStale = false;
    }
    // Each ear hears the mean of the two inputs through its own pattern: the left ear's convolution
    // gives the left and right inputs through the left pattern, and so on; their sum is taken here.
    float* other = scratch.data();
    const int chunk = (int) scratch.size();
    for (int done = 0; done < n; done += chunk)
    {
        const int m = juce::jmin (chunk, n - done);
        const float* inL = preDelayedLeft + done;
        const float* inR = preDelayedRight + done;
        convolutions[0].process (inL, inR, outLeft + done, other, m);
        for (int k = 0; k < m; ++k)
            outLeft[done + k] = 0.5f * (outLeft[done + k] + other[k]);
        convolutions[1].process (inL, inR, other, outRight + done, m);
        for (int k = 0; k < m; ++k)
            outRight[done + k] = 0.5f * (outRight[done + k] + other[k]);
    }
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
