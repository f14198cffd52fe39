#include "sound/EngineRender.h"

#include "dsp/LineAbsorption.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using sound::bandT30;
using sound::impulseResponse;
using sound::midT30;

namespace
{
struct Damping
{
    float hf, lf;
    const char* name;
};

// The mid band is kept wherever damping starts outside it.
const Damping kDampings[] = { { 40.0f, 20.0f, "default damping" },
                              { 0.0f, 0.0f, "no damping" },
                              { 60.0f, 80.0f, "strongest damping outside the mid band" } };
const double kRates[] = { 44100.0, 48000.0, 96000.0 };

// A picture's lines: other lengths, weights spread from half to one and a half, and its own matrix.
BlockParameters withPicture (BlockParameters p)
{
    const float lengths[] = { 17.0f, 29.0f, 41.0f, 53.0f, 67.0f, 83.0f, 101.0f, 131.0f };
    const float weights[] = { 0.5f, 1.5f, 0.7f, 1.3f, 0.9f, 1.1f, 1.0f, 1.2f };
    for (size_t i = 0; i < 8; ++i)
    {
        p.delayTimesMs[i] = lengths[i];
        p.lineGains[i] = weights[i];
    }
    // The Hadamard matrix with its rows rotated: orthogonal, and unlike the default.
    float h[8][8];
    FeedbackNetwork::fillHadamardMatrix (h);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            p.feedbackMatrix[r][c] = h[(r + 3) % 8][c];
    p.hasFeedbackMatrix = true;
    return p;
}
} // namespace

TEST (DecayLaw, MidBandFollowsTheKnobAtEveryRateAndDamping)
{
    // Within 5 % from 1 s up; the shortest decays within 10 % at 0.1 s and 7 % at 0.2 s, where the
    // strongest damping outside the mid band still takes about 6 % off at 44.1 kHz.
    const std::pair<float, double> decays[] = { { 0.1f, 0.1 },  { 0.2f, 0.07 },  { 1.0f, 0.05 }, { 2.5f, 0.05 },
                                                { 8.0f, 0.05 }, { 20.0f, 0.05 }, { 60.0f, 0.05 } };
    for (double rate : kRates)
        for (const auto& damping : kDampings)
            for (const auto& [decay, tolerance] : decays)
            {
                auto p = sound::wetParameters();
                p.decayTime = decay;
                p.hfDamping = damping.hf;
                p.lfDamping = damping.lf;
                const double t = midT30 (impulseResponse (p, rate, 1.2 * decay + 0.5), rate);
                EXPECT_NEAR (t / decay, 1.0, tolerance) << decay << " s, " << rate << " Hz, " << damping.name;
            }
}

TEST (DecayLaw, APictureSpreadsTheLinesWithoutMovingTheMidBand)
{
    const float decays[] = { 1.0f, 2.5f, 8.0f, 20.0f };
    for (double rate : kRates)
        for (float decay : decays)
            for (float influence : { 0.5f, 1.0f })
            {
                auto p = withPicture (sound::wetParameters());
                p.decayTime = decay;
                const double t = midT30 (impulseResponse (p, rate, 1.2 * decay + 0.5, influence), rate);
                EXPECT_NEAR (t / decay, 1.0, 0.05) << decay << " s, " << rate << " Hz, influence " << influence;
            }
}

TEST (DecayLaw, TrebleAndBassDecaysShortenWithTheirKnobs)
{
    // At 2.5 s, 48 kHz: the 8 kHz decay falls as hfDamping rises, from near the knob's at 0 % (less
    // what the modulated lines' interpolation takes there) towards the knob's shortest ratio; likewise
    // the 125 Hz decay with lfDamping.
    constexpr double rate = 48000.0;
    constexpr float decay = 2.5f;
    const auto ratioAt = [] (bool treble, float value)
    {
        auto p = sound::wetParameters();
        p.decayTime = decay;
        (treble ? p.hfDamping : p.lfDamping) = value;
        return bandT30 (impulseResponse (p, rate, 1.2 * decay + 0.5), rate, treble ? 8000.0 : 125.0) / decay;
    };

    struct Row
    {
        bool treble;
        float knob;
        double lowest, highest;
    };
    const Row rows[] = {
        { true, 0.0f, 0.6, 1.05 },     { true, 50.0f, 0.35, 0.6 },  { true, 75.0f, 0.2, 0.4 },
        { true, 100.0f, 0.1, 0.2 },    { false, 0.0f, 0.95, 1.05 }, { false, 75.0f, 0.45, 0.85 },
        { false, 100.0f, 0.15, 0.45 },
    };
    for (const auto& row : rows)
    {
        const double ratio = ratioAt (row.treble, row.knob);
        EXPECT_GE (ratio, row.lowest) << (row.treble ? "hfDamping " : "lfDamping ") << row.knob;
        EXPECT_LE (ratio, row.highest) << (row.treble ? "hfDamping " : "lfDamping ") << row.knob;
    }
}
