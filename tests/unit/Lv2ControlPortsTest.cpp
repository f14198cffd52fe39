#include "plugin/Lv2ControlPorts.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace
{
// Two parameters on ports 7 and 8, connected to two of the host's values: side by side (which the
// ports read in one pass) or apart.
struct Lv2ControlPortsTest : ::testing::TestWithParam<bool>
{
    Lv2ControlPortsTest()
    {
        ports.attach ({ &gain, &mode }, 7);
        EXPECT_TRUE (ports.connect (7, &hostGain));
        EXPECT_TRUE (ports.connect (8, &hostMode));
    }

    float plainGain() const { return gain.get(); }

    juce::AudioParameterFloat gain { { "gain", 0 }, "Gain", { -24.0f, 12.0f }, 0.0f };
    juce::AudioParameterChoice mode { { "mode", 0 }, "Mode", { "A", "B", "C", "D" }, 0 };
    Lv2ControlPorts ports;
    std::array<float, 3> host {};
    float& hostGain = host[0];
    float& hostMode = host[GetParam() ? 1 : 2];
};
} // namespace

TEST_P (Lv2ControlPortsTest, TakesOnlyItsOwnPortsAndNothingFromThoseLeftUnconnected)
{
    for (const uint32_t other : { 0u, 6u, 9u, 100u })
        EXPECT_FALSE (ports.connect (other, &hostGain)) << other;
    EXPECT_EQ (ports.portCount(), 2);

    ports.connect (7, nullptr);
    hostMode = 2.0f;
    ports.applyChangedValues();
    EXPECT_FLOAT_EQ (plainGain(), 0.0f);
    EXPECT_EQ (mode.getIndex(), 2);
}

TEST_P (Lv2ControlPortsTest, AppliesAValueOnlyWhenTheHostChangesIt)
{
    // The defaults the host starts with are no change.
    gain.setValueNotifyingHost (gain.convertTo0to1 (-6.0f));
    ports.applyChangedValues();
    EXPECT_FLOAT_EQ (plainGain(), -6.0f);

    hostGain = 3.0f;
    ports.applyChangedValues();
    EXPECT_NEAR (plainGain(), 3.0f, 1.0e-5f);

    // Something else moves the parameter; the host goes on writing 3.
    gain.setValueNotifyingHost (gain.convertTo0to1 (-12.0f));
    ports.applyChangedValues();
    ports.applyChangedValues();
    EXPECT_NEAR (plainGain(), -12.0f, 1.0e-5f);

    // Out of range is the nearest end; no number is nothing.
    hostGain = 40.0f;
    ports.applyChangedValues();
    EXPECT_NEAR (plainGain(), 12.0f, 1.0e-5f);
    for (const float none : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        gain.setValueNotifyingHost (gain.convertTo0to1 (1.0f));
        hostGain = none;
        ports.applyChangedValues();
        EXPECT_NEAR (plainGain(), 1.0f, 1.0e-5f);
    }
    // Back from no number to the value before it is no change either.
    hostGain = 40.0f;
    ports.applyChangedValues();
    EXPECT_NEAR (plainGain(), 1.0f, 1.0e-5f);
}

TEST_P (Lv2ControlPortsTest, AfterARestoreOnlyThePortsOfParametersTheStateLeftApply)
{
    hostGain = 6.0f;
    ports.applyChangedValues();

    // The host moves the mode just before the restore; the state sets the gain only (as a program
    // keeps some parameters).
    hostMode = 2.0f;
    ports.prepareForRestore();
    EXPECT_EQ (mode.getIndex(), 2);
    gain.setValueNotifyingHost (gain.convertTo0to1 (-3.0f));
    ports.restored();

    // The host writes the state's stale port values, and copies a control moved meanwhile to its port.
    hostGain = -20.0f;
    hostMode = 3.0f;
    ports.applyChangedValues();
    EXPECT_NEAR (plainGain(), -3.0f, 1.0e-5f);
    EXPECT_EQ (mode.getIndex(), 3);

    // From then on every change applies again.
    ports.applyChangedValues();
    EXPECT_NEAR (plainGain(), -3.0f, 1.0e-5f);
    hostGain = 1.0f;
    ports.applyChangedValues();
    EXPECT_NEAR (plainGain(), 1.0f, 1.0e-5f);
}

TEST_P (Lv2ControlPortsTest, AStateRestoredBeforeTheFirstBlockIsARestoreLikeAnyOther)
{
    // A host that makes the instance anew from a state, then sets a value, then runs.
    ports.prepareForRestore();
    gain.setValueNotifyingHost (gain.convertTo0to1 (-3.0f));
    ports.restored();
    hostGain = -20.0f;
    hostMode = 3.0f;
    ports.applyChangedValues();
    EXPECT_NEAR (plainGain(), -3.0f, 1.0e-5f);
    EXPECT_EQ (mode.getIndex(), 3);
}

INSTANTIATE_TEST_SUITE_P (HostValues, Lv2ControlPortsTest, ::testing::Values (true, false),
                          [] (const ::testing::TestParamInfo<bool>& test)
                          { return test.param ? "SideBySide" : "Apart"; });
