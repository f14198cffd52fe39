#include "support/SilenceRender.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Resting through silence, on renders of tens of seconds: once the input is silent and the tail has
// died away the engine stops running its stages. Its output may differ from an engine that ran on
// only far below hearing (-120 dBFS), the next sound must not be lost, and where the tail had
// reached exact zeros the next sound must come out bit for bit the same.
namespace
{
using silence::Case;
using silence::withSettings;

void automateGainAndWidth (BlockParameters& p)
{
    p.outputGain = 6.0f;
    p.stereoWidth = 30.0f;
}

// The wet cuts and the ducking, whose glides and envelope must move on through a rest: the cuts on
// from the start, then moved; the ducking with a long release, still recovering from the first sound
// when the engine comes to rest. The early path with no pre-delay is heard from the second sound's
// first sample, so that any state the rest left behind shows in its onset.
BlockParameters withTone (float lowCut, float highCut, float duckAmount, float duckReleaseMs)
{
    BlockParameters p;
    p.preDelay = 0.0f;
    p.lowCut = lowCut;
    p.highCut = highCut;
    p.duckAmount = duckAmount;
    p.duckRelease = duckReleaseMs;
    return p;
}
void moveCuts (BlockParameters& p)
{
    p.lowCut = 400.0f;
    p.highCut = 3000.0f;
}
void moveCutsAndRelease (BlockParameters& p)
{
    moveCuts (p);
    p.duckRelease = 4000.0f;
}

class SilenceShortcut : public ::testing::TestWithParam<Case>
{
};

// Cases where the engine that runs on has reached exact zeros well before the second sound.
class SilenceShortcutAfterExactZeros : public ::testing::TestWithParam<Case>
{
};

const auto caseName = [] (const ::testing::TestParamInfo<Case>& row) { return std::string (row.param.name); };
} // namespace

namespace silence
{
void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }
} // namespace silence

TEST_P (SilenceShortcut, RestsAndChangesTheOutputOnlyFarBelowHearing)
{
    const Case& c = GetParam();
    const auto on = silence::render (c, true);
    const auto off = silence::render (c, false);

    // It really rested, before the knobs moved and still at the second sound; the reference never.
    EXPECT_GT (on.restingBlocksAtChange, 0);
    EXPECT_GT (on.restingBlocksAtOnset, on.restingBlocksAtChange);
    EXPECT_TRUE (on.restingAtOnset);
    EXPECT_EQ (off.restingBlocksAtOnset, 0);

    // The second sound is heard (nothing lost), and the two engines agree to within -120 dBFS.
    const auto onset = (size_t) on.onsetSample;
    ASSERT_GT (silence::peakOf (on.left, onset, onset + 4800), 0.01f);
    EXPECT_LT (silence::largestDifference (on.left, off.left), 1.0e-6);
    EXPECT_LT (silence::largestDifference (on.right, off.right), 1.0e-6);
}

TEST_P (SilenceShortcutAfterExactZeros, OnsetIsBitIdentical)
{
    const Case& c = GetParam();
    const auto on = silence::render (c, true);
    const auto off = silence::render (c, false);
    const auto onset = (size_t) on.onsetSample;

    // Precondition: the engine that ran on had gone exactly silent well before the second sound.
    ASSERT_EQ (silence::peakOf (off.left, onset - 48000, onset), 0.0f);
    ASSERT_EQ (silence::peakOf (off.right, onset - 48000, onset), 0.0f);
    ASSERT_TRUE (on.restingAtOnset);

    // Up to where the second sound's own tail has died and the engine rests again: during a rest the
    // two differ below -120 dBFS, as the other test shows.
    const auto end = (size_t) on.restsAgainAt;
    ASSERT_GT (end, onset + 24000);
    size_t firstDifference = end;
    for (size_t i = onset; i < end && firstDifference == end; ++i)
        if (on.left[i] != off.left[i] || on.right[i] != off.right[i])
            firstDifference = i;
    EXPECT_EQ (firstDifference, end) << "first difference at sample " << firstDifference
                                     << ", the second sound starts at " << onset;
}

INSTANTIATE_TEST_SUITE_P (
    AfterAnImpulse, SilenceShortcut,
    ::testing::Values (
        Case { "defaults", BlockParameters {}, false, 12.0, 0.0f, 512, nullptr },
        Case { "defaults_knobs_moved_while_resting", BlockParameters {}, false, 14.0, 0.0f, 512, silence::automate },
        Case { "short_decay_odd_blocks", withSettings (0.3f, 0.0f, 100.0f), false, 8.0, 0.0f, 100, silence::automate },
        Case { "long_decay", withSettings (20.0f, 0.0f, 100.0f), false, 100.0, 0.0f, 512, nullptr },
        Case { "shimmer_on", withSettings (2.5f, 100.0f, 100.0f), false, 25.0, 0.0f, 512, nullptr },
        Case { "early_reflections", withSettings (1.0f, 0.0f, 100.0f), true, 8.0, 0.0f, 256, silence::automate },
        Case { "early_small_blocks", withSettings (0.3f, 0.0f, 60.0f), true, 8.0, 0.0f, 32, nullptr },
        Case { "input_below_rest_level", BlockParameters {}, false, 12.0, 1.0e-9f, 512, nullptr },
        Case { "ducking_long_release", withTone (20.0f, 20000.0f, 30.0f, 10000.0f), true, 12.0, 0.0f, 512, nullptr },
        Case { "cuts_moved_while_resting", withTone (100.0f, 12000.0f, 0.0f, 300.0f), true, 12.0, 0.0f, 512, moveCuts },
        Case { "cuts_switched_on_while_resting", withTone (20.0f, 20000.0f, 0.0f, 300.0f), true, 12.0, 0.0f, 512,
               moveCuts },
        Case { "cuts_and_ducking_odd_blocks", withTone (100.0f, 12000.0f, 24.0f, 10000.0f), true, 12.0, 1.0e-9f, 100,
               moveCutsAndRelease }),
    caseName);

INSTANTIATE_TEST_SUITE_P (
    AfterAnImpulse, SilenceShortcutAfterExactZeros,
    ::testing::Values (Case { "defaults_long_silence", BlockParameters {}, false, 40.0, 0.0f, 512, nullptr },
                       Case { "cuts_and_ducking_long_silence", withTone (100.0f, 12000.0f, 24.0f, 300.0f), false, 40.0,
                              0.0f, 512, moveCuts },
                       Case { "short_decay_odd_blocks", withSettings (0.3f, 0.0f, 100.0f), false, 8.0, 0.0f, 100,
                              silence::automate }),
    caseName);

// With the mix fully dry the output is the dry signal at the gain whatever the wet path holds, so
// resting must not change a single bit of it, even with faint input and the gain ramping.
TEST (SilenceShortcutDryPath, FullyDryOutputKeepsEveryBitWhileResting)
{
    const Case c { "dry", withSettings (2.5f, 0.0f, 0.0f), false, 12.0, 1.0e-9f, 512, automateGainAndWidth };
    const auto on = silence::render (c, true);
    const auto off = silence::render (c, false);
    ASSERT_TRUE (on.restingAtOnset);
    ASSERT_GT (on.restingBlocksAtChange, 0);
    ASSERT_GT (silence::peakOf (on.left, 48000, (size_t) on.onsetSample), 0.0f); // the faint input is heard
    EXPECT_TRUE (on.left == off.left);
    EXPECT_TRUE (on.right == off.right);
}
