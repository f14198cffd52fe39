#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#endif

// Eight floats worked on together, one per delay line, as two groups of four. GCC and Clang map a
// group onto one SSE or NEON register through their vector extensions; other compilers (or a build
// with PRISMORA_PLAIN_LANES defined) get plain arrays with the same operations. Every operation is
// the exact IEEE operation of its scalar counterpart, lane by lane, so vector and scalar code give the
// same bits.
// The lane helpers and the shared maths are always inlined: their bodies then take the target of the
// function that calls them (see LanesEight.h).
#if defined(__GNUC__) || defined(__clang__)
#define PRISMORA_LANE_INLINE inline __attribute__ ((always_inline))
#else
#define PRISMORA_LANE_INLINE inline
#endif

namespace lanes
{
// One value in every lane of a lane type L (float, V4, Lanes or, in the AVX2 builds, V8): what the
// maths of LaneMaths.h uses for its constants.
template <typename L> L fill (float x) noexcept;

// The lane helpers for single floats, so that the shared maths also runs one value at a time; a
// mask is a bool here.
template <> inline float fill<float> (float x) noexcept { return x; }
inline float minimum (float a, float b) noexcept { return b < a ? b : a; }
inline float maximum (float a, float b) noexcept { return a < b ? b : a; }
inline float where (bool mask, float x) noexcept { return mask ? x : 0.0f; }
inline float negateWhere (bool mask, float x) noexcept { return mask ? -x : x; }
inline float floorOf (float x) noexcept { return std::floor (x); }
inline float absolute (float x) noexcept { return std::abs (x); }
inline float flushBelow (float v, float floor) noexcept { return std::abs (v) < floor ? 0.0f : v; }
// a where the sign bit of x is set, else b; and v negated where the sign bit of s is clear.
inline float whereNegative (float x, float a, float b) noexcept { return std::signbit (x) ? a : b; }
inline float negateUnlessNegative (float s, float v) noexcept { return std::signbit (s) ? v : -v; }

#if (defined(__GNUC__) || defined(__clang__)) && !defined(PRISMORA_PLAIN_LANES)
#define PRISMORA_VECTOR_EXTENSIONS 1
using V4 = float __attribute__ ((vector_size (16)));
using I4 = std::int32_t __attribute__ ((vector_size (16)));
using V2 = float __attribute__ ((vector_size (8)));

inline V4 splat (float x) noexcept { return V4 { x, x, x, x }; }
inline I4 splatInt (std::int32_t x) noexcept { return I4 { x, x, x, x }; }
inline I4 truncateToInts (V4 v) noexcept { return __builtin_convertvector(v, I4); }
inline V4 toFloats (I4 v) noexcept { return __builtin_convertvector(v, V4); }
inline V4 select (I4 mask, V4 a, V4 b) noexcept { return mask ? a : b; }
inline I4 select (I4 mask, I4 a, I4 b) noexcept { return mask ? a : b; }
inline V4 absolute (V4 v) noexcept { return (V4) ((I4) v & 0x7fffffff); }
inline V4 flipSigns (V4 v, I4 signs) noexcept { return (V4) ((I4) v ^ signs); }
inline V4 swapPairs (V4 v) noexcept { return __builtin_shufflevector (v, v, 1, 0, 3, 2); }
inline V4 swapHalves (V4 v) noexcept { return __builtin_shufflevector (v, v, 2, 3, 0, 1); }
inline bool anyLane (I4 mask) noexcept { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }
// (a0, b0, a1, b1) and (a2, b2, a3, b3); (v3, v2, v1, v0); p[0, 2, 4, 6] and p[1, 3, 5, 7].
inline V4 interleaveLow (V4 a, V4 b) noexcept { return __builtin_shufflevector (a, b, 0, 4, 1, 5); }
inline V4 reverseFour (V4 v) noexcept { return __builtin_shufflevector (v, v, 3, 2, 1, 0); }
inline void deinterleave (const float* p, V4& even, V4& odd) noexcept
{
    V4 a, b;
    std::memcpy (&a, p, sizeof (a));
    std::memcpy (&b, p + 4, sizeof (b));
    even = __builtin_shufflevector (a, b, 0, 2, 4, 6);
    odd = __builtin_shufflevector (a, b, 1, 3, 5, 7);
}
inline V4 interleaveHigh (V4 a, V4 b) noexcept { return __builtin_shufflevector (a, b, 2, 6, 3, 7); }
// mask ? x : 0, and mask ? -x : x.
inline V4 where (I4 mask, V4 x) noexcept { return (V4) (mask & (I4) x); }
inline V4 negateWhere (I4 mask, V4 x) noexcept
{
    return (V4) ((mask & splatInt ((std::int32_t) 0x80000000u)) ^ (I4) x);
}
inline I4 where (I4 mask, I4 x) noexcept { return mask & x; }
inline V4 unless (I4 mask, V4 x) noexcept { return (V4) (~mask & (I4) x); }
inline V4 loadFour (const float* p) noexcept
{
    V4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}
inline void storeFour (float* p, V4 v) noexcept { std::memcpy (p, &v, sizeof (v)); }
inline I4 bitsOfFour (V4 v) noexcept { return (I4) v; }
inline V4 fromBitsFour (I4 v) noexcept { return (V4) v; }
#if defined(__SSE2__)
inline V4 squareRoot (V4 v) noexcept { return (V4) _mm_sqrt_ps ((__m128) v); }
#elif defined(__ARM_NEON) && defined(__aarch64__)
inline V4 squareRoot (V4 v) noexcept { return vsqrtq_f32 (v); }
#else
inline V4 squareRoot (V4 v) noexcept
{
    return V4 { std::sqrt (v[0]), std::sqrt (v[1]), std::sqrt (v[2]), std::sqrt (v[3]) };
}
#endif

// Reads p[0], p[1] for four pointers: first = the p[1] values, second = the p[0] values.
inline void loadPairs (const float* p0, const float* p1, const float* p2, const float* p3, V4& first,
                       V4& second) noexcept
{
    V2 q0, q1, q2, q3;
    std::memcpy (&q0, p0, sizeof (V2));
    std::memcpy (&q1, p1, sizeof (V2));
    std::memcpy (&q2, p2, sizeof (V2));
    std::memcpy (&q3, p3, sizeof (V2));
    const V4 a = __builtin_shufflevector (q0, q1, 0, 1, 2, 3);
    const V4 b = __builtin_shufflevector (q2, q3, 0, 1, 2, 3);
    first = __builtin_shufflevector (a, b, 1, 3, 5, 7);
    second = __builtin_shufflevector (a, b, 0, 2, 4, 6);
}
#else
template <typename T> struct Quad
{
    T v[4];
    T& operator[] (int i) noexcept { return v[i]; }
    T operator[] (int i) const noexcept { return v[i]; }
};
using V4 = Quad<float>;
using I4 = Quad<std::int32_t>;

template <typename T, typename F> Quad<T> eachOf (Quad<T> a, Quad<T> b, F f) noexcept
{
    for (int i = 0; i < 4; ++i)
        a[i] = f (a[i], b[i]);
    return a;
}
template <typename T, typename F> I4 maskOf (Quad<T> a, Quad<T> b, F f) noexcept
{
    I4 r;
    for (int i = 0; i < 4; ++i)
        r[i] = f (a[i], b[i]) ? -1 : 0;
    return r;
}

inline V4 splat (float x) noexcept { return V4 { { x, x, x, x } }; }
inline I4 splatInt (std::int32_t x) noexcept { return I4 { { x, x, x, x } }; }
inline V4 operator+ (V4 a, V4 b) noexcept
{
    return eachOf (a, b, [] (float x, float y) { return x + y; });
}
inline V4 operator- (V4 a, V4 b) noexcept
{
    return eachOf (a, b, [] (float x, float y) { return x - y; });
}
inline V4 operator* (V4 a, V4 b) noexcept
{
    return eachOf (a, b, [] (float x, float y) { return x * y; });
}
inline V4 operator/ (V4 a, V4 b) noexcept
{
    return eachOf (a, b, [] (float x, float y) { return x / y; });
}
inline V4 operator+ (V4 a, float b) noexcept { return a + splat (b); }
inline V4 operator- (V4 a, float b) noexcept { return a - splat (b); }
inline V4 operator* (V4 a, float b) noexcept { return a * splat (b); }
inline V4 operator+ (float a, V4 b) noexcept { return splat (a) + b; }
inline V4 operator- (float a, V4 b) noexcept { return splat (a) - b; }
inline V4 operator* (float a, V4 b) noexcept { return splat (a) * b; }
inline V4 operator- (V4 a) noexcept
{
    return eachOf (a, a, [] (float x, float) { return -x; });
}
inline I4 operator+ (I4 a, I4 b) noexcept
{
    return eachOf (a, b, [] (std::int32_t x, std::int32_t y) { return x + y; });
}
inline I4 operator- (I4 a, I4 b) noexcept
{
    return eachOf (a, b, [] (std::int32_t x, std::int32_t y) { return x - y; });
}
inline I4 operator<(V4 a, V4 b) noexcept
{
    return maskOf (a, b, [] (float x, float y) { return x < y; });
}
inline I4 operator> (V4 a, V4 b) noexcept
{
    return maskOf (a, b, [] (float x, float y) { return x > y; });
}
inline I4 operator>= (V4 a, V4 b) noexcept
{
    return maskOf (a, b, [] (float x, float y) { return x >= y; });
}
inline I4 operator<(V4 a, float b) noexcept { return a < splat (b); }
inline I4 operator> (V4 a, float b) noexcept { return a > splat (b); }
inline I4 operator>= (V4 a, float b) noexcept { return a >= splat (b); }
inline I4 operator<(I4 a, I4 b) noexcept
{
    return maskOf (a, b, [] (std::int32_t x, std::int32_t y) { return x < y; });
}
inline I4 operator& (I4 a, I4 b) noexcept
{
    return eachOf (a, b, [] (std::int32_t x, std::int32_t y) { return x & y; });
}
inline I4 operator~(I4 a) noexcept
{
    return eachOf (a, a, [] (std::int32_t x, std::int32_t) { return ~x; });
}
inline I4 operator!= (I4 a, I4 b) noexcept
{
    return maskOf (a, b, [] (std::int32_t x, std::int32_t y) { return x != y; });
}
inline I4 operator| (I4 a, I4 b) noexcept
{
    return eachOf (a, b, [] (std::int32_t x, std::int32_t y) { return x | y; });
}
inline I4 operator== (I4 a, I4 b) noexcept
{
    return maskOf (a, b, [] (std::int32_t x, std::int32_t y) { return x == y; });
}

inline I4 truncateToInts (V4 v) noexcept
{
    I4 r;
    for (int i = 0; i < 4; ++i)
        r[i] = (std::int32_t) v[i];
    return r;
}
inline V4 toFloats (I4 v) noexcept
{
    V4 r;
    for (int i = 0; i < 4; ++i)
        r[i] = (float) v[i];
    return r;
}
inline V4 select (I4 mask, V4 a, V4 b) noexcept
{
    for (int i = 0; i < 4; ++i)
        a[i] = mask[i] != 0 ? a[i] : b[i];
    return a;
}
inline I4 select (I4 mask, I4 a, I4 b) noexcept
{
    for (int i = 0; i < 4; ++i)
        a[i] = mask[i] != 0 ? a[i] : b[i];
    return a;
}
inline V4 absolute (V4 v) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &v[i], sizeof (bits));
        bits &= 0x7fffffffu;
        std::memcpy (&v[i], &bits, sizeof (bits));
    }
    return v;
}
inline V4 flipSigns (V4 v, I4 signs) noexcept
{
    for (int i = 0; i < 4; ++i)
        v[i] = signs[i] != 0 ? -v[i] : v[i];
    return v;
}
inline V4 swapPairs (V4 v) noexcept { return V4 { { v[1], v[0], v[3], v[2] } }; }
inline V4 swapHalves (V4 v) noexcept { return V4 { { v[2], v[3], v[0], v[1] } }; }
inline V4 interleaveLow (V4 a, V4 b) noexcept { return V4 { { a[0], b[0], a[1], b[1] } }; }
inline V4 reverseFour (V4 v) noexcept { return V4 { { v[3], v[2], v[1], v[0] } }; }
inline void deinterleave (const float* p, V4& even, V4& odd) noexcept
{
    even = V4 { { p[0], p[2], p[4], p[6] } };
    odd = V4 { { p[1], p[3], p[5], p[7] } };
}
inline V4 interleaveHigh (V4 a, V4 b) noexcept { return V4 { { a[2], b[2], a[3], b[3] } }; }
inline bool anyLane (I4 mask) noexcept { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }

inline void loadPairs (const float* p0, const float* p1, const float* p2, const float* p3, V4& first,
                       V4& second) noexcept
{
    first = V4 { { p0[1], p1[1], p2[1], p3[1] } };
    second = V4 { { p0[0], p1[0], p2[0], p3[0] } };
}
inline V4 where (I4 mask, V4 x) noexcept { return select (mask, x, splat (0.0f)); }
inline V4 negateWhere (I4 mask, V4 x) noexcept { return flipSigns (x, mask); }
inline I4 where (I4 mask, I4 x) noexcept { return select (mask, x, splatInt (0)); }
inline V4 unless (I4 mask, V4 x) noexcept { return select (mask, splat (0.0f), x); }
inline V4 loadFour (const float* p) noexcept { return V4 { { p[0], p[1], p[2], p[3] } }; }
inline I4 bitsOfFour (V4 v) noexcept
{
    I4 r;
    std::memcpy (&r, &v, sizeof (r));
    return r;
}
inline V4 fromBitsFour (I4 v) noexcept
{
    V4 r;
    std::memcpy (&r, &v, sizeof (r));
    return r;
}
inline V4 squareRoot (V4 v) noexcept
{
    for (int i = 0; i < 4; ++i)
        v[i] = std::sqrt (v[i]);
    return v;
}
inline void storeFour (float* p, V4 v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = v[i];
}
#endif

// std::min (a, b) and std::max (a, b) lane by lane: a NaN in b is ignored, a NaN in a is kept. On
// SSE these are exactly minps (b, a) and maxps (b, a).
#if defined(PRISMORA_VECTOR_EXTENSIONS) && defined(__SSE2__)
inline V4 minimum (V4 a, V4 b) noexcept { return (V4) _mm_min_ps ((__m128) b, (__m128) a); }
inline V4 maximum (V4 a, V4 b) noexcept { return (V4) _mm_max_ps ((__m128) b, (__m128) a); }
#else
inline V4 minimum (V4 a, V4 b) noexcept { return select (b < a, b, a); }
inline V4 maximum (V4 a, V4 b) noexcept { return select (a < b, b, a); }
#endif

// floor (v) for |v| < 2^23 (larger floats are whole already and pass through, as do NaNs).
inline V4 floorFour (V4 v) noexcept
{
    const I4 small = absolute (v) < splat (8388608.0f);
    const V4 safe = where (small, v);
    const V4 t = toFloats (truncateToInts (safe));
    const V4 r = t - where (safe < t, splat (1.0f));
    return select (small, r, v);
}
inline V4 roundToWhole (V4 v) noexcept { return floorFour (v + splat (0.5f)); }
inline V4 floorOf (V4 v) noexcept { return floorFour (v); }
inline V4 whereNegative (V4 x, V4 a, V4 b) noexcept { return select (bitsOfFour (x) < splatInt (0), a, b); }
inline V4 negateUnlessNegative (V4 s, V4 v) noexcept
{
    return flipSigns (v, ~bitsOfFour (s) & splatInt ((std::int32_t) 0x80000000u));
}
template <> inline V4 fill<V4> (float x) noexcept { return splat (x); }

// Loads and stores named alike for every lane type L, and its number of floats, so that a loop over
// arrays can be written once for all widths.
template <typename L> L loadAs (const float* p) noexcept;
template <> inline float loadAs<float> (const float* p) noexcept { return *p; }
template <> inline V4 loadAs<V4> (const float* p) noexcept { return loadFour (p); }
inline void storeTo (float* p, float v) noexcept { *p = v; }
inline void storeTo (float* p, V4 v) noexcept { storeFour (p, v); }
template <typename L> constexpr int kWidth = (int) (sizeof (L) / sizeof (float));

// p = re0 im0 re1 im1 ...: split complex lanes stored interleaved.
inline void storeInterleaved (float* p, float re, float im) noexcept
{
    p[0] = re;
    p[1] = im;
}
inline void storeInterleaved (float* p, V4 re, V4 im) noexcept
{
    storeFour (p, interleaveLow (re, im));
    storeFour (p + 4, interleaveHigh (re, im));
}

// The multiply-adds, here with every product rounded on its own (no fused multiply-add outside the
// AVX2 functions); V8 fuses them (LanesEight.h), so the widths agree only to rounding.
// a b + c, a b - c and c - a b.
inline float multiplyAdd (float a, float b, float c) noexcept { return a * b + c; }
inline float multiplySubtract (float a, float b, float c) noexcept { return a * b - c; }
inline float negatedMultiplyAdd (float a, float b, float c) noexcept { return c - a * b; }
inline V4 multiplyAdd (V4 a, V4 b, V4 c) noexcept { return a * b + c; }
inline V4 multiplySubtract (V4 a, V4 b, V4 c) noexcept { return a * b - c; }
inline V4 negatedMultiplyAdd (V4 a, V4 b, V4 c) noexcept { return c - a * b; }
// acc + (a b - c d) and acc + (a b + c d), the parts of a complex product added to a sum: the two
// products combined first, then added (V8 chains two fused multiply-adds into acc instead).
inline float addProductDifference (float acc, float a, float b, float c, float d) noexcept
{
    return acc + (a * b - c * d);
}
inline float addProductSum (float acc, float a, float b, float c, float d) noexcept { return acc + (a * b + c * d); }
inline V4 addProductDifference (V4 acc, V4 a, V4 b, V4 c, V4 d) noexcept { return acc + (a * b - c * d); }
inline V4 addProductSum (V4 acc, V4 a, V4 b, V4 c, V4 d) noexcept { return acc + (a * b + c * d); }

// The same integers in every lane of a mask type I (I4 or, in the AVX2 builds, I8), and the bits of a
// lane type's floats under the names the width-generic maths uses.
template <typename I> I fillInts (std::int32_t x) noexcept;
template <> inline I4 fillInts<I4> (std::int32_t x) noexcept { return splatInt (x); }
inline I4 bitsOf (V4 v) noexcept { return bitsOfFour (v); }
inline V4 fromBits (I4 v) noexcept { return fromBitsFour (v); }

// Eight lanes: lines 0..3 and 4..7.
struct Lanes
{
    V4 lo, hi;

    float operator[] (int i) const noexcept { return i < 4 ? lo[i] : hi[i - 4]; }
    void set (int i, float x) noexcept
    {
        if (i < 4)
            lo[i] = x;
        else
            hi[i - 4] = x;
    }
};

struct LaneInts
{
    I4 lo, hi;

    std::int32_t operator[] (int i) const noexcept { return i < 4 ? lo[i] : hi[i - 4]; }
};

inline Lanes broadcast (float x) noexcept { return { splat (x), splat (x) }; }
inline Lanes operator+ (Lanes a, Lanes b) noexcept { return { a.lo + b.lo, a.hi + b.hi }; }
inline Lanes operator- (Lanes a, Lanes b) noexcept { return { a.lo - b.lo, a.hi - b.hi }; }
inline Lanes operator* (Lanes a, Lanes b) noexcept { return { a.lo * b.lo, a.hi * b.hi }; }
inline Lanes operator/ (Lanes a, Lanes b) noexcept { return { a.lo / b.lo, a.hi / b.hi }; }
inline Lanes operator+ (Lanes a, float b) noexcept { return { a.lo + splat (b), a.hi + splat (b) }; }
inline Lanes operator- (Lanes a, float b) noexcept { return { a.lo - splat (b), a.hi - splat (b) }; }
inline Lanes operator* (Lanes a, float b) noexcept { return { a.lo * splat (b), a.hi * splat (b) }; }
inline Lanes operator+ (float a, Lanes b) noexcept { return { splat (a) + b.lo, splat (a) + b.hi }; }
inline Lanes operator- (float a, Lanes b) noexcept { return { splat (a) - b.lo, splat (a) - b.hi }; }
inline Lanes operator* (float a, Lanes b) noexcept { return { splat (a) * b.lo, splat (a) * b.hi }; }
inline LaneInts operator<(Lanes a, Lanes b) noexcept { return { a.lo < b.lo, a.hi < b.hi }; }
inline LaneInts operator<(Lanes a, float b) noexcept { return { a.lo < splat (b), a.hi < splat (b) }; }
inline LaneInts operator> (Lanes a, float b) noexcept { return { a.lo > splat (b), a.hi > splat (b) }; }
inline LaneInts operator>= (Lanes a, float b) noexcept { return { a.lo >= splat (b), a.hi >= splat (b) }; }
inline LaneInts operator> (Lanes a, Lanes b) noexcept { return { a.lo > b.lo, a.hi > b.hi }; }

inline Lanes select (LaneInts mask, Lanes a, Lanes b) noexcept
{
    return { select (mask.lo, a.lo, b.lo), select (mask.hi, a.hi, b.hi) };
}
inline Lanes where (LaneInts mask, float x) noexcept
{
    return { where (mask.lo, splat (x)), where (mask.hi, splat (x)) };
}
inline Lanes negateWhere (LaneInts mask, Lanes x) noexcept
{
    return { negateWhere (mask.lo, x.lo), negateWhere (mask.hi, x.hi) };
}
inline Lanes minimum (Lanes a, Lanes b) noexcept { return { minimum (a.lo, b.lo), minimum (a.hi, b.hi) }; }
inline Lanes maximum (Lanes a, Lanes b) noexcept { return { maximum (a.lo, b.lo), maximum (a.hi, b.hi) }; }
inline Lanes absolute (Lanes v) noexcept { return { absolute (v.lo), absolute (v.hi) }; }
inline LaneInts truncateToInts (Lanes v) noexcept { return { truncateToInts (v.lo), truncateToInts (v.hi) }; }
inline Lanes toFloats (LaneInts v) noexcept { return { toFloats (v.lo), toFloats (v.hi) }; }

inline LaneInts operator>= (Lanes a, Lanes b) noexcept { return { a.lo >= b.lo, a.hi >= b.hi }; }
inline Lanes where (LaneInts mask, Lanes x) noexcept { return { where (mask.lo, x.lo), where (mask.hi, x.hi) }; }
inline Lanes floorOf (Lanes x) noexcept { return { floorFour (x.lo), floorFour (x.hi) }; }
inline Lanes whereNegative (Lanes x, Lanes a, Lanes b) noexcept
{
    return { whereNegative (x.lo, a.lo, b.lo), whereNegative (x.hi, a.hi, b.hi) };
}
inline Lanes negateUnlessNegative (Lanes s, Lanes v) noexcept
{
    return { negateUnlessNegative (s.lo, v.lo), negateUnlessNegative (s.hi, v.hi) };
}
inline Lanes loadLanes (const float* p) noexcept { return { loadFour (p), loadFour (p + 4) }; }
inline void storeLanes (float* p, Lanes v) noexcept
{
    storeFour (p, v.lo);
    storeFour (p + 4, v.hi);
}
template <> inline Lanes fill<Lanes> (float x) noexcept { return broadcast (x); }

// The butterfly steps of the Hadamard product across the eight lanes: lane i becomes
// x[i ^ span] + x[i] where bit span of i is clear, x[i ^ span] - x[i] where it is set (written as
// the addition of its negation within a group of four, and as a - b between the groups).
inline V4 butterflyNeighbours (V4 x) noexcept
{
    const std::int32_t sign = (std::int32_t) 0x80000000u;
    return swapPairs (x) + flipSigns (x, I4 { 0, sign, 0, sign });
}
inline V4 butterflyPairs (V4 x) noexcept
{
    const std::int32_t sign = (std::int32_t) 0x80000000u;
    return swapHalves (x) + flipSigns (x, I4 { 0, 0, sign, sign });
}
inline Lanes butterflyNeighbours (Lanes x) noexcept
{
    return { butterflyNeighbours (x.lo), butterflyNeighbours (x.hi) };
}
inline Lanes butterflyPairs (Lanes x) noexcept { return { butterflyPairs (x.lo), butterflyPairs (x.hi) }; }
inline Lanes butterflyHalves (Lanes x) noexcept { return { x.lo + x.hi, x.lo - x.hi }; }

// All eight lanes set to lane i of x.
inline Lanes broadcastLane (Lanes x, int i) noexcept { return broadcast (x[i]); }

// v, or exactly 0 where |v| < floor; a NaN stays a NaN.
inline V4 flushBelow (V4 v, float floor) noexcept { return unless (absolute (v) < splat (floor), v); }
inline Lanes flushBelow (Lanes v, float floor) noexcept
{
    return { flushBelow (v.lo, floor), flushBelow (v.hi, floor) };
}
} // namespace lanes
