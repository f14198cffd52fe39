#include "dsp/InputStage.h"

#include "dsp/CoprimeDelays.h"
#include "dsp/DiffuserStep.h"
#include "dsp/PreDelaySync.h"

#include "dsp/simd/Cpu.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

namespace
{
// Nominal lengths, short and unrelated to whole milliseconds: eight stages of a few milliseconds in
// series smear an impulse into a dense burst before it meets the lines, where four long stages rang
// as sparse echoes (and four short ones leave the tail mixing too late), and lengths on a millisecond
// grid would stamp a 1 kHz comb on the tail. The shortest stays at 16 samples or more from 44.1 kHz
// on, which the eight-wide build needs to take two groups at once. The stages use the nearest whole
// samples that are pairwise coprime (in double precision, so that no rate truncates a length by one).
constexpr double kDiffuserSeconds[InputStage::kNumDiffusers] = { 0.0004, 0.0005, 0.0007, 0.0011,
                                                                 0.0017, 0.0029, 0.0043, 0.0067 };
constexpr int kSmallestFactor = 11;
// Room for the knob's 200 ms and for the longest synced note, with a millisecond to spare.
constexpr double kMaxPreDelaySeconds = PreDelaySync::kMaxMs * 0.001 + 0.001;
constexpr double kPreDelayFadeSeconds = 0.02;

// Input beyond +160 dBFS is no audio signal but broken data, like a NaN; it is taken as silence so
// that it cannot overflow the filters or leave a saturated tail behind.
constexpr float kMaxInputLevel = 1.0e8f;

// Whether the last n values written to a ring of size slots, whose next write goes to writePos, are
// all at most level.
bool ringWritesQuiet (const float* ring, int size, int writePos, int n, float level) noexcept
{
    const auto quiet = [level] (const float* x, int count)
    {
        float loudest = 0.0f;
        for (int k = 0; k < count; ++k)
            loudest = std::max (loudest, std::abs (x[k]));
        return loudest <= level;
    };
    if (n >= size)
        return quiet (ring, size);
    const int start = writePos - n;
    if (start >= 0)
        return quiet (ring + start, n);
    return quiet (ring + start + size, -start) && quiet (ring, writePos);
}

constexpr int kMostQuietSamples = 1 << 20;
} // namespace

std::array<int, InputStage::kNumDiffusers> InputStage::diffuserDelaysFor (double rate) noexcept
{
    double wanted[kNumDiffusers];
    for (int s = 0; s < kNumDiffusers; ++s)
        wanted[s] = rate * kDiffuserSeconds[s];
    std::array<int, kNumDiffusers> result {};
    // Lengths free of small factors leave the lines, which must be coprime to them, the most room.
    CoprimeDelays::snap (wanted, kNumDiffusers, nullptr, 0, (int) (rate * 0.1) + 16, result.data(), kSmallestFactor);
    return result;
}

float InputStage::coefficientFor (float diffusion) noexcept
{
    // More diffusion rings each stage longer and so builds the echo density up faster.
    return juce::jlimit (-0.999f, 0.999f, 0.3f + 0.38f * diffusion);
}

void InputStage::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    preDelayLength = (int) (kMaxPreDelaySeconds * sampleRate) + 1;
    preDelayLeft.assign ((size_t) preDelayLength, 0.0f);
    preDelayRight.assign ((size_t) preDelayLength, 0.0f);
    preDelayWritePos = 0;
    preDelayFadeLength = juce::jmax (1, (int) (kPreDelayFadeSeconds * sampleRate));
    preDelaySamplesNow = -1;
    preDelayFadeLeft = 0;

    delays = diffuserDelaysFor (sampleRate);
    for (int s = 0; s < kNumDiffusers; ++s)
    {
        auto& d = diffusers[(size_t) s];
        d.delay = delays[(size_t) s];
        d.length = d.delay + kLineSlack;
        d.line.assign ((size_t) d.length, 0.0f);
        d.writePos = 0;
        d.coefficient = 0.7f;
    }

    diffusedInput.assign ((size_t) maximumBlockSize, 0.0f);
    diffusionCoefficients.assign ((size_t) maximumBlockSize, 0.0f);
    delayedGains.assign ((size_t) maximumBlockSize, 0.0f);
    dryBuffer.setSize (2, maximumBlockSize);
    dryBuffer.clear();
    preDelayedBuffer.setSize (2, maximumBlockSize);
    preDelayedBuffer.clear();
    wide = simd::avx2Available();
    smoothedSend.reset ((int) std::floor (kSendFadeSeconds * sampleRate));
    smoothedSend.setCurrentAndTargetValue (1.0f);
    resetSmoother();
}

void InputStage::resetSmoother() noexcept
{
    smoothedDiffusion.reset ((int) std::floor (0.02 * sampleRate));
    smoothedDiffusion.setCurrentAndTargetValue (0.5f);
}

void InputStage::heal() noexcept
{
    if (!std::isfinite (smoothedDiffusion.getCurrentValue()) || !std::isfinite (smoothedDiffusion.getTargetValue()))
        smoothedDiffusion.setCurrentAndTargetValue (0.5f);
}

void InputStage::reset() noexcept
{
    for (auto& d : diffusers)
    {
        std::fill (d.line.begin(), d.line.end(), 0.0f);
        d.writePos = 0;
    }
    std::fill (preDelayLeft.begin(), preDelayLeft.end(), 0.0f);
    std::fill (preDelayRight.begin(), preDelayRight.end(), 0.0f);
    preDelayWritePos = 0;
    preDelayFadeLeft = 0;
    quietInputSamples = quietDiffuserSamples = 0;
}

void InputStage::process (const juce::AudioBuffer<float>& input, int n, float preDelayMs, bool keepPreDelayed) noexcept
{
    (void) takeDry (input, n);
    processDry (n, preDelayMs, keepPreDelayed);
}

float InputStage::sanitise (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                            int n) const noexcept
{
    // Copies both sides' samples, with every non-finite or absurdly large one replaced by 0; returns
    // the copies' largest magnitude. Both sides go through one call: a small block notices each.
    float peak = 0.0f;
    const int wideSamples = wide ? sanitiseAvx2 (inLeft, inRight, outLeft, outRight, n, kMaxInputLevel, peak) : 0;
    const float* const in[2] = { inLeft, inRight };
    float* const out[2] = { outLeft, outRight };
    lanes::V4 loudest = lanes::splat (0.0f);
    for (int c = 0; c < 2; ++c)
    {
        int k = wideSamples;
        for (; k + 4 <= n; k += 4)
        {
            const lanes::V4 v = lanes::loadFour (in[c] + k);
            const lanes::V4 kept = lanes::where (lanes::absolute (v) < lanes::splat (kMaxInputLevel), v);
            lanes::storeFour (out[c] + k, kept);
            loudest = lanes::maximum (loudest, lanes::absolute (kept));
        }
        for (; k < n; ++k)
        {
            out[c][k] = std::abs (in[c][k]) < kMaxInputLevel ? in[c][k] : 0.0f;
            peak = std::max (peak, std::abs (out[c][k]));
        }
    }
    return std::max ({ peak, loudest[0], loudest[1], loudest[2], loudest[3] });
}

float InputStage::takeDry (const juce::AudioBuffer<float>& input, int n) noexcept
{
    dryBuffer.setSize (2, n, false, false, true);
    return sanitise (input.getReadPointer (0), input.getReadPointer (input.getNumChannels() > 1 ? 1 : 0),
                     dryBuffer.getWritePointer (0), dryBuffer.getWritePointer (1), n);
}

void InputStage::processDry (int n, float preDelayMs, bool keepPreDelayed) noexcept
{
    choosePreDelay (preDelayMs);
    if (preDelayFadeLeft > 0)
        preDelayCrossfading (n, keepPreDelayed);
    else
        preDelay (n, preDelaySamplesNow, keepPreDelayed);
    diffuse (n);
    fadeSend (n, keepPreDelayed);
}

void InputStage::choosePreDelay (float preDelayMs) noexcept
{
    const double preDelayWanted =
        juce::jlimit (0.0, (double) (preDelayLength - 1), (double) preDelayMs * 0.001 * sampleRate);
    const int wanted = preDelayWanted >= 0.0 ? (int) preDelayWanted : 0;
    if (preDelaySamplesNow < 0)
        preDelaySamplesNow = wanted; // the first block after prepare starts where it is asked
    if (wanted != preDelaySamplesNow && preDelayFadeLeft == 0)
    {
        preDelaySamplesBefore = preDelaySamplesNow;
        preDelaySamplesNow = wanted;
        preDelayFadeLeft = preDelayFadeLength;
    }
}

void InputStage::fadeSend (int n, bool keepPreDelayed) noexcept
{
    float* x = diffusedInput.data();
    float* keptL = preDelayedBuffer.getWritePointer (0);
    float* keptR = preDelayedBuffer.getWritePointer (1);
    if (!smoothedSend.isSmoothing())
    {
        // Fully open is the usual case and leaves the signal as it is, to the bit.
        if (smoothedSend.getTargetValue() >= 1.0f)
            return;
        std::fill (x, x + n, 0.0f);
        if (keepPreDelayed)
        {
            std::fill (keptL, keptL + n, 0.0f);
            std::fill (keptR, keptR + n, 0.0f);
        }
        return;
    }
    for (int k = 0; k < n; ++k)
    {
        const float gain = smoothedSend.getNextValue();
        x[k] *= gain;
        if (keepPreDelayed)
        {
            keptL[k] *= gain;
            keptR[k] *= gain;
        }
    }
}

void InputStage::preDelay (int n, int preDelaySamples, bool keepPreDelayed) noexcept
{
    float* keptL = preDelayedBuffer.getWritePointer (0);
    float* keptR = preDelayedBuffer.getWritePointer (1);
    const float* dryL = dryBuffer.getReadPointer (0);
    const float* dryR = dryBuffer.getReadPointer (1);
    float* x = diffusedInput.data();

    // Writing the whole block before reading gives the same samples as interleaving write and read,
    // as long as no slot is read after the block has overwritten it: that needs n <= length - delay.
    if (n <= preDelayLength - preDelaySamples)
    {
        const auto copyIn = [this, n] (const float* from, std::vector<float>& line)
        {
            const int first = juce::jmin (n, preDelayLength - preDelayWritePos);
            std::copy (from, from + first, line.begin() + preDelayWritePos);
            std::copy (from + first, from + n, line.begin());
        };
        copyIn (dryL, preDelayLeft);
        copyIn (dryR, preDelayRight);
        int readPos = preDelayWritePos - preDelaySamples;
        if (readPos < 0)
            readPos += preDelayLength;
        for (int k = 0; k < n;)
        {
            const int run = juce::jmin (n - k, preDelayLength - readPos);
            const float* l = preDelayLeft.data() + readPos;
            const float* r = preDelayRight.data() + readPos;
            for (int i = 0; i < run; ++i)
                x[k + i] = 0.5f * (l[i] + r[i]);
            if (keepPreDelayed)
            {
                std::copy (l, l + run, keptL + k);
                std::copy (r, r + run, keptR + k);
            }
            k += run;
            readPos = 0;
        }
        preDelayWritePos = (preDelayWritePos + n) % preDelayLength;
        return;
    }

    for (int k = 0; k < n; ++k)
    {
        preDelayLeft[(size_t) preDelayWritePos] = dryL[k];
        preDelayRight[(size_t) preDelayWritePos] = dryR[k];
        int readPos = preDelayWritePos - preDelaySamples;
        if (readPos < 0)
            readPos += preDelayLength;
        x[k] = 0.5f * (preDelayLeft[(size_t) readPos] + preDelayRight[(size_t) readPos]);
        if (keepPreDelayed)
        {
            keptL[k] = preDelayLeft[(size_t) readPos];
            keptR[k] = preDelayRight[(size_t) readPos];
        }
        if (++preDelayWritePos >= preDelayLength)
            preDelayWritePos = 0;
    }
}

void InputStage::preDelayCrossfading (int n, bool keepPreDelayed) noexcept
{
    float* keptL = preDelayedBuffer.getWritePointer (0);
    float* keptR = preDelayedBuffer.getWritePointer (1);
    const float* dryL = dryBuffer.getReadPointer (0);
    const float* dryR = dryBuffer.getReadPointer (1);
    float* x = diffusedInput.data();
    const auto slotBack = [this] (int delay)
    {
        const int pos = preDelayWritePos - delay;
        return (size_t) (pos < 0 ? pos + preDelayLength : pos);
    };
    for (int k = 0; k < n; ++k)
    {
        preDelayLeft[(size_t) preDelayWritePos] = dryL[k];
        preDelayRight[(size_t) preDelayWritePos] = dryR[k];
        float left = preDelayLeft[slotBack (preDelaySamplesNow)];
        float right = preDelayRight[slotBack (preDelaySamplesNow)];
        if (preDelayFadeLeft > 0)
        {
            const float done = 1.0f - (float) preDelayFadeLeft / (float) preDelayFadeLength;
            const float toNew = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * done);
            left = toNew * left + (1.0f - toNew) * preDelayLeft[slotBack (preDelaySamplesBefore)];
            right = toNew * right + (1.0f - toNew) * preDelayRight[slotBack (preDelaySamplesBefore)];
            --preDelayFadeLeft;
        }
        x[k] = 0.5f * (left + right);
        if (keepPreDelayed)
        {
            keptL[k] = left;
            keptR[k] = right;
        }
        if (++preDelayWritePos >= preDelayLength)
            preDelayWritePos = 0;
    }
}

void InputStage::diffuse (int n) noexcept
{
    float* x = diffusedInput.data();
    float* g = diffusionCoefficients.data();
    float* h = delayedGains.data();
    if (smoothedDiffusion.isSmoothing())
        for (int k = 0; k < n; ++k)
            g[k] = coefficientFor (smoothedDiffusion.getNextValue());
    else
        std::fill (g, g + n, coefficientFor (smoothedDiffusion.getTargetValue()));
    for (int k = 0; k < n; ++k)
        h[k] = 1.0f - g[k] * g[k];

    // Each stage is a true allpass: it writes v = x + g d and puts out d - g v, worked out as
    // (1 - g^2) d - g x, which leaves the next stage waiting on one product less. It passes every
    // frequency at the same gain and keeps the energy it is given.
    // Each allpass stage runs over the whole block in turn. A stage's line is D + kLineSlack long, so
    // the slot written D samples ago sits kLineSlack ahead of the write position, and four samples can
    // be taken at once whenever neither range wraps (with D >= 4 they do not overlap). The eight-wide
    // build, where chosen, does the block's leading multiple of 8 first.
    const int done = wide ? diffuseAvx2 (diffusers.data(), x, g, h, n) : 0;
    for (auto& d : diffusers)
    {
        float* line = d.line.data();
        int w = d.writePos;
        for (int k = done; k < n;)
        {
            const int r = w >= d.delay ? w - d.delay : w + kLineSlack;
            if (k + 4 <= n && d.delay >= 4 && w + 4 < d.length && r + 4 <= d.length)
            {
                using namespace lanes;
                V4 written;
                storeFour (x + k, diffuserStep::allpass (loadFour (x + k), loadFour (line + r), loadFour (g + k),
                                                         loadFour (h + k), written));
                storeFour (line + w, written);
                w += 4;
                k += 4;
            }
            else
            {
                x[k] = diffuserStep::allpass (x[k], line[r], g[k], h[k], line[w]);
                if (++w >= d.length)
                    w = 0;
                ++k;
            }
        }
        d.writePos = w;
        d.coefficient = g[n - 1];
    }
}

//==============================================================================
bool InputStage::holdsOnlyQuiet (float dryPeak, float level, int n) noexcept
{
    if (!(dryPeak <= level))
    {
        quietInputSamples = quietDiffuserSamples = 0;
        return false;
    }
    quietInputSamples = std::min (kMostQuietSamples, quietInputSamples + n);
    // Only this block's writes are looked at; a diffuser's memory that matters is its delay.
    bool diffusersQuiet = true;
    int longestDelay = 0;
    for (const auto& d : diffusers)
    {
        diffusersQuiet = diffusersQuiet && ringWritesQuiet (d.line.data(), d.length, d.writePos, n, level);
        longestDelay = std::max (longestDelay, d.delay);
    }
    quietDiffuserSamples = diffusersQuiet ? std::min (kMostQuietSamples, quietDiffuserSamples + n) : 0;
    // The pre-delay's whole buffer may be read after a change of the knob.
    return quietInputSamples >= preDelayLength && quietDiffuserSamples >= longestDelay;
}

void InputStage::clearForRest() noexcept
{
    for (auto& d : diffusers)
        std::fill (d.line.begin(), d.line.end(), 0.0f);
    std::fill (preDelayLeft.begin(), preDelayLeft.end(), 0.0f);
    std::fill (preDelayRight.begin(), preDelayRight.end(), 0.0f);
}

void InputStage::passSilence (int n, float preDelayMs) noexcept
{
    choosePreDelay (preDelayMs);
    preDelayFadeLeft = std::max (0, preDelayFadeLeft - n);
    // A block is shorter than every diffuser's line; the pre-delay's may be shorter at very low rates.
    preDelayWritePos += n;
    while (preDelayWritePos >= preDelayLength)
        preDelayWritePos -= preDelayLength;

    // The send's fade towards a freeze and back, and the diffusion ramp as diffuse steps it, sample by
    // sample while it glides.
    smoothedSend.skip (n);
    float last = coefficientFor (smoothedDiffusion.getTargetValue());
    if (smoothedDiffusion.isSmoothing())
        for (int k = 0; k < n; ++k)
            last = coefficientFor (smoothedDiffusion.getNextValue());
    for (auto& d : diffusers)
    {
        d.writePos += n;
        if (d.writePos >= d.length)
            d.writePos -= d.length;
        d.coefficient = last;
    }
}
