/*
 * Checks the two-button toggle against a real processor and its parameter tree: what the buttons
 * show, what the host sees, and what happens without a parameter or when a toggle dies early. A
 * host change reaches isLocked() at once but the buttons only when the message loop turns, so the
 * tests of such changes pump that loop before they look again. The fixture owns processor and
 * toggle; a test that needs a binding attaches the toggle itself.
 */
#include "ui/HarmonicLockToggle.h"
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/GestureRecorder.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
class HarmonicLockToggleTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        processor = std::make_unique<PrismoraProcessor>();
        parameter = processor->getValueTreeState().getParameter ("shimmerHarmonicLock");
        toggle = std::make_unique<HarmonicLockToggle>();
        toggle->setSize (80, 18);
    }

    void TearDown() override
    {
        // The toggle may still be attached to a parameter that the processor owns, so it has to go
        // first.
        toggle.reset();
        processor.reset();
        UiTest::TearDown();
    }

    // Reads both buttons, so that two lit or none gives a text that matches neither expected name.
    juce::String shown() const
    {
        const bool free = toggle->freeButton.getToggleState();
        const bool tuned = toggle->tunedButton.getToggleState();
        return free == tuned ? "both or neither" : (tuned ? "TUNED" : "FREE");
    }

    void click (juce::TextButton& button)
    {
        // triggerClick() only posts the click, so the button has not reacted until the message
        // loop runs.
        button.triggerClick();
        MessagePump::runFor (30);
    }

    std::unique_ptr<PrismoraProcessor> processor;
    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<HarmonicLockToggle> toggle;
};
} // namespace

TEST_F (HarmonicLockToggleTest, StartsFreeAndSplitsItsWidth)
{
    EXPECT_EQ (shown(), "FREE");
    toggle->resized();
    EXPECT_EQ (toggle->freeButton.getBounds(), juce::Rectangle<int> (0, 0, 40, 18));
    EXPECT_EQ (toggle->tunedButton.getBounds(), juce::Rectangle<int> (40, 0, 40, 18));
}

TEST_F (HarmonicLockToggleTest, HostChangesShowOneMessageLaterWithTheMidpointLocked)
{
    toggle->attachToParameter (processor->getValueTreeState(), "shimmerHarmonicLock");

    struct Case
    {
        float normalised;
        const char* expected;
    };
    // 0.5 must lock and 0.49 must not, which pins the threshold. The order flips the state at each
    // step, so the comparison with before can tell a delayed update from an immediate one.
    for (const auto& c :
         { Case { 0.5f, "TUNED" }, Case { 0.49f, "FREE" }, Case { 1.0f, "TUNED" }, Case { 0.0f, "FREE" } })
    {
        SCOPED_TRACE (c.normalised);
        const auto before = shown();
        parameter->setValueNotifyingHost (c.normalised);
        EXPECT_EQ (toggle->isLocked(), juce::String (c.expected) == "TUNED");
        EXPECT_EQ (shown(), before); // the buttons follow on the next turn of the loop
        MessagePump::runFor (20);
        EXPECT_EQ (shown(), c.expected);
    }
}

TEST_F (HarmonicLockToggleTest, AttachingShowsTheCurrentState)
{
    parameter->setValueNotifyingHost (1.0f);
    toggle->attachToParameter (processor->getValueTreeState(), "shimmerHarmonicLock");
    EXPECT_EQ (shown(), "TUNED");
    EXPECT_TRUE (toggle->isLocked());
}

TEST_F (HarmonicLockToggleTest, EveryClickIsOneCompleteGestureEvenOnTheLitButton)
{
    toggle->attachToParameter (processor->getValueTreeState(), "shimmerHarmonicLock");
    {
        // Each recorder lives for one click, so its events hold that gesture alone. FREE is
        // already lit here, yet the click must still write 0.
        GestureRecorder host (*processor, parameter->getParameterIndex());
        click (toggle->freeButton);
        EXPECT_TRUE (host.isOneCompleteWriteOf (0.0f)) << host.events.size();
        EXPECT_EQ (shown(), "FREE");
    }
    {
        GestureRecorder host (*processor, parameter->getParameterIndex());
        click (toggle->tunedButton);
        EXPECT_TRUE (host.isOneCompleteWriteOf (1.0f)) << host.events.size();
        EXPECT_EQ (shown(), "TUNED");
        EXPECT_GE (processor->getValueTreeState().getRawParameterValue ("shimmerHarmonicLock")->load(), 0.5f);
    }
}

TEST_F (HarmonicLockToggleTest, WithoutParameterClicksAreIgnored)
{
    toggle->attachToParameter (processor->getValueTreeState(), "noSuchParameter");
    GestureRecorder host (*processor, parameter->getParameterIndex());
    click (toggle->tunedButton);
    EXPECT_EQ (shown(), "FREE");
    EXPECT_TRUE (host.events.empty());
}

TEST_F (HarmonicLockToggleTest, UpdatePostedForADestroyedToggleIsDropped)
{
    toggle->attachToParameter (processor->getValueTreeState(), "shimmerHarmonicLock");
    HarmonicLockToggle survivor;
    survivor.attachToParameter (processor->getValueTreeState(), "shimmerHarmonicLock");

    parameter->setValueNotifyingHost (1.0f); // each toggle posts its button update
    // The loop has not run since the change, so the update is still queued when its toggle dies.
    // The survivor shows that updates were delivered at all.
    toggle.reset();                          // (the sanitizer build catches a touch of the dead one)
    MessagePump::runFor (30);

    EXPECT_TRUE (survivor.tunedButton.getToggleState());
    EXPECT_FALSE (survivor.freeButton.getToggleState());
}
