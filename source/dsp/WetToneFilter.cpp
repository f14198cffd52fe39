#include "dsp/WetToneFilter.h"

#include "dsp/WetTonePairStep.h"
#include "dsp/simd/Cpu.h"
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

// Whole pairs of samples through sections in series with held coefficients, two samples a step.
#if PRISMORA_VECTOR_EXTENSIONS
// As a wavefront: a group of four lanes holds two sections for left and right, the second one pair
// behind the first, and a second group the next two, two pairs behind; so every lane works at each
// step and the step's chain is one section long. The first and last steps of a stretch run with the
// lanes that have no pair yet (or any more) holding their states. Each lane does the operations of
// wet_tone::stepPair, as the plain loop below does.
template <std::size_t Groups>
void runPairs (const WetToneFilter::PairSection* const* sections, float (*const* state1)[2], float (*const* state2)[2],
               float* left, float* right, int pairs) noexcept
{
    using lanes::I4;
    using lanes::V4;
    constexpr int kDepth = 2 * (int) Groups; // sections; the output comes kDepth - 1 steps late
    wet_tone::PairLanes<V4> m[Groups];
    V4 s1[Groups], s2[Groups], y0[Groups], y1[Groups];
    for (std::size_t g = 0; g < Groups; ++g)
    {
        const auto& p = *sections[2 * g];
        const auto& q = *sections[2 * g + 1];
        const auto spread = [] (float a, float b) { return V4 { a, a, b, b }; };
        m[g] = { spread (p.c1, q.c1), spread (p.c2, q.c2), spread (p.d, q.d),     spread (p.e1, q.e1),
                 spread (p.e2, q.e2), spread (p.f, q.f),   spread (p.p11, q.p11), spread (p.p12, q.p12),
                 spread (p.q1, q.q1), spread (p.b1, q.b1), spread (p.p21, q.p21), spread (p.p22, q.p22),
                 spread (p.q2, q.q2), spread (p.b2, q.b2) };
        const auto& u1 = *state1[2 * g];
        const auto& v1 = *state1[2 * g + 1];
        const auto& u2 = *state2[2 * g];
        const auto& v2 = *state2[2 * g + 1];
        s1[g] = V4 { u1[0], u1[1], v1[0], v1[1] };
        s2[g] = V4 { u2[0], u2[1], v2[0], v2[1] };
        y0[g] = y1[g] = V4 { 0.0f, 0.0f, 0.0f, 0.0f };
    }

    const auto stepAll = [&] (int t, bool masked)
    {
        V4 x0[Groups], x1[Groups];
        const bool has = t < pairs;
        const V4 in0 = has ? V4 { left[2 * t], right[2 * t], 0.0f, 0.0f } : V4 { 0.0f, 0.0f, 0.0f, 0.0f };
        const V4 in1 = has ? V4 { left[2 * t + 1], right[2 * t + 1], 0.0f, 0.0f } : V4 { 0.0f, 0.0f, 0.0f, 0.0f };
        x0[0] = __builtin_shufflevector (in0, y0[0], 0, 1, 4, 5);
        x1[0] = __builtin_shufflevector (in1, y1[0], 0, 1, 4, 5);
        for (std::size_t g = 1; g < Groups; ++g)
        {
            x0[g] = __builtin_shufflevector (y0[g - 1], y0[g], 2, 3, 4, 5);
            x1[g] = __builtin_shufflevector (y1[g - 1], y1[g], 2, 3, 4, 5);
        }
        for (std::size_t g = 0; g < Groups; ++g)
        {
            V4 n1, n2;
            wet_tone::stepPair (m[g], s1[g], s2[g], x0[g], x1[g], y0[g], y1[g], n1, n2);
            if (masked)
            {
                // Section j works on pair t - j, which exists while 0 <= t - j < pairs.
                const int j = 2 * (int) g;
                const auto holds = [&] (int section) { return t - section >= 0 && t - section < pairs ? -1 : 0; };
                const I4 mask { holds (j), holds (j), holds (j + 1), holds (j + 1) };
                s1[g] = lanes::select (mask, n1, s1[g]);
                s2[g] = lanes::select (mask, n2, s2[g]);
            }
            else
            {
                s1[g] = n1;
                s2[g] = n2;
            }
        }
        if (t >= kDepth - 1)
        {
            const int out = 2 * (t - (kDepth - 1));
            left[out] = y0[Groups - 1][2];
            right[out] = y0[Groups - 1][3];
            left[out + 1] = y1[Groups - 1][2];
            right[out + 1] = y1[Groups - 1][3];
        }
    };

    const int steps = pairs + kDepth - 1;
    int t = 0;
    for (; t < std::min (kDepth - 1, steps); ++t)
        stepAll (t, true);
    for (; t < pairs; ++t)
        stepAll (t, false);
    for (; t < steps; ++t)
        stepAll (t, true);

    for (std::size_t g = 0; g < Groups; ++g)
    {
        auto& u1 = *state1[2 * g];
        auto& v1 = *state1[2 * g + 1];
        auto& u2 = *state2[2 * g];
        auto& v2 = *state2[2 * g + 1];
        u1[0] = s1[g][0];
        u1[1] = s1[g][1];
        v1[0] = s1[g][2];
        v1[1] = s1[g][3];
        u2[0] = s2[g][0];
        u2[1] = s2[g][1];
        v2[0] = s2[g][2];
        v2[1] = s2[g][3];
    }
}
#else
// Pair by pair, each section after the other, with the left and right samples side by side.
template <std::size_t Groups>
void runPairs (const WetToneFilter::PairSection* const* sections, float (*const* state1)[2], float (*const* state2)[2],
               float* left, float* right, int pairs) noexcept
{
    constexpr std::size_t N = 2 * Groups;
    wet_tone::PairLanes<Pair> m[N];
    Pair s1[N], s2[N];
    for (std::size_t i = 0; i < N; ++i)
    {
        const auto& p = *sections[i];
        m[i] = { splatPair (p.c1),  splatPair (p.c2),  splatPair (p.d),   splatPair (p.e1), splatPair (p.e2),
                 splatPair (p.f),   splatPair (p.p11), splatPair (p.p12), splatPair (p.q1), splatPair (p.b1),
                 splatPair (p.p21), splatPair (p.p22), splatPair (p.q2),  splatPair (p.b2) };
        s1[i] = pairOf ((*state1[i])[0], (*state1[i])[1]);
        s2[i] = pairOf ((*state2[i])[0], (*state2[i])[1]);
    }
    for (int t = 0; t < pairs; ++t)
    {
        Pair x0 = pairOf (left[2 * t], right[2 * t]);
        Pair x1 = pairOf (left[2 * t + 1], right[2 * t + 1]);
        for (std::size_t i = 0; i < N; ++i)
        {
            Pair y0, y1, n1, n2;
            wet_tone::stepPair (m[i], s1[i], s2[i], x0, x1, y0, y1, n1, n2);
            s1[i] = n1;
            s2[i] = n2;
            x0 = y0;
            x1 = y1;
        }
        left[2 * t] = leftOf (x0);
        right[2 * t] = rightOf (x0);
        left[2 * t + 1] = leftOf (x1);
        right[2 * t + 1] = rightOf (x1);
    }
    for (std::size_t i = 0; i < N; ++i)
    {
        (*state1[i])[0] = leftOf (s1[i]);
        (*state1[i])[1] = rightOf (s1[i]);
        (*state2[i])[0] = leftOf (s2[i]);
        (*state2[i])[1] = rightOf (s2[i]);
    }
}
#endif

// One section's pair coefficients, for either lane of a pair step on single floats.
wet_tone::PairLanes<float> pairLanesOf (const WetToneFilter::PairSection& p) noexcept
{
    return { p.c1, p.c2, p.d, p.e1, p.e2, p.f, p.p11, p.p12, p.q1, p.b1, p.p21, p.p22, p.q2, p.b2 };
}
} // namespace

void WetToneFilter::setWideVectors (bool useWide) noexcept { wide = useWide && simd::avx2Available(); }

void WetToneFilter::refreshPairs() noexcept
{
    if (!pairsStale)
        return;
    for (int s = 0; s < kSections; ++s)
    {
        const auto& m = sections[s];
        const double a11 = m.a11, a12 = m.a12, a21 = m.a21, a22 = m.a22, b1 = m.b1, b2 = m.b2, c1 = m.c1, c2 = m.c2;
        auto& p = pairSections[s];
        p.c1 = m.c1;
        p.c2 = m.c2;
        p.d = m.d;
        p.b1 = m.b1;
        p.b2 = m.b2;
        p.e1 = (float) (c1 * a11 + c2 * a21);
        p.e2 = (float) (c1 * a12 + c2 * a22);
        p.f = (float) (c1 * b1 + c2 * b2);
        p.p11 = (float) (a11 * a11 + a12 * a21);
        p.p12 = (float) (a11 * a12 + a12 * a22);
        p.p21 = (float) (a21 * a11 + a22 * a21);
        p.p22 = (float) (a21 * a12 + a22 * a22);
        p.q1 = (float) (a11 * b1 + a12 * b2);
        p.q2 = (float) (a21 * b1 + a22 * b2);
    }
    pairsStale = false;
}

void WetToneFilter::startPair (float& left, float& right) noexcept
{
    for (int s = 0; s < kSections; ++s)
    {
        const auto m = pairLanesOf (pairSections[s]);
        pendingInput[s][0] = left;
        pendingInput[s][1] = right;
        left = wet_tone::firstOfPair (m, state1[s][0], state2[s][0], left);
        right = wet_tone::firstOfPair (m, state1[s][1], state2[s][1], right);
    }
    pending = true;
}

void WetToneFilter::finishPair (float& left, float& right) noexcept
{
    if (!pending)
    {
        // The pair's first sample went through one sample at a time: so does its second.
        const Section* own[2] = { &sections[0], &sections[1] };
        float (*s1[2])[2] = { &state1[0], &state1[1] };
        float (*s2[2])[2] = { &state2[0], &state2[1] };
        runFixed<2> (own, s1, s2, &left, &right, 1);
        return;
    }
    for (int s = 0; s < kSections; ++s)
    {
        const auto m = pairLanesOf (pairSections[s]);
        left = wet_tone::secondOfPair (m, state1[s][0], state2[s][0], pendingInput[s][0], left);
        right = wet_tone::secondOfPair (m, state1[s][1], state2[s][1], pendingInput[s][1], right);
    }
    pending = false;
}

void WetToneFilter::runHeld (WetToneFilter* const* filters, int count, float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    for (int f = 0; f < count; ++f)
        filters[f]->refreshPairs();
    int k = 0;
    if ((filters[0]->phase & 1) != 0)
    {
        for (int f = 0; f < count; ++f)
            filters[f]->finishPair (left[0], right[0]);
        k = 1;
    }
    const int pairs = (n - k) / 2;
    if (pairs > 0)
    {
        const PairSection* sections[4] {};
        float (*s1[4])[2] {};
        float (*s2[4])[2] {};
        for (int f = 0; f < count; ++f)
            for (int s = 0; s < kSections; ++s)
            {
                sections[2 * f + s] = &filters[f]->pairSections[s];
                s1[2 * f + s] = &filters[f]->state1[s];
                s2[2 * f + s] = &filters[f]->state2[s];
            }
        if (count == 1)
            runPairs<1> (sections, s1, s2, left + k, right + k, pairs);
        else if (!(filters[0]->wide && runPairsAvx2 (sections, s1, s2, left + k, right + k, pairs)))
            runPairs<2> (sections, s1, s2, left + k, right + k, pairs);
    }
    k += 2 * pairs;
    if (k < n)
        for (int f = 0; f < count; ++f)
            filters[f]->startPair (left[k], right[k]);
}

void WetToneFilter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    wide = simd::avx2Available();
    cutoff.reset ((int) std::floor (kGlideSeconds * sampleRate));
    mix.reset ((int) std::floor (kFadeSeconds * sampleRate));
    mix.setCurrentAndTargetValue (0.0f);
    running = wanted = gliding = false;
    freshlyPrepared = true;
    phase = 0;
    reset();
}

void WetToneFilter::reset() noexcept
{
    for (int s = 0; s < kSections; ++s)
        state1[s][0] = state1[s][1] = state2[s][0] = state2[s][1] = 0.0f;
    pending = false;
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

namespace
{
// The trapezoidal state-variable section (v1 band, v2 low) written out as one state-space step, for
// a gain g in every lane of L (one gain, or a gain for each of four samples), in the order of
// WetToneFilter::Section's fields.
template <typename L> PRISMORA_LANE_INLINE void designSection (L g, float k, bool lowCut, L (&m)[9]) noexcept
{
    const L one = lanes::fill<L> (1.0f), two = lanes::fill<L> (2.0f);
    const L a1 = one / (one + g * (g + lanes::fill<L> (k)));
    const L a2 = g * a1;
    const L a3 = g * a2;
    m[0] = two * a1 - one;              // a11
    m[1] = lanes::fill<L> (-2.0f) * a2; // a12
    m[2] = two * a2;                    // b1
    m[3] = two * a2;                    // a21
    m[4] = one - two * a3;              // a22
    m[5] = two * a3;                    // b2
    if (lowCut)                         // x - k v1 - v2
    {
        m[6] = lanes::fill<L> (-k) * a1 - a2;      // c1
        m[7] = lanes::fill<L> (k) * a2 - one + a3; // c2
        m[8] = one - lanes::fill<L> (k) * a2 - a3; // d
    }
    else // v2
    {
        m[6] = a2;
        m[7] = one - a3;
        m[8] = a3;
    }
}
} // namespace

void WetToneFilter::setCoefficients (float gain) noexcept
{
    pairsStale = true;
    for (int s = 0; s < kSections; ++s)
    {
        float m[9];
        designSection (gain, kDamping[s], kind == Kind::lowCut, m);
        sections[s] = { m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8] };
    }
}

void WetToneFilter::runGlide (float* left, float* right, int length, bool fading) noexcept
{
    // The gains of the piece's samples, one after the other as ever; then their coefficients four
    // samples at a time, each lane the operations of setCoefficients; then the samples.
    float gains[kSubBlock + 3];
    for (int j = 0; j < length; ++j)
    {
        g += gStep;
        gains[j] = g;
    }
    for (int j = length; j < kSubBlock + 3; ++j)
        gains[j] = g;
    float design[kSections][9][kSubBlock];
    for (int s = 0; s < kSections; ++s)
        for (int j = 0; j < length; j += 4)
        {
            lanes::V4 m[9];
            designSection (lanes::loadFour (gains + j), kDamping[s], kind == Kind::lowCut, m);
            for (int c = 0; c < 9; ++c)
                for (int i = 0; i < 4 && j + i < kSubBlock; ++i)
                    design[s][c][j + i] = m[c][i];
        }

    Pair s1[kSections], s2[kSections];
    for (int s = 0; s < kSections; ++s)
    {
        s1[s] = pairOf (state1[s][0], state1[s][1]);
        s2[s] = pairOf (state2[s][0], state2[s][1]);
    }
    for (int j = 0; j < length; ++j)
    {
        const float m = fading ? mix.getNextValue() : 1.0f;
        const float inL = left[j], inR = right[j];
        Pair x = pairOf (inL, inR);
        for (int s = 0; s < kSections; ++s)
        {
            const auto& d = design[s];
            const SectionLanes lanesNow { splatPair (d[0][j]), splatPair (d[1][j]), splatPair (d[2][j]),
                                          splatPair (d[3][j]), splatPair (d[4][j]), splatPair (d[5][j]),
                                          splatPair (d[6][j]), splatPair (d[7][j]), splatPair (d[8][j]) };
            x = step (lanesNow, s1[s], s2[s], x);
        }
        left[j] = leftOf (x);
        right[j] = rightOf (x);
        if (fading)
        {
            left[j] = inL + m * (left[j] - inL);
            right[j] = inR + m * (right[j] - inR);
        }
    }
    for (int s = 0; s < kSections; ++s)
    {
        state1[s][0] = leftOf (s1[s]);
        state1[s][1] = rightOf (s1[s]);
        state2[s][0] = leftOf (s2[s]);
        state2[s][1] = rightOf (s2[s]);
    }
    setCoefficients (g);
}

void WetToneFilter::setCutoff (float hz) noexcept
{
    wanted = isOn (hz);
    // Straight after prepare the lines are silent and the output fades in: the cut starts where its
    // knob is, so that a render from the start has it from the start.
    const bool startInPlace = freshlyPrepared;
    freshlyPrepared = false;
    if (!running && !wanted)
        return; // off and idle: nothing to glide, and no logarithm to take every block
    const float target = std::log2 (wanted ? clampedCutoff (hz) : offEdge());
    if (!running)
    {
        // Otherwise from silence at the off edge, heard through the crossfade only.
        reset();
        cutoff.setCurrentAndTargetValue (startInPlace ? target : std::log2 (offEdge()));
        g = gainFor (cutoff.getCurrentValue());
        gStep = 0.0f;
        setCoefficients (g);
        mix.setCurrentAndTargetValue (startInPlace ? 1.0f : 0.0f);
        running = true;
    }
    cutoff.setTargetValue (target);
    if (wanted)
        mix.setTargetValue (1.0f);
}

bool WetToneFilter::isSteady() const noexcept
{
    return running && wanted && !gliding && !cutoff.isSmoothing() && !mix.isSmoothing() &&
           mix.getCurrentValue() >= 1.0f;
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

void WetToneFilter::processBoth (WetToneFilter& first, WetToneFilter& second, float* left, float* right, int n) noexcept
{
    if (!(first.isSteady() && second.isSteady()))
    {
        first.process (left, right, n);
        second.process (left, right, n);
        return;
    }
    // Nothing happens at the sub-block steps while both hold still.
    WetToneFilter* const both[2] = { &first, &second };
    runHeld (both, 2, left, right, n);
    for (auto* filter : { &first, &second })
    {
        filter->phase = (filter->phase + n) % kSubBlock;
        filter->finishBlock();
    }
}

void WetToneFilter::passSilence (int n) noexcept
{
    if (!running)
    {
        phase = (phase + n) % kSubBlock;
        return;
    }
    // The steps of run over zeros: the states stay zero whatever the coefficients, so these are
    // worked out once a piece, from the gain the per-sample steps reach.
    for (int k = 0; k < n;)
    {
        if (phase == 0)
            beginSubBlock();
        const int length = std::min (n - k, kSubBlock - phase);
        if (gliding)
        {
            for (int j = 0; j < length; ++j)
                g += gStep;
            setCoefficients (g);
        }
        mix.skip (length);
        k += length;
        phase = (phase + length) % kSubBlock;
    }
    finishBlock();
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
    WetToneFilter* const self[1] = { this };
    if (isSteady())
    {
        runHeld (self, 1, left, right, n);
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
            runHeld (self, 1, left + k, right + k, length);
        else if (gliding)
            runGlide (left + k, right + k, length, fading);
        else
            for (int j = k; j < k + length; ++j)
            {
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
