#pragma once

// A rational saturator: close to tanh for small values, exactly +-1 beyond +-3, and cheap enough for
// the per-sample paths of the engine and the output limiter. The argument is limited to +-3 first,
// where the rational part is exactly +-1, so there is no branch and loops over it vectorise; a NaN
// stays a NaN.
inline float softClip (float t) noexcept
{
    const float upper = t > 3.0f ? 3.0f : t;
    const float c = upper < -3.0f ? -3.0f : upper;
    const float c2 = c * c;
    return c * (27.0f + c2) / (27.0f + 9.0f * c2);
}
