#pragma once

#include "dsp/simd/LaneMaths.h"
#include "dsp/simd/Lanes.h"
#include "dsp/simd/PhaseMath.h"

// The pitch shifter's per-bin maths, written once for a lane type V: V4 in ShimmerProcessor.cpp and
// V8 inside the AVX2 functions of ShimmerBinsAvx2.cpp. Both widths run the same IEEE operations in the
// same order (no multiply-add: the synthesis undoes the analysis's bins x binHz exactly only while
// both round it alike), so the eight-bin loops give the bits of the four-bin ones. The constants come
// in as lanes, splat once outside the callers' loops.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace shimmerBinSteps
{
// The true frequency in Hz of a group of bins from the advance of their phase since the last frame
// (a hop), beyond the advance their centre frequencies explain. lastPhase is read and replaced.
template <typename V>
PRISMORA_LANE_INLINE V trueFrequency (V re, V im, V& lastPhase, V bins, V binHz, V expectedPhaseStep,
                                      V toFrequency) noexcept
{
    using namespace lanes;
    using I = decltype (bitsOf (re));
    const V phase = phasemath::atan2Lanes (im, re);
    V delta = phase - lastPhase;
    lastPhase = phase;
    delta = delta - bins * expectedPhaseStep;

    // Wraps into -pi..pi by the nearest even multiple of pi; a non-finite difference has no
    // meaningful frequency and is taken as 0 turns.
    const V pi = fill<V> (kPi);
    const V turns = delta / pi;
    const I finite = absolute (turns) < fill<V> (1.0e6f);
    I q = truncateToInts (where (finite, turns));
    const I odd = q & fillInts<I> (1);
    q = select (q < fillInts<I> (0), q - odd, q + odd);
    delta = delta - pi * toFloats (q);

    delta = toFrequency * delta;
    return bins * binHz + delta * binHz;
}

// The phase of a group of bins one hop on at their synthesis frequencies, kept within one turn: an
// ever-growing phase would lose its fraction to float rounding.
template <typename V>
PRISMORA_LANE_INLINE V advancedPhase (V frequency, V sumPhase, V bins, V binHz, V expectedPhaseStep, V toPhase) noexcept
{
    using namespace lanes;
    V delta = (frequency - bins * binHz) / binHz;
    delta = toPhase * delta;
    delta = delta + bins * expectedPhaseStep;
    const V phase = sumPhase + delta;
    const V turn = fill<V> (kTwoPi);
    return phase - turn * floorOf (phase / turn);
}
} // namespace shimmerBinSteps

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
