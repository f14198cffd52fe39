#pragma once

// A rational saturator: close to tanh for small values, exactly +-1 beyond +-3, and cheap enough for
// the per-sample paths of the engine and the output limiter.
inline float softClip (float t) noexcept
{
    if (t > 3.0f)
        return 1.0f;
    if (t < -3.0f)
        return -1.0f;
    const float t2 = t * t;
    return t * (27.0f + t2) / (27.0f + 9.0f * t2);
}
