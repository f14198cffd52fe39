// The convolution's spectral loops for x86-64 processors with AVX2 and FMA. Only these functions carry
// the AVX2 target; PartitionedConvolution calls them only where the processor has it. They agree with
// the portable loops to float rounding (FMA contraction and the order of the sums).
#include "dsp/PartitionedConvolution.h"
#include "dsp/simd/Cpu.h"

#if PRISMORA_HAS_AVX2_BUILD

#include <immintrin.h>

namespace
{
// (re, im) += (xRe + i xIm) (hRe + i hIm), two dependent FMAs for each part.
PRISMORA_TARGET_AVX2_FMA inline void accumulateProduct (__m256& re, __m256& im, __m256 xRe, __m256 xIm, __m256 hRe,
                                                        __m256 hIm) noexcept
{
    re = _mm256_fnmadd_ps (xIm, hIm, _mm256_fmadd_ps (xRe, hRe, re));
    im = _mm256_fmadd_ps (xIm, hRe, _mm256_fmadd_ps (xRe, hIm, im));
}
} // namespace

PRISMORA_TARGET_AVX2_FMA void PartitionedConvolution::multiplyAccumulateAvx2 (float* acc, const float* const* x,
                                                                              const float* const* h, int count,
                                                                              int bins) noexcept
{
    // Sixteen bins of both channels stay in eight registers over all pairs, each sum taking two
    // dependent FMAs per pair: enough independent work for both FMA units.
    for (int k = 0; k < bins; k += 16)
    {
        float* a = acc + k;
        __m256 leftRe0 = _mm256_loadu_ps (a), leftRe1 = _mm256_loadu_ps (a + 8);
        __m256 leftIm0 = _mm256_loadu_ps (a + bins), leftIm1 = _mm256_loadu_ps (a + bins + 8);
        __m256 rightRe0 = _mm256_loadu_ps (a + 2 * bins), rightRe1 = _mm256_loadu_ps (a + 2 * bins + 8);
        __m256 rightIm0 = _mm256_loadu_ps (a + 3 * bins), rightIm1 = _mm256_loadu_ps (a + 3 * bins + 8);
        for (int p = 0; p < count; ++p)
        {
            const float* xp = x[p] + k;
            const float* hp = h[p] + k;
            const __m256 hRe0 = _mm256_loadu_ps (hp), hRe1 = _mm256_loadu_ps (hp + 8);
            const __m256 hIm0 = _mm256_loadu_ps (hp + bins), hIm1 = _mm256_loadu_ps (hp + bins + 8);

            const __m256 lr0 = _mm256_loadu_ps (xp), lr1 = _mm256_loadu_ps (xp + 8);
            const __m256 li0 = _mm256_loadu_ps (xp + bins), li1 = _mm256_loadu_ps (xp + bins + 8);
            accumulateProduct (leftRe0, leftIm0, lr0, li0, hRe0, hIm0);
            accumulateProduct (leftRe1, leftIm1, lr1, li1, hRe1, hIm1);

            const __m256 rr0 = _mm256_loadu_ps (xp + 2 * bins), rr1 = _mm256_loadu_ps (xp + 2 * bins + 8);
            const __m256 ri0 = _mm256_loadu_ps (xp + 3 * bins), ri1 = _mm256_loadu_ps (xp + 3 * bins + 8);
            accumulateProduct (rightRe0, rightIm0, rr0, ri0, hRe0, hIm0);
            accumulateProduct (rightRe1, rightIm1, rr1, ri1, hRe1, hIm1);
        }
        _mm256_storeu_ps (a, leftRe0), _mm256_storeu_ps (a + 8, leftRe1);
        _mm256_storeu_ps (a + bins, leftIm0), _mm256_storeu_ps (a + bins + 8, leftIm1);
        _mm256_storeu_ps (a + 2 * bins, rightRe0), _mm256_storeu_ps (a + 2 * bins + 8, rightRe1);
        _mm256_storeu_ps (a + 3 * bins, rightIm0), _mm256_storeu_ps (a + 3 * bins + 8, rightIm1);
    }
}

PRISMORA_TARGET_AVX2_FMA void PartitionedConvolution::multiplyAccumulateTwoAvx2 (float* acc, float* acc2,
                                                                                 const float* const* x,
                                                                                 const float* const* h,
                                                                                 const float* const* h2, int count,
                                                                                 int bins) noexcept
{
    // Eight bins of both channels for both sums in eight registers; each x is read once for both.
    for (int k = 0; k < bins; k += 8)
    {
        float* a = acc + k;
        float* b = acc2 + k;
        __m256 leftRe = _mm256_loadu_ps (a), leftIm = _mm256_loadu_ps (a + bins);
        __m256 rightRe = _mm256_loadu_ps (a + 2 * bins), rightIm = _mm256_loadu_ps (a + 3 * bins);
        __m256 leftRe2 = _mm256_loadu_ps (b), leftIm2 = _mm256_loadu_ps (b + bins);
        __m256 rightRe2 = _mm256_loadu_ps (b + 2 * bins), rightIm2 = _mm256_loadu_ps (b + 3 * bins);
        for (int p = 0; p < count; ++p)
        {
            const float* xp = x[p] + k;
            const __m256 lr = _mm256_loadu_ps (xp), li = _mm256_loadu_ps (xp + bins);
            const __m256 rr = _mm256_loadu_ps (xp + 2 * bins), ri = _mm256_loadu_ps (xp + 3 * bins);

            const float* hp = h[p] + k;
            const __m256 hRe = _mm256_loadu_ps (hp), hIm = _mm256_loadu_ps (hp + bins);
            accumulateProduct (leftRe, leftIm, lr, li, hRe, hIm);
            accumulateProduct (rightRe, rightIm, rr, ri, hRe, hIm);

            const float* gp = h2[p] + k;
            const __m256 gRe = _mm256_loadu_ps (gp), gIm = _mm256_loadu_ps (gp + bins);
            accumulateProduct (leftRe2, leftIm2, lr, li, gRe, gIm);
            accumulateProduct (rightRe2, rightIm2, rr, ri, gRe, gIm);
        }
        _mm256_storeu_ps (a, leftRe), _mm256_storeu_ps (a + bins, leftIm);
        _mm256_storeu_ps (a + 2 * bins, rightRe), _mm256_storeu_ps (a + 3 * bins, rightIm);
        _mm256_storeu_ps (b, leftRe2), _mm256_storeu_ps (b + bins, leftIm2);
        _mm256_storeu_ps (b + 2 * bins, rightRe2), _mm256_storeu_ps (b + 3 * bins, rightIm2);
    }
}

PRISMORA_TARGET_AVX2_FMA void PartitionedConvolution::multiplyAddInterleaveAvx2 (float* out, const float* xRe,
                                                                                 const float* xIm, const float* hRe,
                                                                                 const float* hIm, const float* accRe,
                                                                                 const float* accIm, int count) noexcept
{
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const __m256 xr = _mm256_loadu_ps (xRe + k), xi = _mm256_loadu_ps (xIm + k);
        const __m256 hr = _mm256_loadu_ps (hRe + k), hi = _mm256_loadu_ps (hIm + k);
        const __m256 re = _mm256_add_ps (_mm256_loadu_ps (accRe + k), _mm256_fmsub_ps (xr, hr, _mm256_mul_ps (xi, hi)));
        const __m256 im = _mm256_add_ps (_mm256_loadu_ps (accIm + k), _mm256_fmadd_ps (xr, hi, _mm256_mul_ps (xi, hr)));
        // (r0 i0 r1 i1 | r4 i4 r5 i5) and (r2 i2 r3 i3 | r6 i6 r7 i7), then their halves in order.
        const __m256 low = _mm256_unpacklo_ps (re, im);
        const __m256 high = _mm256_unpackhi_ps (re, im);
        _mm256_storeu_ps (out + 2 * k, _mm256_permute2f128_ps (low, high, 0x20));
        _mm256_storeu_ps (out + 2 * k + 8, _mm256_permute2f128_ps (low, high, 0x31));
    }
    multiplyAddInterleavePortable (out + 2 * k, xRe + k, xIm + k, hRe + k, hIm + k, accRe + k, accIm + k, count - k);
}

#else
// Never called where AVX2 cannot exist.
void PartitionedConvolution::multiplyAccumulateTwoAvx2 (float* acc, float* acc2, const float* const* x,
                                                        const float* const* h, const float* const* h2, int count,
                                                        int bins) noexcept
{
    multiplyAccumulateTwoPortable (acc, acc2, x, h, h2, count, bins);
}

void PartitionedConvolution::multiplyAccumulateAvx2 (float* acc, const float* const* x, const float* const* h,
                                                     int count, int bins) noexcept
{
    multiplyAccumulatePortable (acc, x, h, count, bins);
}

void PartitionedConvolution::multiplyAddInterleaveAvx2 (float* out, const float* xRe, const float* xIm,
                                                        const float* hRe, const float* hIm, const float* accRe,
                                                        const float* accIm, int count) noexcept
{
    multiplyAddInterleavePortable (out, xRe, xIm, hRe, hIm, accRe, accIm, count);
}
#endif
