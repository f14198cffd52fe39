// Both wet cuts' four sections over whole pairs of samples with held coefficients, for x86-64
// processors with AVX2: the four-lane wavefront of WetToneFilter.cpp on eight lanes, one register
// holding all four sections for left and right, section j working on pair t - j at step t. FMA is
// left out on purpose, so that every lane does the multiplies and adds of wet_tone::stepPair and both
// builds give the same bits. Only this function carries the AVX2 target.
#include "dsp/WetToneFilter.h"

#include "dsp/WetTonePairStep.h"
#include "dsp/simd/LanesEight.h"

#include <algorithm>

#if PRISMORA_HAS_AVX2_BUILD

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
using lanes::V8;

// One coefficient of the four sections, each in the lanes of its left and right channels.
PRISMORA_LANE_INLINE V8 spread (float a, float b, float c, float d) noexcept
{
    return V8 { lanes::RawEight { a, a, b, b, c, c, d, d } };
}

// Section j's input is section j - 1's output of the last step, section 0's the new samples (lanes
// 2 and 3 of incoming): one insert and one shuffle within the register's halves.
PRISMORA_TARGET_AVX2 inline V8 shiftIn (__m128 incoming, V8 y) noexcept
{
    const __m256 now = lanes::toRegister (y);
    const __m256 low = _mm256_insertf128_ps (_mm256_castps128_ps256 (incoming), _mm256_castps256_ps128 (now), 1);
    return lanes::fromRegister (_mm256_shuffle_ps (low, now, _MM_SHUFFLE (1, 0, 3, 2)));
}

// All bits set where a section has a pair at this step.
inline int holds (int pair, int pairs) noexcept { return pair >= 0 && pair < pairs ? -1 : 0; }
} // namespace

PRISMORA_TARGET_AVX2 bool WetToneFilter::runPairsAvx2 (const PairSection* const* sections, float (*const* state1)[2],
                                                       float (*const* state2)[2], float* left, float* right,
                                                       int pairs) noexcept
{
    using namespace lanes;
    constexpr int kDepth = 4; // sections; the output comes kDepth - 1 steps late
    const PairSection& a = *sections[0];
    const PairSection& b = *sections[1];
    const PairSection& c = *sections[2];
    const PairSection& e = *sections[3];
#define PRISMORA_SPREAD(field) spread (a.field, b.field, c.field, e.field)
    const wet_tone::PairLanes<V8> m { PRISMORA_SPREAD (c1),  PRISMORA_SPREAD (c2),  PRISMORA_SPREAD (d),
                                      PRISMORA_SPREAD (e1),  PRISMORA_SPREAD (e2),  PRISMORA_SPREAD (f),
                                      PRISMORA_SPREAD (p11), PRISMORA_SPREAD (p12), PRISMORA_SPREAD (q1),
                                      PRISMORA_SPREAD (b1),  PRISMORA_SPREAD (p21), PRISMORA_SPREAD (p22),
                                      PRISMORA_SPREAD (q2),  PRISMORA_SPREAD (b2) };
#undef PRISMORA_SPREAD
    V8 s1 { RawEight { (*state1[0])[0], (*state1[0])[1], (*state1[1])[0], (*state1[1])[1], (*state1[2])[0],
                       (*state1[2])[1], (*state1[3])[0], (*state1[3])[1] } };
    V8 s2 { RawEight { (*state2[0])[0], (*state2[0])[1], (*state2[1])[0], (*state2[1])[1], (*state2[2])[0],
                       (*state2[2])[1], (*state2[3])[0], (*state2[3])[1] } };
    V8 y0 { RawEight {} }, y1 { RawEight {} };

    const int steps = pairs + kDepth - 1;
    const int filled = std::min (kDepth - 1, steps);
    for (int t = 0; t < steps; ++t)
    {
        const bool has = t < pairs;
        // Lanes 2 and 3 carry the pair's first samples into in0 and its second ones into in1.
        __m128 in0 = _mm_setzero_ps(), in1 = _mm_setzero_ps();
        if (has)
        {
            // Two floats at a time; the samples are only four-byte aligned, so an unaligned 64-bit load.
            const __m128 l = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i_u*> (left + 2 * t)));
            const __m128 r = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i_u*> (right + 2 * t)));
            in1 = _mm_unpacklo_ps (l, r); // left 0, right 0, left 1, right 1
            in0 = _mm_movelh_ps (in1, in1);
        }
        const V8 x0 = shiftIn (in0, y0);
        const V8 x1 = shiftIn (in1, y1);
        V8 n1, n2;
        wet_tone::stepPair (m, s1, s2, x0, x1, y0, y1, n1, n2);
        if (t < filled || !has)
        {
            // While the wavefront fills and drains, a section without a pair holds its states.
            const int h0 = holds (t, pairs), h1 = holds (t - 1, pairs), h2 = holds (t - 2, pairs),
                      h3 = holds (t - 3, pairs);
            const I8 mask { RawEightInts { h0, h0, h1, h1, h2, h2, h3, h3 } };
            s1 = select (mask, n1, s1);
            s2 = select (mask, n2, s2);
        }
        else
        {
            s1 = n1;
            s2 = n2;
        }
        if (t >= kDepth - 1)
        {
            // The last section's lanes 6 and 7 of both outputs: left 0, left 1, right 0, right 1.
            const int out = 2 * (t - (kDepth - 1));
            const __m128 last = _mm256_extractf128_ps (_mm256_unpackhi_ps (toRegister (y0), toRegister (y1)), 1);
            _mm_storel_pi (reinterpret_cast<__m64*> (left + out), last);
            _mm_storeh_pi (reinterpret_cast<__m64*> (right + out), last);
        }
    }

    for (int i = 0; i < 4; ++i)
    {
        (*state1[i])[0] = s1[2 * i];
        (*state1[i])[1] = s1[2 * i + 1];
        (*state2[i])[0] = s2[2 * i];
        (*state2[i])[1] = s2[2 * i + 1];
    }
    return true;
}

#pragma GCC diagnostic pop

#else
// No AVX2 build here: the four-lane wavefront takes the stretch.
bool WetToneFilter::runPairsAvx2 (const PairSection* const*, float (*const*)[2], float (*const*)[2], float*, float*,
                                  int) noexcept
{
    return false;
}
#endif
