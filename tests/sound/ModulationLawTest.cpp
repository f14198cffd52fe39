#include "sound/EngineRender.h"

#include "measure/PitchTracker.h"

#include <gtest/gtest.h>

namespace
{
// The largest pitch deviation, in cents, of the steady part of a 1 kHz tone at -12 dBFS (from 1 s
// on, long after its 50 ms fade-in), on the left output.
double pitchDeviationCents (const BlockParameters& p, double rate)
{
    const auto fade = (int) (0.05 * rate);
    const auto out = sound::render (p, rate, 3.0,
                                    [rate, fade] (int k)
                                    {
                                        const double ramp = k < fade ? 0.5 - 0.5 * std::cos (M_PI * k / fade) : 1.0;
                                        return (float) (0.25 * ramp * std::sin (2.0 * M_PI * 1000.0 * k / rate));
                                    });
    const std::vector<float> steady (out[0].begin() + (std::ptrdiff_t) rate, out[0].end());
    return measure::PitchTracker::track (steady, rate, 1000.0).peakCents;
}
} // namespace

TEST (ModulationLaw, ChorusesWithoutBendingThePitch)
{
    struct Row
    {
        float depth, rateHz;
        double mostCents;
    };
    const Row rows[] = {
        { 20.0f, 0.5f, 5.0 }, // the defaults
        { 100.0f, 0.1f, 25.0 }, { 100.0f, 0.5f, 25.0 },  { 100.0f, 2.0f, 25.0 },
        { 100.0f, 5.0f, 25.0 }, { 100.0f, 10.0f, 25.0 },
    };
    for (double rate : { 48000.0, 96000.0 })
        for (const auto& row : rows)
        {
            auto p = sound::wetParameters();
            p.modDepth = row.depth;
            p.modRate = row.rateHz;
            const double cents = pitchDeviationCents (p, rate);
            EXPECT_LE (cents, row.mostCents) << "modDepth " << row.depth << " %, " << row.rateHz << " Hz, " << rate;
            // Still a modulation: the pitch does move (an unmodulated tail holds it exactly).
            EXPECT_GT (cents, 0.05) << "modDepth " << row.depth << " %, " << row.rateHz << " Hz, " << rate;
        }
}
