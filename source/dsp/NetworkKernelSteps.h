#pragma once

#include "dsp/DiffuserStep.h"
#include "dsp/NetworkKernel.h"
#include "dsp/simd/LaneMaths.h"

// The steps of the network's per-sample loop that both builds of NetworkKernel share, written once on
// the lane type L that holds the eight lines (lanes::Lanes in the portable build, lanes::V8 in the
// AVX2 one): the modulation, the mixing with its crossfade, and the damping with the saturation of
// one sample. Each build's loop is a schedule of these and of its own reads and writes.
//
// Instantiated on V8, these are inlined into AVX2 functions (see simd/LanesEight.h).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace networkSteps
{
constexpr int kNumLines = NetworkKernel::kNumLines;
constexpr float kDenormalFloor = 1.0e-30f;

// v, or exactly 0 where |v| < 1e-30 (a NaN stays a NaN): what keeps the recursions out of denormals.
using lanes::flushBelow;
template <typename T> PRISMORA_LANE_INLINE T flushTiny (T v) noexcept { return flushBelow (v, kDenormalFloor); }

// The block's modulation settings, in lanes.
template <typename L> struct Modulation
{
    L increment;
    L wholeTurn;
    L maxDelay;
    bool phasesInFirstTurn;
};

// Chunk delays: the phases one step on (state in phase), and the read delay of each line that
// follows from its LFO, its length and the depth in samples, within the line's limit (readDelayLimit).
template <typename L>
PRISMORA_LANE_INLINE L nextReadDelay (L& phase, const Modulation<L>& modulation, L length, L limit, L depth) noexcept
{
    phase = lanes::advancePhase (phase, modulation.increment);
    const L theta = lanes::angleOf (phase, modulation.phasesInFirstTurn, modulation.wholeTurn);
    return lanes::readDelay (length, lanes::bhaskaraSine (theta), depth, limit);
}

// y = M x for one sample, M the Hadamard product or a matrix by its columns.
template <typename L> PRISMORA_LANE_INLINE L mixOnce (bool hadamard, const L columns[kNumLines], L x) noexcept
{
    return hadamard ? lanes::hadamardAcrossLanes (x) : lanes::multiplyColumns (columns, x);
}

// Mix and feed, one sample: the new matrix, or while the lines crossfade to new lengths, the old and
// the new matrix's products weighted as the old and the new reads are (the portable loop mixes them,
// see NetworkKernel::mixKeepingPower).
template <typename L> struct Mixing
{
    L newColumns[kNumLines];
    L oldColumns[kNumLines];
    bool newIsHadamard;
    bool oldIsHadamard;
};

template <typename L> PRISMORA_LANE_INLINE L mixSample (const Mixing<L>& mixing, L x) noexcept
{
    return mixOnce (mixing.newIsHadamard, mixing.newColumns, x);
}

// The absorption filters' state of the eight lines.
template <typename L> struct Absorption
{
    L shelf1;
    L shelf2;
    L lowpass;
};

// The eight lines' filter coefficients, in lanes.
template <typename L> struct AbsorptionCoefficients
{
    L b0, b1, b2, a1, a2, lowCoeff, lowDepth;
    L injection; // each line's sign and weight for the common input
};

template <typename L, typename Load>
PRISMORA_LANE_INLINE AbsorptionCoefficients<L> coefficientsOf (const NetworkKernel::LineFilters& f, Load load) noexcept
{
    return { load (f.b0), load (f.b1),       load (f.b2),       load (f.a1),
             load (f.a2), load (f.lowCoeff), load (f.lowDepth), load (f.injection) };
}

// Absorb, one sample: the mixed value x through each line's high shelf (with its gain) and low shelf.
template <typename L>
PRISMORA_LANE_INLINE L absorb (Absorption<L>& state, L x, const AbsorptionCoefficients<L>& c) noexcept
{
    const L y = c.b0 * x + state.shelf1;
    state.shelf1 = flushTiny (c.b1 * x - c.a1 * y + state.shelf2);
    state.shelf2 = flushTiny (c.b2 * x - c.a2 * y);
    state.lowpass = flushTiny (state.lowpass + c.lowCoeff * (y - state.lowpass));
    return y - c.lowDepth * state.lowpass;
}

// Absorb, one sample, on the way to a freeze or back: kept (this sample's share of the absorption)
// blends the absorbed value with the mixed one, sample by sample so that nothing steps; at 0 the
// line passes the mixed value whole, to the bit. Without a share (nullptr) this is absorb. Frozen
// (lossless), the mixed value passes and the filters wait where the freeze left them.
template <typename L>
PRISMORA_LANE_INLINE L absorbOrHold (Absorption<L>& state, L y, const AbsorptionCoefficients<L>& c, const float* kept,
                                     bool lossless) noexcept
{
    if (lossless)
        return y;
    const L absorbed = absorb (state, y, c);
    return kept == nullptr ? absorbed : y + *kept * (absorbed - y);
}

// What a block's lines do with their absorption, chosen once per block so that each loop variant
// carries only its own case: absorb as ever, blend towards a freeze or back (a share per sample), or
// pass the mixed value whole (frozen).
enum class Hold
{
    absorb,
    blend,
    lossless
};

inline Hold holdOf (const NetworkKernel::Block& block) noexcept
{
    return block.lossless ? Hold::lossless : (block.absorptionKept != nullptr ? Hold::blend : Hold::absorb);
}

// absorbOrHold with the block's case known to the compiler: the tests fold away.
template <Hold hold, typename L>
PRISMORA_LANE_INLINE L absorbOrHold (Absorption<L>& state, L y, const AbsorptionCoefficients<L>& c,
                                     const float* keptTrack, int sample) noexcept
{
    return absorbOrHold (state, y, c, hold == Hold::blend ? keptTrack + sample : nullptr, hold == Hold::lossless);
}

// The common input enters the lines with these signs (times their weights). Entering all alike, it
// would keep a symmetry between the even lines (the left tap) and the odd ones (the right) that only
// the modulation breaks: the late tail's channels would stay correlated.
constexpr float kInjectionSigns[kNumLines] = { 1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f };

// Absorb and saturate, one sample: what comes back round the loop for the mixed value y, on its way
// to the lines' in-loop diffusers.
template <Hold hold, typename L>
PRISMORA_LANE_INLINE L absorbAndSaturate (Absorption<L>& state, L y, const AbsorptionCoefficients<L>& c,
                                          const float* keptTrack, int sample) noexcept
{
    return lanes::feedbackSaturation (absorbOrHold<hold> (state, y, c, keptTrack, sample));
}

// The in-loop diffusers, one sample (of the eight lines, or of eight samples of one line): the
// recirculated value x through each line's allpass, where delayed is what its memory took its delay
// ago and stored receives what it takes now. Lossless, so a freeze still holds the tail.
template <typename L>
PRISMORA_LANE_INLINE L diffuseInLoop (L x, L delayed, L coefficient, L delayedGain, L& stored) noexcept
{
    const L out = diffuserStep::allpass (x, delayed, coefficient, delayedGain, stored);
    stored = flushTiny (stored);
    return out;
}

// What the in-loop diffusers get, one sample: the recirculated value with the common input (times
// each line's sign and weight, NetworkKernel::LineFilters::injection) and the shimmer's return added.
template <typename L>
PRISMORA_LANE_INLINE L withInput (L recirculated, L weights, L injection, L shimmerReturn) noexcept
{
    return flushTiny (recirculated + weights * injection + shimmerReturn);
}

// The stereo taps' DC blocker, one sample of one channel (or of a pair in lanes).
template <typename T> PRISMORA_LANE_INLINE T blockDc (T in, T& previousOut, T& previousIn, T coefficient) noexcept
{
    const T out = flushTiny (coefficient * (previousOut + in - previousIn));
    previousIn = in;
    previousOut = out;
    return out;
}
} // namespace networkSteps

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
