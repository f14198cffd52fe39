#pragma once

#include "dsp/simd/Lanes.h"

// One step of a diffuser's allpass for a lane type L: float and V4 in InputStage.cpp, V8 inside the
// AVX2 functions of InputStageAvx2.cpp. From the input and the value the line took D samples ago it
// gives what the line takes now and what leaves the stage; the same operations at every width, so the
// builds give the same bits.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace diffuserStep
{
template <typename L>
PRISMORA_LANE_INLINE L allpass (L in, L delayed, L coefficient, L delayedGain, L& written) noexcept
{
    written = in + coefficient * delayed;
    return delayedGain * delayed - coefficient * in;
}
} // namespace diffuserStep

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
