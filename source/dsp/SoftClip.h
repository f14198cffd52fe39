#pragma once

#include "dsp/simd/LaneMaths.h"

// The output limiter's soft clipper, one value at a time: close to tanh for
// small values, exactly +-1 beyond +-3; a NaN stays a NaN.
inline float softClip (float t) noexcept { return lanes::softClip (t); }

// The lines' saturator and the wet taps' clip, one value at a time: exactly linear below their knees
// (2 and 1), bent smoothly beyond them towards +-4 and +-1.625.
inline float feedbackSaturation (float h) noexcept { return lanes::feedbackSaturation (h); }
inline float wetClip (float t) noexcept { return lanes::wetClip (t); }
