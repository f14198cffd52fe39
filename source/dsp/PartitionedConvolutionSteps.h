#pragma once

#include "dsp/simd/Lanes.h"

#include <cstddef>

// The convolution's per-bin loops, written once for a lane type V: V4 (and float for the last bins)
// in PartitionedConvolution.cpp, V8 inside the AVX2 functions of PartitionedConvolutionAvx2.cpp.
// Spectra are split: an array of real parts, then one of imaginary parts. The products round as the
// lane type's multiply-adds do (fused only in V8), so the two builds agree to float rounding, and
// each keeps the order of operations, and so the bits, its loops have always had.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace convolutionSteps
{
// (re, im) += (xRe + i xIm) (hRe + i hIm).
template <typename V> PRISMORA_LANE_INLINE void accumulateProduct (V& re, V& im, V xRe, V xIm, V hRe, V hIm) noexcept
{
    using namespace lanes;
    re = addProductDifference (re, xRe, hRe, xIm, hIm);
    im = addProductSum (im, xRe, hIm, xIm, hRe);
}

// acc (four arrays of bins floats: left re, left im, right re, right im) += x (same layout) times
// h (re, im) for each of count pairs. The sums of groups lanes' worth of bins of both channels stay
// in registers over all pairs: enough independent chains to keep both multiply units busy. bins is
// a multiple of groups times V's width.
template <typename V, int groups>
PRISMORA_LANE_INLINE void multiplyAccumulate (float* acc, const float* const* x, const float* const* h, int count,
                                              int bins) noexcept
{
    using namespace lanes;
    constexpr int width = kWidth<V>;
    for (int k = 0; k < bins; k += groups * width)
    {
        V sums[4][(std::size_t) groups];
        for (int part = 0; part < 4; ++part)
            for (int g = 0; g < groups; ++g)
                sums[part][g] = loadAs<V> (acc + part * bins + k + g * width);
        for (int p = 0; p < count; ++p)
        {
            const float* xp = x[p] + k;
            const float* hp = h[p] + k;
            V hRe[(std::size_t) groups], hIm[(std::size_t) groups];
            for (int g = 0; g < groups; ++g)
            {
                hRe[g] = loadAs<V> (hp + g * width);
                hIm[g] = loadAs<V> (hp + bins + g * width);
            }
            for (int g = 0; g < groups; ++g)
                accumulateProduct (sums[0][g], sums[1][g], loadAs<V> (xp + g * width),
                                   loadAs<V> (xp + bins + g * width), hRe[g], hIm[g]);
            for (int g = 0; g < groups; ++g)
                accumulateProduct (sums[2][g], sums[3][g], loadAs<V> (xp + 2 * bins + g * width),
                                   loadAs<V> (xp + 3 * bins + g * width), hRe[g], hIm[g]);
        }
        for (int part = 0; part < 4; ++part)
            for (int g = 0; g < groups; ++g)
                storeTo (acc + part * bins + k + g * width, sums[part][g]);
    }
}

// The same into two sums at once from one read of each x: acc += x h, acc2 += x h2. One lane
// group of both channels for both sums: eight chains. bins is a multiple of V's width.
template <typename V>
PRISMORA_LANE_INLINE void multiplyAccumulateTwo (float* acc, float* acc2, const float* const* x, const float* const* h,
                                                 const float* const* h2, int count, int bins) noexcept
{
    using namespace lanes;
    constexpr int width = kWidth<V>;
    for (int k = 0; k < bins; k += width)
    {
        V sums[4], sums2[4];
        for (int part = 0; part < 4; ++part)
        {
            sums[part] = loadAs<V> (acc + part * bins + k);
            sums2[part] = loadAs<V> (acc2 + part * bins + k);
        }
        for (int p = 0; p < count; ++p)
        {
            const float* xp = x[p] + k;
            const V leftRe = loadAs<V> (xp), leftIm = loadAs<V> (xp + bins);
            const V rightRe = loadAs<V> (xp + 2 * bins), rightIm = loadAs<V> (xp + 3 * bins);

            const float* hp = h[p] + k;
            const V hRe = loadAs<V> (hp), hIm = loadAs<V> (hp + bins);
            accumulateProduct (sums[0], sums[1], leftRe, leftIm, hRe, hIm);
            accumulateProduct (sums[2], sums[3], rightRe, rightIm, hRe, hIm);

            const float* gp = h2[p] + k;
            const V gRe = loadAs<V> (gp), gIm = loadAs<V> (gp + bins);
            accumulateProduct (sums2[0], sums2[1], leftRe, leftIm, gRe, gIm);
            accumulateProduct (sums2[2], sums2[3], rightRe, rightIm, gRe, gIm);
        }
        for (int part = 0; part < 4; ++part)
        {
            storeTo (acc + part * bins + k, sums[part]);
            storeTo (acc2 + part * bins + k, sums2[part]);
        }
    }
}

// out (interleaved re, im) = x h + acc for the whole lane groups of the first count bins; returns
// how many bins it did (the caller finishes the rest at a smaller width).
template <typename V>
PRISMORA_LANE_INLINE int multiplyAddInterleave (float* out, const float* xRe, const float* xIm, const float* hRe,
                                                const float* hIm, const float* accRe, const float* accIm,
                                                int count) noexcept
{
    using namespace lanes;
    constexpr int width = kWidth<V>;
    int k = 0;
    for (; k + width <= count; k += width)
    {
        const V xr = loadAs<V> (xRe + k), xi = loadAs<V> (xIm + k);
        const V hr = loadAs<V> (hRe + k), hi = loadAs<V> (hIm + k);
        const V re = loadAs<V> (accRe + k) + multiplySubtract (xr, hr, xi * hi);
        const V im = loadAs<V> (accIm + k) + multiplyAdd (xr, hi, xi * hr);
        storeInterleaved (out + 2 * k, re, im);
    }
    return k;
}
} // namespace convolutionSteps

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
