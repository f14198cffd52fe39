#include "SyntheticSignals.h"

#include "measure/ClickEnergy.h"

#include <gtest/gtest.h>

#include <cmath>

using measure::ClickEnergy;

namespace
{
constexpr double kRate = 48000.0;

// A 230 Hz tone at -12 dBFS whose gain goes from 1 to 0.25 at changeSeconds, in one step or along a
// raised-cosine ramp of rampSeconds.
std::vector<float> gainChange (double changeSeconds, double rampSeconds)
{
    auto tone = synthetic::sine (kRate, 230.0, 0.25, 2.0);
    for (size_t i = 0; i < tone.size(); ++i)
    {
        const double t = (double) i / kRate - changeSeconds;
        double progress = t < 0.0 ? 0.0 : 1.0;
        if (rampSeconds > 0.0 && t >= 0.0 && t < rampSeconds)
            progress = 0.5 - 0.5 * std::cos (M_PI * t / rampSeconds);
        tone[i] = (float) (tone[i] * (1.0 - 0.75 * progress));
    }
    return tone;
}

// The tone's crest nearest a time, where a step is largest.
double crestNear (double seconds) { return (std::round (seconds * 230.0 - 0.25) + 0.25) / 230.0; }

size_t at (double seconds) { return (size_t) std::lround (seconds * kRate); }
} // namespace

TEST (ClickEnergy, StepsClickAndRampsDoNot)
{
    const double change = crestNear (1.0);
    const auto stepped = ClickEnergy::measure (gainChange (change, 0.0), kRate, at (change));
    const auto ramped = ClickEnergy::measure (gainChange (change, 0.02), kRate, at (change));
    const auto untouched = ClickEnergy::measure (synthetic::sine (kRate, 230.0, 0.25, 2.0), kRate, at (change));

    EXPECT_GT (stepped.burstDb, -30.0);
    EXPECT_LT (ramped.burstDb, -80.0);
    EXPECT_GT (stepped.burstDb - ramped.burstDb, 50.0);
    // The tone itself leaves nearly nothing above 3 kHz, before or after.
    EXPECT_LT (untouched.burstDb, -120.0);
    for (const auto& r : { stepped, ramped, untouched })
        EXPECT_LT (r.steadyDb, -120.0);
    EXPECT_NEAR (stepped.excessDb, stepped.burstDb - stepped.steadyDb, 1.0e-9);
}

TEST (ClickEnergy, OnlyTheSpanAroundTheJumpCounts)
{
    // A step 100 ms before the jump named: outside the 135 ms span around it.
    const auto early = ClickEnergy::measure (gainChange (0.9, 0.0), kRate, at (1.0));
    EXPECT_LT (early.burstDb, -100.0);
    // A step 60 ms after it: inside.
    const auto inside = ClickEnergy::measure (gainChange (crestNear (1.06), 0.0), kRate, at (1.0));
    EXPECT_GT (inside.burstDb, -40.0);
    // A step in the steady span shows there.
    const auto late = ClickEnergy::measure (gainChange (crestNear (1.55), 0.0), kRate, at (1.0));
    EXPECT_GT (late.steadyDb, -40.0);
}

TEST (ClickEnergy, NoSteadySpanWhenTheSignalEndsFirst)
{
    const auto result = ClickEnergy::measure (synthetic::sine (kRate, 230.0, 0.25, 1.2), kRate, at (1.0));
    EXPECT_TRUE (std::isnan (result.steadyDb));
}
