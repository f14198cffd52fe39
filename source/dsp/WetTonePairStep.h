#pragma once

#include "dsp/simd/Lanes.h"

// Two samples of a wet cut's state-variable section in one step, written once for every lane type
// (float, a pair of floats, lanes::V4, lanes::V8), each lane a section and a channel. From states s
// and inputs x0, x1: y0 = c s + d x0 (the one-sample step's output, operation for operation),
// y1 = c A s + c b x0 + d x1, and the states two samples on, A^2 s + A b x0 + b x1. A loop of these
// waits on one multiply and two adds per two samples instead of per sample.
namespace wet_tone
{
template <typename L> struct PairLanes
{
    L c1, c2, d, e1, e2, f, p11, p12, q1, b1, p21, p22, q2, b2;
};

template <typename L>
PRISMORA_LANE_INLINE void stepPair (const PairLanes<L>& m, L s1, L s2, L x0, L x1, L& y0, L& y1, L& n1, L& n2) noexcept
{
    y0 = m.c1 * s1 + m.c2 * s2 + m.d * x0;
    y1 = (m.e1 * s1 + m.e2 * s2) + (m.f * x0 + m.d * x1);
    n1 = (m.p11 * s1 + m.p12 * s2) + (m.q1 * x0 + m.b1 * x1);
    n2 = (m.p21 * s1 + m.p22 * s2) + (m.q2 * x0 + m.b2 * x1);
}

// The first sample of a pair alone (its output), and the second with the first's input kept: what a
// stretch that ends or starts between the two samples of a pair does, with the same bits.
template <typename L> PRISMORA_LANE_INLINE L firstOfPair (const PairLanes<L>& m, L s1, L s2, L x0) noexcept
{
    return m.c1 * s1 + m.c2 * s2 + m.d * x0;
}
template <typename L> PRISMORA_LANE_INLINE L secondOfPair (const PairLanes<L>& m, L& s1, L& s2, L x0, L x1) noexcept
{
    L y0, y1, n1, n2;
    stepPair (m, s1, s2, x0, x1, y0, y1, n1, n2);
    s1 = n1;
    s2 = n2;
    return y1;
}
} // namespace wet_tone
