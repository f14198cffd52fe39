#include "dsp/FeedbackNetwork.h"
#include "dsp/ReverbEngine.h"
#include "dsp/simd/LaneMaths.h"
#include "support/SilenceRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

// Resting through silence, the short cases (the long table is in tests/sound): the phase jump a
// resting network takes, and one short tail end to end, which the sanitizer stage runs as well.

// The phase a resting network carries on with must be the one the kernels would have reached, bit
// for bit, or the first sound after a rest would be modulated differently.
TEST (SilenceShortcutPhase, AdvancedPhaseMatchesSteppingEverySample)
{
    const float rates[] = { 44100.0f, 48000.0f, 96000.0f };
    const float modRates[] = { 0.1f, 0.5f, 3.7f, 10.0f };
    const int stepCounts[] = { 1, 7, 32, 512, 4096, 100000 };
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> anywhere (0.0f, lanes::kTwoPi);
    for (float rate : rates)
        for (float modRate : modRates)
        {
            const float increment = modRate * lanes::kTwoPi / rate;
            const float starts[] = {
                0.0f,           1.0e-6f,       increment, 0.5f, 1.0f, 4.0f, std::nextafter (lanes::kTwoPi, 0.0f),
                anywhere (rng), anywhere (rng)
            };
            for (float start : starts)
                for (int steps : stepCounts)
                {
                    float stepped = start;
                    for (int s = 0; s < steps; ++s)
                        stepped = lanes::advancePhase (stepped, increment);
                    const float jumped = FeedbackNetwork::advancedPhase (start, increment, steps);
                    std::uint32_t a = 0, b = 0;
                    std::memcpy (&a, &stepped, 4);
                    std::memcpy (&b, &jumped, 4);
                    EXPECT_EQ (a, b) << "rate " << rate << ", " << modRate << " Hz, from " << start << ", " << steps
                                     << " steps: " << stepped << " vs " << jumped;
                }
        }
}

// A short tail in odd blocks, the knobs moved while resting: the engine rests, and the second sound
// comes out bit for bit as from an engine that ran on (which had reached exact zeros meanwhile).
TEST (SilenceShortcutShortTail, RestsAndTheNextSoundIsUnchanged)
{
    const silence::Case c { "short",          silence::withSettings (0.3f, 0.0f, 100.0f), false, 5.0, 0.0f, 100,
                            silence::automate };
    const auto on = silence::render (c, true);
    const auto off = silence::render (c, false);
    const auto onset = (size_t) on.onsetSample;
    ASSERT_EQ (silence::peakOf (off.left, onset - 24000, onset), 0.0f);
    EXPECT_GT (on.restingBlocksAtChange, 0);
    EXPECT_TRUE (on.restingAtOnset);
    EXPECT_EQ (off.restingBlocksAtOnset, 0);
    ASSERT_GT (silence::peakOf (on.left, onset, onset + 4800), 0.01f);
    // Bit for bit from the second sound until it has died and the engine rests again; before and
    // after, only far below hearing.
    const auto end = (size_t) on.restsAgainAt;
    ASSERT_GT (end, onset + 4800);
    size_t first = end;
    for (size_t i = onset; i < end && first == end; ++i)
        if (on.left[i] != off.left[i] || on.right[i] != off.right[i])
            first = i;
    EXPECT_EQ (first, end) << "first difference at sample " << first << ", the second sound starts at " << onset;
    EXPECT_LT (silence::largestDifference (on.left, off.left), 1.0e-6);
    EXPECT_LT (silence::largestDifference (on.right, off.right), 1.0e-6);
}

// A resting block tells the limiter its output's peak, so that the limiter skips its own scan: a
// peak below the true one would let a loud block through unlimited. Input far below the rest level
// (so the engine stays at rest) but not zero, in odd and whole blocks, mono and stereo buffers, and
// with the output gain gliding (a block whose peak is not worked out must say so).
TEST (SilenceShortcutOutputPeak, RestingBlocksReportTheirOutputsPeakExactly)
{
    struct Row
    {
        const char* name;
        int blockSize;
        int channels;
        float outputGainDb;
        bool gainGlidesWhileResting;
    };
    const Row rows[] = {
        { "stereo 64", 64, 2, 0.0f, false },
        { "stereo 37", 37, 2, 6.0f, false },
        { "mono 32", 32, 1, -3.0f, false },
        { "four channels 512", 512, 4, 12.0f, false },
        { "gain gliding at rest", 64, 2, 0.0f, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ReverbEngine engine;
        engine.prepare (48000.0, row.blockSize);
        BlockParameters params;
        params.decayTime = 0.3f;
        params.outputGain = row.outputGainDb;
        juce::AudioBuffer<float> buffer (row.channels, row.blockSize);
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> loud (-0.5f, 0.5f);
        for (int b = 0; b < 48000 / row.blockSize / 4; ++b)
        {
            for (int c = 0; c < row.channels; ++c)
                for (int k = 0; k < row.blockSize; ++k)
                    buffer.setSample (c, k, loud (rng));
            engine.process (buffer, params, 0.0f);
            EXPECT_EQ (engine.lastOutputPeak(), std::numeric_limits<float>::infinity());
        }
        for (int b = 0; b < 10 * 48000 / row.blockSize && !engine.isResting(); ++b)
        {
            buffer.clear();
            engine.process (buffer, params, 0.0f);
        }
        ASSERT_TRUE (engine.isResting());

        std::uniform_real_distribution<float> faint (-1.0e-8f, 1.0e-8f);
        int checked = 0;
        for (int b = 0; b < 40; ++b)
        {
            if (row.gainGlidesWhileResting && b == 20)
                params.outputGain = 9.0f;
            for (int c = 0; c < row.channels; ++c)
                for (int k = 0; k < row.blockSize; ++k)
                    buffer.setSample (c, k, faint (rng));
            engine.process (buffer, params, 0.0f);
            ASSERT_TRUE (engine.isResting());
            float peak = 0.0f;
            for (int c = 0; c < std::min (2, row.channels); ++c)
                for (int k = 0; k < row.blockSize; ++k)
                    peak = std::max (peak, std::abs (buffer.getSample (c, k)));
            ASSERT_GT (peak, 0.0f);
            const float reported = engine.lastOutputPeak();
            if (reported == std::numeric_limits<float>::infinity())
                continue;
            EXPECT_EQ (reported, peak) << "block " << b;
            ++checked;
        }
        // Steady ramps report their peak; a glide (10 ms) leaves only its few blocks unreported.
        EXPECT_GE (checked, row.gainGlidesWhileResting ? 25 : 40);
    }
}
