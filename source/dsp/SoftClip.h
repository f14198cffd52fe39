#pragma once

#include "dsp/simd/LaneMaths.h"

// The soft clipper of the engine and the output limiter, one value at a time: close to tanh for
// small values, exactly +-1 beyond +-3; a NaN stays a NaN.
inline float softClip (float t) noexcept { return lanes::softClip (t); }
