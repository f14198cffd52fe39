// The pitch shifter's analysis and synthesis bin loops, eight bins at a time, for x86-64 processors
// with AVX2. They repeat the four-bin code of ShimmerProcessor.cpp and PhaseMath.h operation by
// operation, so both give the same bits. FMA is left out on purpose: the synthesis undoes the
// analysis's k x binHz exactly only while both round it alike. Only these functions carry the AVX2
// target; ShimmerProcessor calls them only where the processor has it.
#include "dsp/ShimmerProcessor.h"
#include "dsp/simd/Cpu.h"

#if PRISMORA_HAS_AVX2_BUILD

#include <immintrin.h>

namespace
{
PRISMORA_TARGET_AVX2 inline __m256 splat (float x) noexcept { return _mm256_set1_ps (x); }
PRISMORA_TARGET_AVX2 inline __m256 signMask() noexcept { return _mm256_set1_ps (-0.0f); }
PRISMORA_TARGET_AVX2 inline __m256 absolute (__m256 v) noexcept { return _mm256_andnot_ps (signMask(), v); }
PRISMORA_TARGET_AVX2 inline __m256 select (__m256 mask, __m256 a, __m256 b) noexcept
{
    return _mm256_blendv_ps (b, a, mask);
}
PRISMORA_TARGET_AVX2 inline __m256 negateWhere (__m256 mask, __m256 x) noexcept
{
    return _mm256_xor_ps (x, _mm256_and_ps (mask, signMask()));
}
PRISMORA_TARGET_AVX2 inline __m256 bins (int k0) noexcept
{
    return _mm256_add_ps (_mm256_set1_ps ((float) k0), _mm256_setr_ps (0, 1, 2, 3, 4, 5, 6, 7));
}
// (x0 x1 | x2 x3 | x4 x5 | x6 x7) in 64-bit pairs, reordered from (0 2 1 3).
PRISMORA_TARGET_AVX2 inline __m256 pairsInOrder (__m256 v) noexcept
{
    return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (v), _MM_SHUFFLE (3, 1, 2, 0)));
}

// phasemath::atan2Four, eight lanes.
PRISMORA_TARGET_AVX2 inline __m256 atan2Eight (__m256 y, __m256 x) noexcept
{
    const __m256 ax = absolute (x), ay = absolute (y);
    const __m256 big = _mm256_max_ps (ay, ax), small = _mm256_min_ps (ay, ax);
    const __m256 positive = _mm256_cmp_ps (_mm256_setzero_ps(), big, _CMP_LT_OQ);
    const __m256 a = _mm256_and_ps (positive, _mm256_div_ps (small, _mm256_max_ps (splat (1.0e-30f), big)));
    const __m256 a2 = _mm256_mul_ps (a, a);
    __m256 p = splat (0.0028662257f);
    for (float c : { -0.0161657367f, 0.0429096138f, -0.0752896400f, 0.1065626393f, -0.1420889944f, 0.1999355085f,
                     -0.3333314528f })
        p = _mm256_add_ps (_mm256_mul_ps (p, a2), splat (c));
    __m256 r = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (p, a2), splat (1.0f)), a);

    r = select (_mm256_cmp_ps (ax, ay, _CMP_LT_OQ), _mm256_sub_ps (splat (1.57079637f), r), r);
    const __m256 xNegative = _mm256_castsi256_ps (
        _mm256_cmpeq_epi32 (_mm256_and_si256 (_mm256_castps_si256 (x), _mm256_castps_si256 (signMask())),
                            _mm256_castps_si256 (signMask())));
    r = select (xNegative, _mm256_sub_ps (splat (3.14159274f), r), r);
    return _mm256_or_ps (_mm256_andnot_ps (signMask(), r), _mm256_and_ps (y, signMask()));
}

// All bits set in the lanes where bits != 0.
PRISMORA_TARGET_AVX2 inline __m256 isSet (__m256i bits) noexcept
{
    return _mm256_castsi256_ps (
        _mm256_xor_si256 (_mm256_cmpeq_epi32 (bits, _mm256_setzero_si256()), _mm256_set1_epi32 (-1)));
}

// phasemath::sinCosFour, eight lanes (floor is exact here as in the four-lane form).
PRISMORA_TARGET_AVX2 inline void sinCosEight (__m256 x, __m256& sine, __m256& cosine) noexcept
{
    const __m256 q = _mm256_floor_ps (_mm256_add_ps (_mm256_mul_ps (x, splat (0.636619772f)), splat (0.5f)));
    __m256 r = _mm256_sub_ps (x, _mm256_mul_ps (q, splat (1.5703125f)));
    r = _mm256_sub_ps (r, _mm256_mul_ps (q, splat (4.83751297e-4f)));
    r = _mm256_sub_ps (r, _mm256_mul_ps (q, splat (7.54978995e-8f)));
    const __m256 r2 = _mm256_mul_ps (r, r);

    __m256 s = splat (-1.9515295891e-4f);
    s = _mm256_add_ps (_mm256_mul_ps (s, r2), splat (8.3321608736e-3f));
    s = _mm256_add_ps (_mm256_mul_ps (s, r2), splat (-1.6666654611e-1f));
    s = _mm256_add_ps (_mm256_mul_ps (_mm256_mul_ps (s, r2), r), r);
    __m256 c = splat (2.443315711809948e-5f);
    c = _mm256_add_ps (_mm256_mul_ps (c, r2), splat (-1.388731625493765e-3f));
    c = _mm256_add_ps (_mm256_mul_ps (c, r2), splat (4.166664568298827e-2f));
    c = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (_mm256_mul_ps (c, r2), r2), _mm256_mul_ps (splat (0.5f), r2)),
                       splat (1.0f));

    const __m256i quadrant = _mm256_and_si256 (_mm256_cvttps_epi32 (q), _mm256_set1_epi32 (3));
    const __m256 swap = isSet (_mm256_and_si256 (quadrant, _mm256_set1_epi32 (1)));
    const __m256 sineNegative = isSet (_mm256_and_si256 (quadrant, _mm256_set1_epi32 (2)));
    const __m256 cosineNegative =
        isSet (_mm256_and_si256 (_mm256_add_epi32 (quadrant, _mm256_set1_epi32 (1)), _mm256_set1_epi32 (2)));
    sine = negateWhere (sineNegative, select (swap, c, s));
    cosine = negateWhere (cosineNegative, select (swap, s, c));
}
} // namespace

PRISMORA_TARGET_AVX2 void ShimmerProcessor::analyseBinsAvx2 (const float* data, int numBins,
                                                             float toFrequencyScale) noexcept
{
    const __m256 pi = splat (3.14159274f);
    const __m256 binWidth = splat (binHz);
    const __m256 step = splat (expectedPhaseStep);
    const __m256 toFrequency = splat (toFrequencyScale);
    for (int k0 = 0; k0 + 8 <= numBins; k0 += 8)
    {
        const __m256 a = _mm256_loadu_ps (data + 2 * k0);
        const __m256 b = _mm256_loadu_ps (data + 2 * k0 + 8);
        const __m256 re = pairsInOrder (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
        const __m256 im = pairsInOrder (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
        const __m256 k = bins (k0);

        const __m256 magnitude = _mm256_sqrt_ps (_mm256_add_ps (_mm256_mul_ps (re, re), _mm256_mul_ps (im, im)));
        const __m256 phase = atan2Eight (im, re);
        float* last = lastPhase.data() + k0;
        __m256 delta = _mm256_sub_ps (phase, _mm256_loadu_ps (last));
        _mm256_storeu_ps (last, phase);
        delta = _mm256_sub_ps (delta, _mm256_mul_ps (k, step));

        const __m256 turns = _mm256_div_ps (delta, pi);
        const __m256 finite = _mm256_cmp_ps (absolute (turns), splat (1.0e6f), _CMP_LT_OQ);
        __m256i q = _mm256_cvttps_epi32 (_mm256_and_ps (finite, turns));
        const __m256i odd = _mm256_and_si256 (q, _mm256_set1_epi32 (1));
        const __m256i negative = _mm256_cmpgt_epi32 (_mm256_setzero_si256(), q);
        q = _mm256_blendv_epi8 (_mm256_add_epi32 (q, odd), _mm256_sub_epi32 (q, odd), negative);
        delta = _mm256_sub_ps (delta, _mm256_mul_ps (pi, _mm256_cvtepi32_ps (q)));

        delta = _mm256_mul_ps (toFrequency, delta);
        const __m256 frequency = _mm256_add_ps (_mm256_mul_ps (k, binWidth), _mm256_mul_ps (delta, binWidth));
        _mm256_storeu_ps (analysisFrequency.data() + k0, frequency);
        _mm256_storeu_ps (analysisMagnitude.data() + k0, magnitude);
    }
}

PRISMORA_TARGET_AVX2 void ShimmerProcessor::synthesiseBinsAvx2 (float* data, int numBins, float toPhaseScale) noexcept
{
    const __m256 binWidth = splat (binHz);
    const __m256 step = splat (expectedPhaseStep);
    const __m256 toPhase = splat (toPhaseScale);
    const __m256 turn = splat (6.28318548f);
    for (int k0 = 0; k0 + 8 <= numBins; k0 += 8)
    {
        const __m256 k = bins (k0);
        __m256 delta = _mm256_div_ps (
            _mm256_sub_ps (_mm256_loadu_ps (synthesisFrequency.data() + k0), _mm256_mul_ps (k, binWidth)), binWidth);
        delta = _mm256_mul_ps (toPhase, delta);
        delta = _mm256_add_ps (delta, _mm256_mul_ps (k, step));
        __m256 phase = _mm256_add_ps (_mm256_loadu_ps (sumPhase.data() + k0), delta);
        phase = _mm256_sub_ps (phase, _mm256_mul_ps (turn, _mm256_floor_ps (_mm256_div_ps (phase, turn))));

        __m256 sine, cosine;
        sinCosEight (phase, sine, cosine);
        const __m256 magnitude = _mm256_loadu_ps (synthesisMagnitude.data() + k0);
        const __m256 re = _mm256_mul_ps (magnitude, cosine);
        const __m256 im = _mm256_mul_ps (magnitude, sine);
        _mm256_storeu_ps (sumPhase.data() + k0, phase);
        const __m256 low = _mm256_unpacklo_ps (re, im);
        const __m256 high = _mm256_unpackhi_ps (re, im);
        _mm256_storeu_ps (data + 2 * k0, _mm256_permute2f128_ps (low, high, 0x20));
        _mm256_storeu_ps (data + 2 * k0 + 8, _mm256_permute2f128_ps (low, high, 0x31));
    }
}

#else
// Never called where AVX2 cannot exist.
void ShimmerProcessor::analyseBinsAvx2 (const float*, int, float) noexcept {}
void ShimmerProcessor::synthesiseBinsAvx2 (float*, int, float) noexcept {}
#endif
