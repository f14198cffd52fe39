/*
 * Adds damped oscillations to a fixed-length buffer and turns the sum into the finished response.
 * Layers only add to what is there, so they can overlap freely. finishInto comes last, because it
 * fades and scales everything gathered so far and then leaves a zeroed buffer behind.
 */
#include "analysis/ImpulseResponseBuilder.h"

#include <algorithm>
#include <cmath>

ImpulseResponseBuilder::ImpulseResponseBuilder() : samples ((size_t) kLength, 0.0f) {}

namespace
{
// Number of samples an oscillation starting at amplitude covers before amplitude x decay^count is no
// longer above stopBelow, capped at available.
int samplesAboveThreshold (double amplitude, double decay, double stopBelow, int available)
{
    // Without a threshold or without decay there is no end point to solve for, and log (1) = 0
    // would be the divisor below.
    if (stopBelow <= 0.0 || decay >= 1.0)
        return available;

    // An amplitude at or below the threshold, negative ones included, still gets its first sample.
    if (decay <= 0.0 || !(amplitude > stopBelow))
        return 1;

    // Solves amplitude x decay^n = stopBelow for n. Amplitude 1, decay 0.5 and threshold 0.1 give
    // 3.32, so 4 samples: 1, 0.5, 0.25 and 0.125.
    const double needed = std::ceil (std::log (stopBelow / amplitude) / std::log (decay));
    // Compared as a double, because a decay very close to 1 can need more samples than an int
    // holds.
    return needed < (double) available ? juce::jmax (1, (int) needed) : available;
}
} // namespace

void ImpulseResponseBuilder::addDampedOscillation (int start, double amplitude, double decay, double phase, double step,
                                                   Waveform wave, double stopBelow)
{
    if (start < 0 || start >= kLength || amplitude == 0.0)
        return;

    const int count = samplesAboveThreshold (amplitude, decay, stopBelow, kLength - start);

    // Within a block, sample k is the block's start phasor times decay^k e^(i k step); the start phasor
    // advances by decay^kBlock e^(i kBlock step) per block, so rounding builds up over only ~700 steps.
    constexpr int kBlock = 64;
    double tableRe[kBlock], tableIm[kBlock];
    for (int k = 0; k < kBlock; ++k)
    {
        const double magnitude = std::pow (decay, k);
        tableRe[k] = magnitude * std::cos (k * step);
        tableIm[k] = magnitude * std::sin (k * step);
    }

    const double blockMagnitude = std::pow (decay, kBlock);
    const double rotationRe = blockMagnitude * std::cos (kBlock * step);
    const double rotationIm = blockMagnitude * std::sin (kBlock * step);

    double phasorRe = amplitude * std::cos (phase);
    double phasorIm = amplitude * std::sin (phase);
    float* out = samples.data() + start;

    for (int blockStart = 0; blockStart < count; blockStart += kBlock)
    {
        const int length = std::min (kBlock, count - blockStart);
        float* block = out + blockStart;

        if (wave == Waveform::sine)
        {
            // The imaginary part of phasor x table entry is the sine of the summed angles; the
            // real part in the other branch is the cosine.
            for (int k = 0; k < length; ++k)
                block[k] = (float) (block[k] + (phasorRe * tableIm[k] + phasorIm * tableRe[k]));
        }
        else
        {
            for (int k = 0; k < length; ++k)
                block[k] = (float) (block[k] + (phasorRe * tableRe[k] - phasorIm * tableIm[k]));
        }

        // Both new parts need the old phasorRe, so it is replaced last.
        const double nextRe = phasorRe * rotationRe - phasorIm * rotationIm;
        phasorIm = phasorRe * rotationIm + phasorIm * rotationRe;
        phasorRe = nextRe;
    }
}

void ImpulseResponseBuilder::finishInto (ImageAnalysisResult& result, double peakThreshold)
{
    for (int i = kFadeStart; i < kLength; ++i)
    {
        const double fade = 0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * (i - kFadeStart) / kFadeLength));
        samples[(size_t) i] = (float) (samples[(size_t) i] * fade);
    }

    float peak = 0.0f;
    for (float s : samples)
        peak = std::max (peak, std::abs (s));

    // A response at or below the threshold stays unscaled, which keeps silence from being divided
    // by a zero peak.
    if (peak > peakThreshold)
    {
        const double gain = 0.5 / peak;
        for (auto& s : samples)
            s = (float) (s * gain);
    }

    result.impulseResponse = std::move (samples);
    result.impulseResponseSampleRate = kSampleRate;
    // The move leaves samples in an unspecified state, so the full length is restored for the
    // unchecked writes of later layers.
    samples.assign ((size_t) kLength, 0.0f);
}
