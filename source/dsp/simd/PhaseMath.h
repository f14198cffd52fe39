#pragma once

#include "dsp/simd/Lanes.h"

#include <cmath>

// atan2, sin and cos four at a time for the pitch shifter's bins, as polynomials on reduced ranges.
// They agree with the library functions to a few units in the last place (atan2 within 2e-7 rad,
// sin and cos within 3e-7 for phases in 0 .. 2 pi), far below the precision the shifter's float
// frequencies in Hz carry, and cost a fraction of 1025 library calls per frame.
namespace phasemath
{
using lanes::I4;
using lanes::V4;

inline V4 atan2Four (V4 y, V4 x) noexcept
{
    using namespace lanes;
    const V4 ax = absolute (x), ay = absolute (y);
    const V4 big = maximum (ax, ay), small = minimum (ax, ay);
    // A zero pair gives 0 (and the quadrant rules then give the library's signed 0 or pi).
    const V4 a = where (splat (0.0f) < big, small / maximum (big, splat (1.0e-30f)));
    const V4 a2 = a * a;
    // Abramowitz and Stegun 4.4.49: |error| <= 2e-8 on [0, 1].
    V4 p = splat (0.0028662257f);
    p = p * a2 + splat (-0.0161657367f);
    p = p * a2 + splat (0.0429096138f);
    p = p * a2 + splat (-0.0752896400f);
    p = p * a2 + splat (0.1065626393f);
    p = p * a2 + splat (-0.1420889944f);
    p = p * a2 + splat (0.1999355085f);
    p = p * a2 + splat (-0.3333314528f);
    V4 r = (p * a2 + splat (1.0f)) * a;

    const I4 steep = ax < ay;
    r = select (steep, splat (1.57079637f) - r, r);
    const I4 signBit = splatInt ((std::int32_t) 0x80000000u);
    const I4 xNegative = (bitsOfFour (x) & signBit) != splatInt (0);
    r = select (xNegative, splat (3.14159274f) - r, r);
    return fromBitsFour ((bitsOfFour (r) & ~signBit) | (bitsOfFour (y) & signBit));
}

// sin and cos of any finite x (the shifter passes phases in 0 .. 2 pi).
inline void sinCosFour (V4 x, V4& sine, V4& cosine) noexcept
{
    using namespace lanes;
    // x = q pi/2 + r with |r| <= pi/4, pi/2 in three parts so that r keeps its precision.
    const V4 q = roundToWhole (x * splat (0.636619772f));
    V4 r = x - q * splat (1.5703125f);
    r = r - q * splat (4.83751297e-4f);
    r = r - q * splat (7.54978995e-8f);
    const V4 r2 = r * r;

    // Minimax polynomials on [-pi/4, pi/4] (those of the Cephes library's sinf and cosf).
    V4 s = splat (-1.9515295891e-4f);
    s = s * r2 + splat (8.3321608736e-3f);
    s = s * r2 + splat (-1.6666654611e-1f);
    s = s * r2 * r + r;
    V4 c = splat (2.443315711809948e-5f);
    c = c * r2 + splat (-1.388731625493765e-3f);
    c = c * r2 + splat (4.166664568298827e-2f);
    c = c * r2 * r2 - splat (0.5f) * r2 + splat (1.0f);

    const I4 quadrant = truncateToInts (q) & splatInt (3);
    const I4 swap = (quadrant & splatInt (1)) != splatInt (0);
    const I4 sineNegative = (quadrant & splatInt (2)) != splatInt (0);
    const I4 cosineNegative = ((quadrant + splatInt (1)) & splatInt (2)) != splatInt (0);
    sine = negateWhere (sineNegative, select (swap, c, s));
    cosine = negateWhere (cosineNegative, select (swap, s, c));
}

// Array forms, for tests and callers without lanes; n may be any count.
inline void atan2Array (const float* y, const float* x, float* out, int n) noexcept
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
        lanes::storeFour (out + k, atan2Four (lanes::loadFour (y + k), lanes::loadFour (x + k)));
    for (; k < n; ++k)
    {
        float ys[4] = { y[k], 0, 0, 0 }, xs[4] = { x[k], 1, 1, 1 }, r[4];
        lanes::storeFour (r, atan2Four (lanes::loadFour (ys), lanes::loadFour (xs)));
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
        sinCosFour (lanes::loadFour (in), vs, vc);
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
