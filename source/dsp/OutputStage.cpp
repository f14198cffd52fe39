/*
 * Mixes the two wet taps with the dry signal in the first two output channels, under smoothed wet,
 * gain and width settings. setTargets gives the smoothers their goals. process and
 * processSilentTaps then take one constant value of each for the block when none is gliding, or go
 * through processGliding, which writes the ramps out sample by sample into tracks sized by
 * prepare. These three paths leave the dry gain they ended on in lastDryGain, and passDryOnly
 * plays the dry signal at that level without moving the smoothers.
 */
#include "dsp/OutputStage.h"

#include "dsp/simd/Cpu.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

void OutputStage::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    // processGliding writes one entry per sample into these tracks without a bounds check, so a
    // block must never be longer than maximumBlockSize. Allocating here keeps the block functions
    // free of it.
    for (auto* track : { &wetTrack, &dryTrack, &gainTrack, &widthTrack })
        track->assign ((size_t) juce::jmax (1, maximumBlockSize), 0.0f);
    wide = simd::avx2Available();
    resetSmoothers();
}

void OutputStage::resetSmoothers() noexcept
{
    // A ramp lasts 10 ms in whole samples: at 48 kHz, 480 steps.
    for (auto* s : { &smoothedWet, &smoothedGain, &smoothedWidth })
        s->reset ((int) std::floor (0.01 * sampleRate));
    // The defaults as setTargets works them out from the knobs, to the last bit.
    smoothedWet.setCurrentAndTargetValue (40.0f * 0.01f);
    smoothedGain.setCurrentAndTargetValue (1.0f);
    smoothedWidth.setCurrentAndTargetValue (100.0f * 0.01f);
}

// A NaN or infinity in a ramp would otherwise carry over from block to block. Such a ramp jumps to
// its default with current and target set together, while ramps that are finite keep gliding
// undisturbed.
void OutputStage::heal() noexcept
{
    const auto heal = [] (SmoothRamp& s, float fallback)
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
    // The power only when the knob moved: a small block would otherwise spend a good part of its time here.
    if (!(outputGainDb == lastGainDb))
    {
        lastGainDb = outputGainDb;
        // For example, -6 dB gives 10^(-0.3), about 0.501. At -100 dB and below the target is an
        // exact 0, and a NaN fails the comparison and also gives 0.
        lastGainTarget = outputGainDb > -100.0f ? std::pow (10.0f, outputGainDb * 0.05f) : 0.0f;
    }
    smoothedGain.setTargetValue (lastGainTarget);
    smoothedWidth.setTargetValue (stereoWidthPercent * 0.01f);
}

void OutputStage::passDryOnly (const float* dryL, const float* dryR, juce::AudioBuffer<float>& output, int n) noexcept
{
    // The level the last mixed block ended on, so the dry signal carries on without a step. Where
    // that level is not finite, the output is silence.
    const float dryGain = std::isfinite (lastDryGain) ? lastDryGain : 0.0f;
    const float* dry[2] = { dryL, dryR };
    for (int c = 0; c < juce::jmin (2, output.getNumChannels()); ++c)
    {
        float* samples = output.getWritePointer (c);
        for (int k = 0; k < n; ++k)
            samples[k] = dry[c][k] * dryGain;
    }
}

float OutputStage::processSilentTaps (const float* zeroTapL, const float* zeroTapR, const float* dryL,
                                      const float* dryR, juce::AudioBuffer<float>& output, int n) noexcept
{
    // Gliding ramps take the usual path.
    if (smoothedWet.isSmoothing() || smoothedGain.isSmoothing() || smoothedWidth.isSmoothing())
    {
        process (zeroTapL, zeroTapR, dryL, dryR, output, n);
        // Infinity stands for an unknown peak: it makes OutputLimiter::limit scan the block
        // itself.
        return std::numeric_limits<float>::infinity();
    }
    smoothedWet.skip (n - 1);
    const float wet = smoothedWet.getNextValue();
    smoothedGain.skip (n - 1);
    const float gain = smoothedGain.getNextValue();
    smoothedWidth.skip (n - 1);
    (void) smoothedWidth.getNextValue();
    // With wet at 0.4 and gain at 1 this is 0.6, the level passDryOnly would go on with.
    lastDryGain = (1.0f - wet) * gain;

    // mixSamples with silent taps: the wet part is an exact 0, kept in the sum so that a -0 comes out
    // as +0 there too.
    const float dryGain = 1.0f - wet;
    const float* dry[2] = { dryL, dryR };
    // The peak rides along for the limiter, which then need not scan the block again.
    const int channels = juce::jmin (2, output.getNumChannels());
    float* out[2] = { output.getWritePointer (0), channels > 1 ? output.getWritePointer (1) : nullptr };
    float peak = 0.0f;
    // The AVX2 part returns how many samples it has done and raises peak to match; both channels
    // continue from that index.
    const int wideSamples = wide ? silentTapsAvx2 (dryL, dryR, out[0], out[1], n, dryGain, gain, peak) : 0;
    lanes::V4 loudest = lanes::splat (0.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* samples = out[c];
        int k = wideSamples;
        for (; k + 4 <= n; k += 4)
        {
            // The same operations in the same order as the single-sample loop below, so a sample's
            // value does not hang on which loop reaches it.
            const lanes::V4 v = (lanes::splat (0.0f) + lanes::loadFour (dry[c] + k) * dryGain) * gain;
            lanes::storeFour (samples + k, v);
            loudest = lanes::maximum (loudest, lanes::absolute (v));
        }
        for (; k < n; ++k)
        {
            samples[k] = (0.0f + dry[c][k] * dryGain) * gain;
            // std::max keeps its first argument when the comparison fails, so a NaN sample leaves
            // the peak as it was.
            peak = std::max (peak, std::abs (samples[k]));
        }
    }
    // The peak is taken after the gain and over both channels: the running peak of the AVX2 and
    // single-sample parts against the four lanes' own maxima.
    return std::max ({ peak, loudest[0], loudest[1], loudest[2], loudest[3] });
}

void OutputStage::process (const float* tapL, const float* tapR, const float* dryL, const float* dryR,
                           juce::AudioBuffer<float>& output, int n) noexcept
{
    float* outL = output.getWritePointer (0);
    float* outR = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;
    // One gliding ramp is enough to send the block through the tracks, since the code below holds
    // a single value of each setting for all n samples.
    if (smoothedWet.isSmoothing() || smoothedGain.isSmoothing() || smoothedWidth.isSmoothing())
    {
        processGliding (tapL, tapR, dryL, dryR, outL, outR, n);
        return;
    }

    smoothedWet.skip (n - 1);
    const float wet = smoothedWet.getNextValue();
    smoothedGain.skip (n - 1);
    const float gain = smoothedGain.getNextValue();
    smoothedWidth.skip (n - 1);
    const float width = smoothedWidth.getNextValue();
    lastDryGain = (1.0f - wet) * gain;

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
    // Without AVX2, a block of 11 goes as two groups of four and then samples 8, 9 and 10 here.
    for (; k < n; ++k)
    {
        float left, right;
        mixSamples (tapL[k], tapR[k], dryL[k], dryR[k], wet, dryGain, gain, width, left, right);
        outL[k] = left;
        if (outR != nullptr)
            outR[k] = right;
    }
}

void OutputStage::processGliding (const float* tapL, const float* tapR, const float* dryL, const float* dryR,
                                  float* outL, float* outR, int n) noexcept
{
    // A step of the gains at a block's edge is a click; sample by sample, a 10 ms ramp is not.
    for (int k = 0; k < n; ++k)
    {
        wetTrack[(size_t) k] = smoothedWet.getNextValue();
        // Derived from the wet value rather than smoothed on its own, so the two weights stay
        // complementary throughout the ramp.
        dryTrack[(size_t) k] = 1.0f - wetTrack[(size_t) k];
        gainTrack[(size_t) k] = smoothedGain.getNextValue();
        widthTrack[(size_t) k] = smoothedWidth.getNextValue();
    }
    // Needs n of at least 1. The last sample's gains are the ones kept, because that is where a
    // following dry-only block has to join on.
    lastDryGain = dryTrack[(size_t) (n - 1)] * gainTrack[(size_t) (n - 1)];

    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        using namespace lanes;
        V4 left, right;
        mixSamples (loadFour (tapL + k), loadFour (tapR + k), loadFour (dryL + k), loadFour (dryR + k),
                    loadFour (wetTrack.data() + k), loadFour (dryTrack.data() + k), loadFour (gainTrack.data() + k),
                    loadFour (widthTrack.data() + k), left, right);
        storeFour (outL + k, left);
        if (outR != nullptr)
            storeFour (outR + k, right);
    }
    for (; k < n; ++k)
    {
        // Both sides are worked out even for a mono output, which then simply drops the right one.
        float left, right;
        mixSamples (tapL[k], tapR[k], dryL[k], dryR[k], wetTrack[(size_t) k], dryTrack[(size_t) k],
                    gainTrack[(size_t) k], widthTrack[(size_t) k], left, right);
        outL[k] = left;
        if (outR != nullptr)
            outR[k] = right;
    }
}
