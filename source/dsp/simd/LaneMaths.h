#pragma once

#include "dsp/simd/Lanes.h"

// The engine's per-sample maths, written once for every lane type L: float, V4 and Lanes (Lanes.h),
// and V8 (LanesEight.h, inside the AVX2 builds' functions). Each is the same sequence of IEEE
// operations whatever the width, so a wide build gives the bits of a narrow one wherever their
// callers schedule the same operations (the AVX2 network adds multiply-adds of its own, outside these).
//
// The helpers used here (fill, minimum, maximum, where, negateWhere, floorOf, the butterfly steps,
// broadcastLane) are found for each lane type by overload or argument-dependent lookup.
// Instantiated on V8, these are inlined into AVX2 functions (see LanesEight.h).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace lanes
{
// 1/sqrt 8: the scale of the eight-point Hadamard product and of the eight lines' shared signals.
constexpr float kInvSqrt8 = 0.353553385f;
constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;

// c (k + c^2) / (k + 9 c^2) with c = t limited to +-limit.
template <typename L> PRISMORA_LANE_INLINE L limitedRational (L t, float limit, float k) noexcept
{
    const L c = maximum (minimum (t, fill<L> (limit)), fill<L> (-limit));
    const L c2 = c * c;
    return c * (k + c2) / (k + 9.0f * c2);
}

// A rational saturator: close to tanh for small values, exactly +-1 beyond +-3. The argument is
// limited first, so there is no branch; a NaN stays a NaN.
template <typename L> PRISMORA_LANE_INLINE L softClip (L t) noexcept { return limitedRational (t, 3.0f, 27.0f); }

// Exactly x within +-knee, so a signal below the knee gains no harmonics at all. Beyond it only the
// excess e is bent, as e - e |e| / (4 h) with e limited to +-2 h (h the headroom): the slope is 1 at
// the knee and falls linearly to 0 at +-(knee + 2 h), where the curve reaches its limit +-(knee + h)
// and stays. Below the knee the clamp returns x itself and the excess is 0, so the sum is x bit for
// bit, with no select; and there is no division. A NaN stays a NaN; an infinity gives the limit.
template <typename L> PRISMORA_LANE_INLINE L kneeClip (L x, float knee, float headroom) noexcept
{
    const L linear = maximum (minimum (x, fill<L> (knee)), fill<L> (-knee));
    const L e = maximum (minimum (x - linear, fill<L> (2.0f * headroom)), fill<L> (-2.0f * headroom));
    return linear + (e - e * absolute (e) * (0.25f / headroom));
}

// The lines' saturator: linear up to +-2, so music inside the network stays clean, and never beyond
// +-4, so a loop driven past unity (a shimmer, a fault) cannot run away.
constexpr float kFeedbackKnee = 2.0f;
constexpr float kFeedbackHeadroom = 2.0f;
template <typename L> PRISMORA_LANE_INLINE L feedbackSaturation (L h) noexcept
{
    return kneeClip (h, kFeedbackKnee, kFeedbackHeadroom);
}

// The wet taps' clip: linear up to full scale, where the output limiter takes over anyway; peaks above
// it are bent towards +-1.625.
constexpr float kWetKnee = 1.0f;
constexpr float kWetHeadroom = 0.625f;
template <typename L> PRISMORA_LANE_INLINE L wetClip (L t) noexcept { return kneeClip (t, kWetKnee, kWetHeadroom); }

// A tap between two slots: (1 - fraction) newer + fraction older.
template <typename L> PRISMORA_LANE_INLINE L interpolate (L fraction, L newer, L older) noexcept
{
    return (1.0f - fraction) * newer + fraction * older;
}

// H8 x, the normalised Sylvester Hadamard product, across the eight lanes of one value: neighbours,
// pairs of neighbours, then the two halves.
template <typename L> PRISMORA_LANE_INLINE L hadamardAcrossLanes (L x) noexcept
{
    x = butterflyNeighbours (x);
    x = butterflyPairs (x);
    x = butterflyHalves (x);
    return x * kInvSqrt8;
}

// H8 x over eight values (one line each, a float or a register of samples), the same additions in
// the same order; a caller that folds the 1/sqrt 8 into its own gains passes a scale of 1 (a register
// of them for registers).
template <typename T, typename Scale = float>
PRISMORA_LANE_INLINE void hadamardOfLines (const T in[8], T out[8], const Scale& scale = kInvSqrt8) noexcept
{
    const T a0 = in[0] + in[1], a1 = in[0] - in[1], a2 = in[2] + in[3], a3 = in[2] - in[3];
    const T a4 = in[4] + in[5], a5 = in[4] - in[5], a6 = in[6] + in[7], a7 = in[6] - in[7];
    const T b0 = a0 + a2, b1 = a1 + a3, b2 = a0 - a2, b3 = a1 - a3;
    const T b4 = a4 + a6, b5 = a5 + a7, b6 = a4 - a6, b7 = a5 - a7;
    out[0] = (b0 + b4) * scale;
    out[1] = (b1 + b5) * scale;
    out[2] = (b2 + b6) * scale;
    out[3] = (b3 + b7) * scale;
    out[4] = (b0 - b4) * scale;
    out[5] = (b1 - b5) * scale;
    out[6] = (b2 - b6) * scale;
    out[7] = (b3 - b7) * scale;
}

// M x with M given by its columns, each product summed in column order.
template <typename L> PRISMORA_LANE_INLINE L multiplyColumns (const L columns[8], L x) noexcept
{
    L y = columns[0] * broadcastLane (x, 0);
    for (int c = 1; c < 8; ++c)
        y = y + columns[c] * broadcastLane (x, c);
    return y;
}

// The modulation phase one step on, wrapped back into 0 .. 2 pi. The wrap goes by the sign of
// next - 2 pi, which is negative exactly when next < 2 pi, so no comparison is needed.
template <typename L> PRISMORA_LANE_INLINE L advancePhase (L phase, L increment) noexcept
{
    const L next = phase + increment;
    const L wrapped = next - fill<L> (kTwoPi);
    return whereNegative (wrapped, next, wrapped);
}

// The angle of a phase within its turn: while every phase is still in its first turn (below
// wholeTurn, the block's end), one subtraction does.
template <typename L> PRISMORA_LANE_INLINE L angleOf (L phase, bool inFirstTurn, L wholeTurn) noexcept
{
    const L twoPi = fill<L> (kTwoPi);
    return inFirstTurn ? phase - where (phase >= wholeTurn, twoPi) : phase - twoPi * floorOf (phase / twoPi);
}

// The modulation LFO of an angle in 0 .. 2 pi: Bhaskara's rational sine, each half turn from its own
// arch. The second half goes by the sign of theta - pi as well: at theta = pi exactly this takes
// u = 0 instead of u = pi, and both give a sine of 0.
template <typename L> PRISMORA_LANE_INLINE L bhaskaraSine (L theta) noexcept
{
    const L pi = fill<L> (kPi);
    const L folded = theta - pi;
    const L u = whereNegative (folded, theta, folded);
    const L p = u * (pi - u);
    const L sine = 16.0f * p / (49.348026f - 4.0f * p);
    return negateUnlessNegative (folded, sine);
}

// The longest delay a line of the given length may read: 1.5 times the length, never beyond the
// buffer's limit, never negative (a NaN length leaves the buffer's limit).
template <typename L> PRISMORA_LANE_INLINE L readDelayLimit (L length, L maxDelay) noexcept
{
    return maximum (fill<L> (0.0f), minimum (maxDelay, 1.5f * length));
}

// The read delay of a line for its length, LFO value and depth (in samples): never closer than one
// sample, never beyond the limit; a NaN anywhere gives a delay inside the buffer.
template <typename L> PRISMORA_LANE_INLINE L readDelay (L length, L lfo, L depth, L limit) noexcept
{
    return minimum (limit, maximum (fill<L> (1.0f), length + lfo * depth));
}
} // namespace lanes

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
