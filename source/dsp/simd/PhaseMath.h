#pragma once

#include "dsp/simd/Lanes.h"

#include <cmath>

// atan2, sin and cos of a lane type at a time for the pitch shifter's bins, as polynomials on reduced ranges.
// They agree with the library functions to a few units in the last place (atan2 within 2e-7 rad,
// sin and cos within 3e-7 for phases in 0 .. 2 pi), far below the precision the shifter's float
// frequencies in Hz carry, and cost a fraction of 1025 library calls per frame.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace phasemath
{
using lanes::I4;
using lanes::V4;

// For a lane type V (V4 or, inside the AVX2 builds' functions, V8): the same IEEE operations at every
// width, so the eight-bin loops give the bits of the four-bin ones.
template <typename V> PRISMORA_LANE_INLINE V atan2Lanes (V y, V x) noexcept
{
    using namespace lanes;
    using I = decltype (bitsOf (x));
    const V ax = absolute (x), ay = absolute (y);
    const V big = maximum (ax, ay), small = minimum (ax, ay);
    // A zero pair gives 0 (and the quadrant rules then give the library's signed 0 or pi).
    const V a = where (fill<V> (0.0f) < big, small / maximum (big, fill<V> (1.0e-30f)));
    const V a2 = a * a;
    // Abramowitz and Stegun 4.4.49: |error| <= 2e-8 on [0, 1].
    V p = fill<V> (0.0028662257f);
    p = p * a2 + -0.0161657367f;
    p = p * a2 + 0.0429096138f;
    p = p * a2 + -0.0752896400f;
    p = p * a2 + 0.1065626393f;
    p = p * a2 + -0.1420889944f;
    p = p * a2 + 0.1999355085f;
    p = p * a2 + -0.3333314528f;
    V r = (p * a2 + 1.0f) * a;

    r = select (ax < ay, 1.57079637f - r, r);
    const I signBit = fillInts<I> ((std::int32_t) 0x80000000u);
    const I xNegative = (bitsOf (x) & signBit) != fillInts<I> (0);
    r = select (xNegative, 3.14159274f - r, r);
    return fromBits ((bitsOf (r) & ~signBit) | (bitsOf (y) & signBit));
}

// sin and cos of any finite x (the shifter passes phases in 0 .. 2 pi).
template <typename V> PRISMORA_LANE_INLINE void sinCosLanes (V x, V& sine, V& cosine) noexcept
{
    using namespace lanes;
    using I = decltype (bitsOf (x));
    // x = q pi/2 + r with |r| <= pi/4, pi/2 in three parts so that r keeps its precision.
    const V q = floorOf (x * 0.636619772f + 0.5f);
    V r = x - q * 1.5703125f;
    r = r - q * 4.83751297e-4f;
    r = r - q * 7.54978995e-8f;
    const V r2 = r * r;

    // Minimax polynomials on [-pi/4, pi/4] (those of the Cephes library's sinf and cosf).
    V s = fill<V> (-1.9515295891e-4f);
    s = s * r2 + 8.3321608736e-3f;
    s = s * r2 + -1.6666654611e-1f;
    s = s * r2 * r + r;
    V c = fill<V> (2.443315711809948e-5f);
    c = c * r2 + -1.388731625493765e-3f;
    c = c * r2 + 4.166664568298827e-2f;
    c = c * r2 * r2 - 0.5f * r2 + 1.0f;

    const I quadrant = truncateToInts (q) & fillInts<I> (3);
    const I swap = (quadrant & fillInts<I> (1)) != fillInts<I> (0);
    const I sineNegative = (quadrant & fillInts<I> (2)) != fillInts<I> (0);
    const I cosineNegative = ((quadrant + fillInts<I> (1)) & fillInts<I> (2)) != fillInts<I> (0);
    sine = negateWhere (sineNegative, select (swap, c, s));
    cosine = negateWhere (cosineNegative, select (swap, s, c));
}

// Array forms, for tests and callers without lanes; n may be any count.
inline void atan2Array (const float* y, const float* x, float* out, int n) noexcept
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
        lanes::storeFour (out + k, atan2Lanes (lanes::loadFour (y + k), lanes::loadFour (x + k)));
    for (; k < n; ++k)
    {
        float ys[4] = { y[k], 0, 0, 0 }, xs[4] = { x[k], 1, 1, 1 }, r[4];
        lanes::storeFour (r, atan2Lanes (lanes::loadFour (ys), lanes::loadFour (xs)));
        out[k] = r[0];
    }
}

inline void sinCosArray (const float* x, float* sine, float* cosine, int n) noexcept
{
    for (int k = 0; k < n; k += 4)
    {
        float in[4] = { 0, 0, 0, 0 }, s[4], c[4];
        for (int i = 0; i < 4 && k + i < n; ++i)
            in[i] = x[k + i];
        V4 vs, vc;
        sinCosLanes (lanes::loadFour (in), vs, vc);
        lanes::storeFour (s, vs);
        lanes::storeFour (c, vc);
        for (int i = 0; i < 4 && k + i < n; ++i)
        {
            sine[k + i] = s[i];
            cosine[k + i] = c[i];
        }
    }
}
} // namespace phasemath

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
