#pragma once

#include "dsp/simd/Cpu.h"
#include "dsp/simd/Lanes.h"

#if PRISMORA_HAS_AVX2_BUILD

#include <immintrin.h>

#include <cstdint>

// Eight floats in one 256-bit register, for the functions of the AVX2 builds only: the same
// operators and named helpers as lanes::V4, so that the maths of LaneMaths.h is written once for both.
//
// The helpers carry no target attribute and are always inlined (PRISMORA_LANE_INLINE): their bodies
// become AVX2 code in the function that calls them, which must be marked PRISMORA_TARGET_AVX2 or
// PRISMORA_TARGET_AVX2_FMA.
// The register sits inside a struct, so that passing one around never depends on the caller's
// vector ABI. Each operation is the IEEE operation of its scalar counterpart, lane by lane.

// Every function here is inlined into an AVX2 function, so no value ever crosses a call with the
// ABI of a build without AVX that GCC warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lanes
{
// Aligned as four floats: a value passed on the stack then needs no 32-byte alignment either, which
// GCC would otherwise note as an ABI change; in registers it makes no difference.
using RawEight = float __attribute__ ((vector_size (32), aligned (16)));
using RawEightInts = std::int32_t __attribute__ ((vector_size (32), aligned (16)));

// A lane mask (all bits set or clear) or eight integers.
struct I8
{
    RawEightInts v;

    PRISMORA_LANE_INLINE std::int32_t operator[] (int i) const noexcept { return v[i]; }
};

struct V8
{
    RawEight v;

    PRISMORA_LANE_INLINE float operator[] (int i) const noexcept { return v[i]; }
};

// To and from the intrinsics' types, inside the AVX2 functions.
PRISMORA_TARGET_AVX2 inline V8 fromRegister (__m256 x) noexcept { return { (RawEight) x }; }
PRISMORA_TARGET_AVX2 inline __m256 toRegister (V8 x) noexcept { return (__m256) x.v; }
PRISMORA_TARGET_AVX2 inline I8 fromRegister (__m256i x) noexcept { return { (RawEightInts) x }; }
PRISMORA_TARGET_AVX2 inline __m256i toRegister (I8 x) noexcept { return (__m256i) x.v; }

// As a shuffle of lane 0: a list of eight equal values, written outside a function with AVX, would
// be built lane by lane instead of with one broadcast.
PRISMORA_LANE_INLINE V8 splatEight (float x) noexcept
{
#if defined(__clang__)
    return { __builtin_shufflevector (RawEight { x }, RawEight { x }, 0, 0, 0, 0, 0, 0, 0, 0) };
#else
    return { __builtin_shuffle (RawEight { x }, RawEightInts {}) };
#endif
}
template <> PRISMORA_LANE_INLINE V8 fill<V8> (float x) noexcept { return splatEight (x); }

PRISMORA_LANE_INLINE V8 operator+ (V8 a, V8 b) noexcept { return { a.v + b.v }; }
PRISMORA_LANE_INLINE V8 operator- (V8 a, V8 b) noexcept { return { a.v - b.v }; }
PRISMORA_LANE_INLINE V8 operator* (V8 a, V8 b) noexcept { return { a.v * b.v }; }
PRISMORA_LANE_INLINE V8 operator/ (V8 a, V8 b) noexcept { return { a.v / b.v }; }
PRISMORA_LANE_INLINE V8 operator+ (V8 a, float b) noexcept { return a + splatEight (b); }
PRISMORA_LANE_INLINE V8 operator- (V8 a, float b) noexcept { return a - splatEight (b); }
PRISMORA_LANE_INLINE V8 operator* (V8 a, float b) noexcept { return a * splatEight (b); }
PRISMORA_LANE_INLINE V8 operator+ (float a, V8 b) noexcept { return splatEight (a) + b; }
PRISMORA_LANE_INLINE V8 operator- (float a, V8 b) noexcept { return splatEight (a) - b; }
PRISMORA_LANE_INLINE V8 operator* (float a, V8 b) noexcept { return splatEight (a) * b; }
PRISMORA_LANE_INLINE I8 operator<(V8 a, V8 b) noexcept { return { a.v < b.v }; }
PRISMORA_LANE_INLINE I8 operator> (V8 a, V8 b) noexcept { return { a.v > b.v }; }
PRISMORA_LANE_INLINE I8 operator>= (V8 a, V8 b) noexcept { return { a.v >= b.v }; }
PRISMORA_LANE_INLINE I8 operator& (I8 a, I8 b) noexcept { return { a.v & b.v }; }
PRISMORA_LANE_INLINE I8 operator| (I8 a, I8 b) noexcept { return { a.v | b.v }; }
PRISMORA_LANE_INLINE I8 operator~(I8 a) noexcept { return { ~a.v }; }

PRISMORA_LANE_INLINE I8 operator+ (I8 a, I8 b) noexcept { return { a.v + b.v }; }
PRISMORA_LANE_INLINE I8 operator- (I8 a, I8 b) noexcept { return { a.v - b.v }; }
PRISMORA_LANE_INLINE I8 operator<(I8 a, I8 b) noexcept { return { a.v < b.v }; }
PRISMORA_LANE_INLINE I8 operator!= (I8 a, I8 b) noexcept { return { a.v != b.v }; }
PRISMORA_LANE_INLINE I8 splatIntEight (std::int32_t x) noexcept
{
#if defined(__clang__)
    return { __builtin_shufflevector (RawEightInts { x }, RawEightInts { x }, 0, 0, 0, 0, 0, 0, 0, 0) };
#else
    return { __builtin_shuffle (RawEightInts { x }, RawEightInts {}) };
#endif
}
template <> PRISMORA_LANE_INLINE I8 fillInts<I8> (std::int32_t x) noexcept { return splatIntEight (x); }
// Truncation towards zero, and back, as cvttps2dq and cvtdq2ps.
PRISMORA_LANE_INLINE I8 truncateToInts (V8 v) noexcept { return { __builtin_convertvector(v.v, RawEightInts) }; }
PRISMORA_LANE_INLINE V8 toFloats (I8 v) noexcept { return { __builtin_convertvector(v.v, RawEight) }; }
PRISMORA_LANE_INLINE I8 select (I8 mask, I8 a, I8 b) noexcept { return { mask.v ? a.v : b.v }; }

PRISMORA_LANE_INLINE I8 bitsOf (V8 v) noexcept { return { (RawEightInts) v.v }; }
PRISMORA_LANE_INLINE V8 fromBits (I8 v) noexcept { return { (RawEight) v.v }; }
PRISMORA_LANE_INLINE V8 loadEight (const float* p) noexcept
{
    V8 v;
    __builtin_memcpy (&v.v, p, sizeof (v.v));
    return v;
}
PRISMORA_LANE_INLINE void storeEight (float* p, V8 v) noexcept { __builtin_memcpy (p, &v.v, sizeof (v.v)); }

// mask ? x : 0, and mask ? -x : x.
PRISMORA_LANE_INLINE V8 where (I8 mask, V8 x) noexcept { return fromBits (mask & bitsOf (x)); }
PRISMORA_LANE_INLINE V8 negateWhere (I8 mask, V8 x) noexcept
{
    return fromBits ({ bitsOf (x).v ^ (mask.v & (std::int32_t) 0x80000000u) });
}
PRISMORA_LANE_INLINE V8 select (I8 mask, V8 a, V8 b) noexcept { return { mask.v ? a.v : b.v }; }
PRISMORA_LANE_INLINE V8 absolute (V8 v) noexcept { return fromBits ({ bitsOf (v).v & 0x7fffffff }); }
// x with the sign flipped where the matching lane of signs is -0.0f.
PRISMORA_LANE_INLINE V8 flipSigns (V8 x, V8 signs) noexcept { return fromBits ({ bitsOf (x).v ^ bitsOf (signs).v }); }

// v, or exactly 0 where |v| < floor; a NaN stays a NaN. The comparison is made on the bits (for every
// float but a NaN they order like the magnitudes, a NaN's lie above infinity's), so it can run on
// any vector unit instead of the two that also multiply.
PRISMORA_LANE_INLINE V8 flushBelow (V8 v, float floor) noexcept
{
    const RawEightInts magnitude = bitsOf (v).v & 0x7fffffff;
    const RawEightInts small = bitsOf (splatEight (floor)).v > magnitude;
#if defined(__clang__)
    return fromBits ({ ~small & bitsOf (v).v });
#else
    // One and-not; written as ~small & v, GCC turns the negated comparison into two instructions.
    return { __builtin_ia32_andnps256 ((RawEight) small, v.v) };
#endif
}

// v negated where the sign bit of s is clear.
PRISMORA_LANE_INLINE V8 negateUnlessNegative (V8 s, V8 v) noexcept
{
    return fromBits ({ bitsOf (v).v ^ (~bitsOf (s).v & (std::int32_t) 0x80000000u) });
}

// std::min (a, b) and std::max (a, b) lane by lane, as lanes::minimum and lanes::maximum: a NaN in b
// is ignored, a NaN in a is kept. They are minps (b, a) and maxps (b, a).
#if defined(__clang__)
PRISMORA_LANE_INLINE V8 minimum (V8 a, V8 b) noexcept { return { b.v < a.v ? b.v : a.v }; }
PRISMORA_LANE_INLINE V8 maximum (V8 a, V8 b) noexcept { return { a.v < b.v ? b.v : a.v }; }
PRISMORA_LANE_INLINE V8 floorOf (V8 v) noexcept { return { __builtin_elementwise_floor (v.v) }; }
PRISMORA_LANE_INLINE V8 squareRoot (V8 v) noexcept
{
    V8 r = v;
    for (int i = 0; i < 8; ++i)
        r.v[i] = __builtin_sqrtf (v.v[i]);
    return r;
}
PRISMORA_LANE_INLINE V8 whereNegative (V8 x, V8 a, V8 b) noexcept { return { bitsOf (x).v < 0 ? a.v : b.v }; }
#else
PRISMORA_LANE_INLINE V8 minimum (V8 a, V8 b) noexcept { return { __builtin_ia32_minps256 (b.v, a.v) }; }
PRISMORA_LANE_INLINE V8 maximum (V8 a, V8 b) noexcept { return { __builtin_ia32_maxps256 (b.v, a.v) }; }
PRISMORA_LANE_INLINE V8 floorOf (V8 v) noexcept { return { __builtin_ia32_roundps256 (v.v, _MM_FROUND_FLOOR) }; }
PRISMORA_LANE_INLINE V8 squareRoot (V8 v) noexcept { return { __builtin_ia32_sqrtps256 (v.v) }; }
// a where the sign bit of x is set, else b: one blend, no comparison.
PRISMORA_LANE_INLINE V8 whereNegative (V8 x, V8 a, V8 b) noexcept
{
    return { __builtin_ia32_blendvps256 (b.v, a.v, x.v) };
}
#endif

// The butterfly steps of the Hadamard product across the eight lanes: lane i becomes
// x[i ^ span] + x[i] where bit span of i is clear, x[i ^ span] - x[i] where it is set.
PRISMORA_LANE_INLINE V8 butterflyNeighbours (V8 x) noexcept
{
    const float s = -0.0f;
    return V8 { __builtin_shufflevector (x.v, x.v, 1, 0, 3, 2, 5, 4, 7, 6) } +
           flipSigns (x, V8 { RawEight { 0.0f, s, 0.0f, s, 0.0f, s, 0.0f, s } });
}
PRISMORA_LANE_INLINE V8 butterflyPairs (V8 x) noexcept
{
    const float s = -0.0f;
    return V8 { __builtin_shufflevector (x.v, x.v, 2, 3, 0, 1, 6, 7, 4, 5) } +
           flipSigns (x, V8 { RawEight { 0.0f, 0.0f, s, s, 0.0f, 0.0f, s, s } });
}
PRISMORA_LANE_INLINE V8 butterflyHalves (V8 x) noexcept
{
    const float s = -0.0f;
    return V8 { __builtin_shufflevector (x.v, x.v, 4, 5, 6, 7, 0, 1, 2, 3) } +
           flipSigns (x, V8 { RawEight { 0.0f, 0.0f, 0.0f, 0.0f, s, s, s, s } });
}

template <> PRISMORA_LANE_INLINE V8 loadAs<V8> (const float* p) noexcept { return loadEight (p); }
PRISMORA_LANE_INLINE void storeTo (float* p, V8 v) noexcept { storeEight (p, v); }

// p = re0 im0 re1 im1 ... re7 im7.
PRISMORA_LANE_INLINE void storeInterleaved (float* p, V8 re, V8 im) noexcept
{
    storeEight (p, { __builtin_shufflevector (re.v, im.v, 0, 8, 1, 9, 2, 10, 3, 11) });
    storeEight (p + 8, { __builtin_shufflevector (re.v, im.v, 4, 12, 5, 13, 6, 14, 7, 15) });
}

// The multiply-adds of Lanes.h, fused (one rounding each): a b + c, a b - c, c - a b. They become FMA
// instructions only in functions marked PRISMORA_TARGET_AVX2_FMA.
#if defined(__clang__)
// Lane by lane: each is exactly fma, which the AVX2 function's vectoriser joins into one instruction.
PRISMORA_LANE_INLINE V8 multiplyAdd (V8 a, V8 b, V8 c) noexcept
{
    V8 r = c;
    for (int i = 0; i < 8; ++i)
        r.v[i] = __builtin_fmaf (a.v[i], b.v[i], c.v[i]);
    return r;
}
PRISMORA_LANE_INLINE V8 multiplySubtract (V8 a, V8 b, V8 c) noexcept { return multiplyAdd (a, b, V8 { -c.v }); }
PRISMORA_LANE_INLINE V8 negatedMultiplyAdd (V8 a, V8 b, V8 c) noexcept { return multiplyAdd (V8 { -a.v }, b, c); }
#else
PRISMORA_LANE_INLINE V8 multiplyAdd (V8 a, V8 b, V8 c) noexcept
{
    return { __builtin_ia32_vfmaddps256 (a.v, b.v, c.v) };
}
PRISMORA_LANE_INLINE V8 multiplySubtract (V8 a, V8 b, V8 c) noexcept
{
    return { __builtin_ia32_vfmsubps256 (a.v, b.v, c.v) };
}
PRISMORA_LANE_INLINE V8 negatedMultiplyAdd (V8 a, V8 b, V8 c) noexcept
{
    return { __builtin_ia32_vfnmaddps256 (a.v, b.v, c.v) };
}
#endif
// acc + (a b - c d) and acc + (a b + c d) as two dependent fused multiply-adds into acc: a b joins
// the sum first, then c d.
PRISMORA_LANE_INLINE V8 addProductDifference (V8 acc, V8 a, V8 b, V8 c, V8 d) noexcept
{
    return negatedMultiplyAdd (c, d, multiplyAdd (a, b, acc));
}
PRISMORA_LANE_INLINE V8 addProductSum (V8 acc, V8 a, V8 b, V8 c, V8 d) noexcept
{
    return multiplyAdd (c, d, multiplyAdd (a, b, acc));
}

// All eight lanes set to lane i of x.
#if defined(__clang__)
PRISMORA_LANE_INLINE V8 broadcastLane (V8 x, int i) noexcept { return splatEight (x.v[i]); }
#else
PRISMORA_LANE_INLINE V8 broadcastLane (V8 x, int i) noexcept
{
    return { __builtin_ia32_permvarsf256 (x.v, RawEightInts { i, i, i, i, i, i, i, i }) };
}
#endif
} // namespace lanes

#pragma GCC diagnostic pop

#endif
