#include "dsp/WetToneFilter.h"

#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{
// 1/Q of the two sections of a fourth-order Butterworth response: 2 cos (pi/8) and 2 cos (3 pi/8).
constexpr float kDamping[2] = { 1.84775907f, 0.765366865f };

inline float flushTiny (float v) noexcept { return std::abs (v) < 1.0e-30f ? 0.0f : v; }

// The left and right samples side by side, worked on together: the same IEEE operations lane by lane
// as on single floats.
#if PRISMORA_VECTOR_EXTENSIONS
using Pair = lanes::V2;
inline Pair pairOf (float a, float b) noexcept { return Pair { a, b }; }
inline Pair splatPair (float a) noexcept { return Pair { a, a }; }
inline float leftOf (Pair p) noexcept { return p[0]; }
inline float rightOf (Pair p) noexcept { return p[1]; }
#else
struct Pair
{
    float l, r;
};
inline Pair operator+ (Pair a, Pair b) noexcept { return { a.l + b.l, a.r + b.r }; }
inline Pair operator* (Pair a, Pair b) noexcept { return { a.l * b.l, a.r * b.r }; }
inline Pair pairOf (float a, float b) noexcept { return { a, b }; }
inline Pair splatPair (float a) noexcept { return { a, a }; }
inline float leftOf (Pair p) noexcept { return p.l; }
inline float rightOf (Pair p) noexcept { return p.r; }
#endif

struct SectionLanes
{
    Pair a11, a12, b1, a21, a22, b2, c1, c2, d;
};

inline SectionLanes lanesOf (const WetToneFilter::Section& s) noexcept
{
    return { splatPair (s.a11), splatPair (s.a12), splatPair (s.b1), splatPair (s.a21), splatPair (s.a22),
             splatPair (s.b2),  splatPair (s.c1),  splatPair (s.c2), splatPair (s.d) };
}

inline Pair step (const SectionLanes& m, Pair& s1, Pair& s2, Pair x) noexcept
{
    const Pair y = m.c1 * s1 + m.c2 * s2 + m.d * x;
    const Pair n1 = m.a11 * s1 + m.a12 * s2 + m.b1 * x;
    const Pair n2 = m.a21 * s1 + m.a22 * s2 + m.b2 * x;
    s1 = n1;
    s2 = n2;
    return y;
}

// Sections one after the other over a stretch of samples with fixed coefficients, their states
// held in registers meanwhile.
template <std::size_t N>
void runFixed (const WetToneFilter::Section* const* sections, float (*const* state1)[2], float (*const* state2)[2],
               float* left, float* right, int n) noexcept
{
    SectionLanes m[N];
    Pair s1[N], s2[N];
    for (std::size_t i = 0; i < N; ++i)
    {
        m[i] = lanesOf (*sections[i]);
        s1[i] = pairOf ((*state1[i])[0], (*state1[i])[1]);
        s2[i] = pairOf ((*state2[i])[0], (*state2[i])[1]);
    }
    for (int k = 0; k < n; ++k)
    {
        Pair x = pairOf (left[k], right[k]);
        for (std::size_t i = 0; i < N; ++i)
            x = step (m[i], s1[i], s2[i], x);
        left[k] = leftOf (x);
        right[k] = rightOf (x);
    }
    for (std::size_t i = 0; i < N; ++i)
    {
        (*state1[i])[0] = leftOf (s1[i]);
        (*state1[i])[1] = rightOf (s1[i]);
        (*state2[i])[0] = leftOf (s2[i]);
        (*state2[i])[1] = rightOf (s2[i]);
    }
}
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
        state1[s][0] = state1[s][1] = state2[s][0] = state2[s][1] = 0.0f;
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
    // The trapezoidal state-variable section (v1 band, v2 low) written out as one state-space step.
    for (int s = 0; s < kSections; ++s)
    {
        const float k = kDamping[s];
        const float a1 = 1.0f / (1.0f + gain * (gain + k));
        const float a2 = gain * a1;
        const float a3 = gain * a2;
        auto& m = sections[s];
        m.a11 = 2.0f * a1 - 1.0f;
        m.a12 = -2.0f * a2;
        m.b1 = 2.0f * a2;
        m.a21 = 2.0f * a2;
        m.a22 = 1.0f - 2.0f * a3;
        m.b2 = 2.0f * a3;
        if (kind == Kind::lowCut) // x - k v1 - v2
        {
            m.c1 = -k * a1 - a2;
            m.c2 = k * a2 - 1.0f + a3;
            m.d = 1.0f - k * a2 - a3;
        }
        else // v2
        {
            m.c1 = a2;
            m.c2 = 1.0f - a3;
            m.d = a3;
        }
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

bool WetToneFilter::isSteady() const noexcept
{
    return running && wanted && !gliding && !cutoff.isSmoothing() && !mix.isSmoothing() && mix.getCurrentValue() >= 1.0f;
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
        {
            g = gainFor (cutoff.getCurrentValue()); // the interpolation's rounding goes
            setCoefficients (g);
        }
        gStep = 0.0f;
        gliding = false;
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
    run (left, right, n);
    finishBlock();
}

void WetToneFilter::processBoth (WetToneFilter& first, WetToneFilter& second, float* left, float* right,
                                 int n) noexcept
{
    if (!(first.isSteady() && second.isSteady()))
    {
        first.process (left, right, n);
        second.process (left, right, n);
        return;
    }
    // Nothing happens at the sub-block steps while both hold still.
    const Section* sections[4] = { &first.sections[0], &first.sections[1], &second.sections[0], &second.sections[1] };
    float (*state1[4])[2] = { &first.state1[0], &first.state1[1], &second.state1[0], &second.state1[1] };
    float (*state2[4])[2] = { &first.state2[0], &first.state2[1], &second.state2[0], &second.state2[1] };
    runFixed<4> (sections, state1, state2, left, right, n);
    for (auto* filter : { &first, &second })
    {
        filter->phase = (filter->phase + n) % kSubBlock;
        filter->finishBlock();
    }
}

void WetToneFilter::finishBlock() noexcept
{
    for (int s = 0; s < kSections; ++s)
        for (int c = 0; c < 2; ++c)
        {
            state1[s][c] = flushTiny (state1[s][c]);
            state2[s][c] = flushTiny (state2[s][c]);
        }
    if (!wanted && !mix.isSmoothing() && mix.getCurrentValue() <= 0.0f)
        running = false;
}

void WetToneFilter::run (float* left, float* right, int n) noexcept
{
    const Section* own[2] = { &sections[0], &sections[1] };
    float (*s1[2])[2] = { &state1[0], &state1[1] };
    float (*s2[2])[2] = { &state2[0], &state2[1] };
    if (isSteady())
    {
        runFixed<2> (own, s1, s2, left, right, n);
        phase = (phase + n) % kSubBlock;
        return;
    }

    int k = 0;
    while (k < n)
    {
        if (phase == 0)
            beginSubBlock();
        const int length = std::min (n - k, kSubBlock - phase);
        const bool fading = mix.isSmoothing() || mix.getCurrentValue() < 1.0f;
        if (!gliding && !fading)
            runFixed<2> (own, s1, s2, left + k, right + k, length);
        else
            for (int j = k; j < k + length; ++j)
            {
                if (gliding)
                {
                    g += gStep;
                    setCoefficients (g);
                }
                const float m = fading ? mix.getNextValue() : 1.0f;
                const float inL = left[j], inR = right[j];
                runFixed<2> (own, s1, s2, left + j, right + j, 1);
                if (fading)
                {
                    left[j] = inL + m * (left[j] - inL);
                    right[j] = inR + m * (right[j] - inR);
                }
            }
        k += length;
        phase = (phase + length) % kSubBlock;
    }
}
