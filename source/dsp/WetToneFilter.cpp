#include "dsp/WetToneFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
// 1/Q of the two sections of a fourth-order Butterworth response: 2 cos (pi/8) and 2 cos (3 pi/8).
constexpr float kDamping[2] = { 1.84775907f, 0.765366865f };

inline float flushTiny (float v) noexcept { return std::abs (v) < 1.0e-30f ? 0.0f : v; }
} // namespace

void WetToneFilter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    cutoff.reset ((int) std::floor (kGlideSeconds * sampleRate));
    mix.reset ((int) std::floor (kFadeSeconds * sampleRate));
    mix.setCurrentAndTargetValue (0.0f);
    running = wanted = gliding = false;
    phase = 0;
    reset();
}

void WetToneFilter::reset() noexcept
{
    for (int s = 0; s < kSections; ++s)
        ic1[s][0] = ic1[s][1] = ic2[s][0] = ic2[s][1] = 0.0f;
}

float WetToneFilter::clampedCutoff (float hz) const noexcept
{
    const float highest = (float) (0.47 * sampleRate);
    const float h = std::isfinite (hz) ? hz : offEdge();
    return std::clamp (h, 10.0f, std::max (10.0f, highest));
}

float WetToneFilter::offEdge() const noexcept
{
    return kind == Kind::lowCut ? kLowCutOffHz : std::min (kHighCutOffHz, (float) (0.47 * sampleRate));
}

bool WetToneFilter::isOn (float hz) const noexcept
{
    if (!std::isfinite (hz))
        return false;
    return kind == Kind::lowCut ? hz > kLowCutOffHz + 0.01f : hz < kHighCutOffHz - 0.5f;
}

float WetToneFilter::gainFor (float log2Hz) const noexcept
{
    // Prewarped, so that the digital response is 3 dB down exactly at the cutoff.
    return (float) std::tan (M_PI * std::exp2 ((double) log2Hz) / sampleRate);
}

void WetToneFilter::setCoefficients (float gain) noexcept
{
    for (int s = 0; s < kSections; ++s)
    {
        a1[s] = 1.0f / (1.0f + gain * (gain + kDamping[s]));
        a2[s] = gain * a1[s];
        a3[s] = gain * a2[s];
    }
}

void WetToneFilter::setCutoff (float hz) noexcept
{
    wanted = isOn (hz);
    const float target = std::log2 (wanted ? clampedCutoff (hz) : offEdge());
    if (!running)
    {
        if (!wanted)
            return;
        // From silence at the off edge, heard through the crossfade only.
        reset();
        cutoff.setCurrentAndTargetValue (std::log2 (offEdge()));
        g = gainFor (cutoff.getCurrentValue());
        gStep = 0.0f;
        setCoefficients (g);
        mix.setCurrentAndTargetValue (0.0f);
        running = true;
    }
    cutoff.setTargetValue (target);
    if (wanted)
        mix.setTargetValue (1.0f);
}

void WetToneFilter::beginSubBlock() noexcept
{
    if (cutoff.isSmoothing())
    {
        cutoff.skip (kSubBlock);
        gStep = (gainFor (cutoff.getCurrentValue()) - g) / (float) kSubBlock;
        gliding = true;
    }
    else
    {
        if (gliding)
            g = gainFor (cutoff.getCurrentValue()); // the interpolation's rounding goes
        gStep = 0.0f;
        gliding = false;
        setCoefficients (g);
    }
    // Back at the off edge: only now does the filtered signal fade out.
    if (!wanted && !cutoff.isSmoothing())
        mix.setTargetValue (0.0f);
}

void WetToneFilter::process (float* left, float* right, int n) noexcept
{
    if (!running)
    {
        phase = (phase + n) % kSubBlock;
        return;
    }
    if (kind == Kind::lowCut)
        run<true> (left, right, n);
    else
        run<false> (left, right, n);

    for (int s = 0; s < kSections; ++s)
        for (int c = 0; c < 2; ++c)
        {
            ic1[s][c] = flushTiny (ic1[s][c]);
            ic2[s][c] = flushTiny (ic2[s][c]);
        }
    if (!wanted && !mix.isSmoothing() && mix.getCurrentValue() <= 0.0f)
        running = false;
}

template <bool HighPass>
void WetToneFilter::run (float* left, float* right, int n) noexcept
{
    float* channels[2] = { left, right };
    int k = 0;
    while (k < n)
    {
        if (phase == 0)
            beginSubBlock();
        const int length = std::min (n - k, kSubBlock - phase);
        const bool fading = mix.isSmoothing() || mix.getCurrentValue() < 1.0f;
        for (int j = k; j < k + length; ++j)
        {
            if (gliding)
            {
                g += gStep;
                setCoefficients (g);
            }
            const float m = fading ? mix.getNextValue() : 1.0f;
            for (int c = 0; c < 2; ++c)
            {
                const float input = channels[c][j];
                float x = input;
                for (int s = 0; s < kSections; ++s)
                {
                    const float v3 = x - ic2[s][c];
                    const float v1 = a1[s] * ic1[s][c] + a2[s] * v3;
                    const float v2 = ic2[s][c] + a2[s] * ic1[s][c] + a3[s] * v3;
                    ic1[s][c] = 2.0f * v1 - ic1[s][c];
                    ic2[s][c] = 2.0f * v2 - ic2[s][c];
                    x = HighPass ? x - kDamping[s] * v1 - v2 : v2;
                }
                channels[c][j] = fading ? input + m * (x - input) : x;
            }
        }
        k += length;
        phase = (phase + length) % kSubBlock;
    }
}
