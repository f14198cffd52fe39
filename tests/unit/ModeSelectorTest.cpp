/*
 * Runs the mode selector against a real processor and checks both directions of its binding: a
 * parameter change lights a button without being written back, and a click writes the parameter as
 * one complete gesture. The fixture builds a new processor and selector for each test, and a test
 * that needs the two bound attaches them itself. What the host sees comes from a recorder created
 * after the setup steps, so earlier changes are not counted.
 */
#include "ui/ModeSelector.h"
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/GestureRecorder.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
class ModeSelectorTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        processor = std::make_unique<PrismoraProcessor>();
        // Owned by the processor's value tree state, so the pointer is good only until TearDown
        // resets the processor.
        parameter = processor->getValueTreeState().getParameter ("analysisMode");
        selector = std::make_unique<ModeSelector>();
        selector->setSize (296, 28);
    }

    void TearDown() override
    {
        // The selector goes first because it may still be attached to the processor's parameter
        // state.
        selector.reset();
        processor.reset();
        UiTest::TearDown();
    }

    // Joining the names lets one comparison check exclusivity too: no lit button gives an empty
    // string, two give both names with a comma.
    juce::String litButtons()
    {
        juce::StringArray lit;
        for (int i = 0; i < 4; ++i)
            if (selector->getButton (i).getToggleState())
                lit.add (selector->getButton (i).getButtonText());
        return lit.joinIntoString (",");
    }

    // A click as the user makes it: the button posts the click to the message loop.
    void click (int index)
    {
        bool clicked = false;
        selector->getButton (index).onClick = [&] { clicked = true; };
        selector->getButton (index).triggerClick();
        ASSERT_TRUE (MessagePump::runUntil ([&] { return clicked; }, 2000));
        // The callback holds a reference to the local flag, so it is dropped before the flag goes
        // out of scope.
        selector->getButton (index).onClick = nullptr;
    }

    // Maps a mode index from 0 to 3 onto the host's 0 to 1: mode 1 becomes 1/3, mode 2 becomes
    // 2/3.
    float normalisedMode (int mode) const { return parameter->convertTo0to1 ((float) mode); }

    std::unique_ptr<PrismoraProcessor> processor;
    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<ModeSelector> selector;
};
} // namespace

TEST_F (ModeSelectorTest, StartsOnChromaAndLaysOutFourEqualButtons)
{
    EXPECT_EQ (litButtons(), "CHROMA");
    selector->resized();
    // The width of 296 gives four cells of 74, each inset by 2 at the sides and 1 above and below:
    // the third button starts at 2 * 74 + 2 = 150.
    const int expectedX[] = { 2, 76, 150, 224 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (selector->getButton (i).getBounds(), juce::Rectangle<int> (expectedX[i], 1, 70, 26)) << i;
}

TEST_F (ModeSelectorTest, AttachingShowsTheCurrentMode)
{
    parameter->setValueNotifyingHost (normalisedMode (3));
    selector->attachToParameter (processor->getValueTreeState(), "analysisMode");
    EXPECT_EQ (litButtons(), "TEX");
}

TEST_F (ModeSelectorTest, HostAutomationLightsTheModeWithoutWritingBack)
{
    selector->attachToParameter (processor->getValueTreeState(), "analysisMode");
    GestureRecorder host (*processor, parameter->getParameterIndex());

    // As a host wrapper delivers automation: set the value, then tell the listeners.
    parameter->setValue (normalisedMode (2));
    parameter->sendValueChangedMessageToListeners (normalisedMode (2));
    EXPECT_EQ (litButtons(), "SPEC");

    // The selector's reaction is not a write: the only change is the host's own, and no gesture.
    ASSERT_EQ (host.events.size(), 1u);
    EXPECT_EQ (host.events[0].kind, GestureRecorder::Event::change);
    EXPECT_FLOAT_EQ (parameter->getValue(), normalisedMode (2));

    // Automation from the audio thread arrives through the message loop.
    std::thread audio ([&] { parameter->setValueNotifyingHost (normalisedMode (1)); });
    // After the join the value is already set, so the wait below covers only the display catching
    // up.
    audio.join();
    EXPECT_TRUE (MessagePump::runUntil ([&] { return litButtons() == "STRUCT"; }, 2000)) << litButtons();
    EXPECT_EQ (host.count (GestureRecorder::Event::begin), 0);
}

TEST_F (ModeSelectorTest, EveryClickIsOneCompleteGestureEvenOnTheLitButton)
{
    selector->attachToParameter (processor->getValueTreeState(), "analysisMode");
    parameter->setValueNotifyingHost (normalisedMode (3));
    ASSERT_EQ (litButtons(), "TEX");

    {
        GestureRecorder host (*processor, parameter->getParameterIndex());
        click (3);
        EXPECT_TRUE (host.isOneCompleteWriteOf (normalisedMode (3))) << host.events.size();
        EXPECT_EQ (litButtons(), "TEX");
    }
    {
        // A fresh recorder, so the first click's events do not count towards this one.
        GestureRecorder host (*processor, parameter->getParameterIndex());
        click (1);
        EXPECT_TRUE (host.isOneCompleteWriteOf (normalisedMode (1))) << host.events.size();
        EXPECT_EQ (litButtons(), "STRUCT");
        // The raw value is the plain mode index, not the normalised 1/3.
        EXPECT_FLOAT_EQ (processor->getValueTreeState().getRawParameterValue ("analysisMode")->load(), 1.0f);
    }
}

TEST_F (ModeSelectorTest, UnboundSelectorSwitchesButWritesNothing)
{
    selector->attachToParameter (processor->getValueTreeState(), "noSuchParameter");
    GestureRecorder host (*processor, parameter->getParameterIndex());
    click (2);
    EXPECT_EQ (litButtons(), "SPEC");
    EXPECT_TRUE (host.events.empty());
    EXPECT_FLOAT_EQ (parameter->getValue(), 0.0f);
}
