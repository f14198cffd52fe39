/*
 * Checks how a knob swaps its caption for its value, and which tooltips the editor's controls
 * carry. The fixture builds a real processor and editor, and the tests hand made-up mouse events
 * straight to a knob or its slider, then read the label's text and the parameter's value. No
 * window is opened, so nothing here depends on a real pointer or on keyboard focus. The processor
 * must exist before the editor and outlive it.
 */
#include "ui/PrismoraKnob.h"
#include "plugin/PluginProcessor.h"
#include "support/UiTestSupport.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

#include <iterator>

namespace
{
// Knobs as the editor binds them, so that they carry their parameter's text and name.
class PrismoraKnobTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        processor = std::make_unique<PrismoraProcessor>();
        editor = std::make_unique<PrismoraEditor> (*processor);
        // With the timer stopped, no callback of the editor can change what a knob shows between
        // two steps of a test.
        editor->stopTimer();
    }

    void TearDown() override
    {
        // The editor refers to the processor, so it has to be destroyed first.
        editor.reset();
        processor.reset();
        UiTest::TearDown();
    }

    // An event as a mouse listener of the knob receives it from one of the knob's children.
    static juce::MouseEvent eventOn (juce::Component& component, juce::Point<float> position,
                                     juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1,
                                     bool dragged = false, juce::Point<float> downAt = {})
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        // The position is in the coordinates of the given component, which is both the event's
        // target and its origin. Only a drag uses downAt; otherwise the press counts as made at
        // the position itself.
        return juce::MouseEvent (source, position, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now,
                                 dragged ? downAt : position, now, clicks, dragged);
    }

    static juce::Point<float> centreOf (juce::Component& c) { return c.getLocalBounds().getCentre().toFloat(); }

    // Knob 0 is the one bound to decayTime. The tests below rely on that order, and the tooltip
    // test checks it.
    PrismoraKnob& decay() { return editor->getKnob (0); }
    juce::RangedAudioParameter& decayParameter() { return *processor->getValueTreeState().getParameter ("decayTime"); }
    // This is the value in seconds, whereas getValue on the parameter gives it normalised to 0..1.
    float decaySeconds() { return processor->getValueTreeState().getRawParameterValue ("decayTime")->load(); }

    std::unique_ptr<PrismoraProcessor> processor;
    std::unique_ptr<PrismoraEditor> editor;
};
} // namespace

TEST_F (PrismoraKnobTest, HoverShowsTheValueInPlaceOfTheCaption)
{
    auto& knob = decay();
    EXPECT_EQ (knob.label.getText(), "decay");

    // The event goes to the knob as listener, with the slider named as the component it happened
    // on.
    knob.mouseEnter (eventOn (knob.slider, centreOf (knob.slider)));
    EXPECT_EQ (knob.label.getText(), "2.50 s");

    // Across from the slider to the caption strip: still over the knob.
    knob.mouseExit (eventOn (knob.slider, { knob.slider.getWidth() / 2.0f, (float) knob.slider.getHeight() + 3.0f }));
    // The exit just before this lies 3 px below the slider's edge. The knob must go by that
    // position, not by the mere fact that the slider was left, or the value would vanish between
    // the two children.
    knob.mouseEnter (eventOn (knob.label, centreOf (knob.label)));
    EXPECT_EQ (knob.label.getText(), "2.50 s");

    // The host moves the value while the pointer rests on the knob.
    decayParameter().setValueNotifyingHost (decayParameter().convertTo0to1 (12.34f));
    // The text is read right after the change with the editor's timer stopped, so the label has to
    // follow within the notifying call itself.
    EXPECT_EQ (knob.label.getText(), "12.3 s");

    // At 40 px down in the caption's own coordinates the pointer has left the whole knob, so this
    // exit does bring the caption back.
    knob.mouseExit (eventOn (knob.label, { knob.label.getWidth() / 2.0f, 40.0f }));
    EXPECT_EQ (knob.label.getText(), "decay");
    EXPECT_FALSE (knob.isShowingValue());
}

TEST_F (PrismoraKnobTest, DraggingShowsTheValueAsItChanges)
{
    auto& knob = decay();
    auto& slider = knob.slider;
    const auto start = centreOf (slider);

    // Here the slider itself gets the events, so its own drag handling moves the parameter.
    slider.mouseDown (eventOn (slider, start));
    EXPECT_EQ (knob.label.getText(), "2.50 s");

    slider.mouseDrag (
        eventOn (slider, start.translated (0.0f, -60.0f), juce::ModifierKeys::leftButtonModifier, 1, true, start));
    EXPECT_GT (decaySeconds(), 2.6f);
    // The value reached after 60 px depends on how the slider maps distance, so the expected text
    // comes from the parameter and is not written out.
    EXPECT_EQ (knob.label.getText(), decayParameter().getText (decayParameter().getValue(), 0));

    // No enter event came before the drag, so once the button is released nothing keeps the value
    // on show.
    slider.mouseUp (eventOn (slider, start.translated (0.0f, -60.0f), {}, 1, true, start));
    EXPECT_EQ (knob.label.getText(), "decay");
}

TEST_F (PrismoraKnobTest, ClicksThatAreNotAskingToTypeOpenNothing)
{
    // Typing itself needs a window with keyboard focus: the window tests type into knobs.
    auto& knob = decay();
    const auto centre = centreOf (knob.slider);
    knob.mouseUp (eventOn (knob.slider, centre));
    EXPECT_FALSE (knob.label.isBeingEdited()) << "a plain click";
    knob.mouseUp (eventOn (knob.label, centreOf (knob.label)));
    EXPECT_FALSE (knob.label.isBeingEdited()) << "a click on the caption while the value does not show";
    knob.showValueEditor();
    EXPECT_FALSE (knob.label.isBeingEdited()) << "a knob that is not on screen";
}

TEST_F (PrismoraKnobTest, EveryKnobNamesItsParameterInATooltip)
{
    // Listed in the order of the knob indices, so a knob added in the middle needs its name at the
    // same place here.
    const char* names[] = { "Decay Time",     "Pre-Delay",     "Early Refl Mix", "Diffusion",   "Stereo Width",
                            "HF Damping",     "LF Damping",    "Wet/Dry",        "Output Gain", "Image Influence",
                            "Shimmer Amount", "Shimmer Pitch", "Shimmer Decay",  "Mod Depth",   "Mod Rate",
                            "Low Cut",        "High Cut",      "Ducking",        "Duck Release" };
    // This has to stop the test on a mismatch, because the loop would otherwise read past the end
    // of a table that is too short.
    ASSERT_EQ ((int) std::size (names), PrismoraEditor::kNumKnobs);
    for (int i = 0; i < PrismoraEditor::kNumKnobs; ++i)
    {
        EXPECT_EQ (editor->getKnob (i).slider.getTooltip(), names[i]);
        EXPECT_EQ (editor->getKnob (i).label.getTooltip(), names[i]);
    }

    EXPECT_EQ (editor->freezeButton.getTooltip(), "Freeze");
    EXPECT_EQ (editor->syncSelector.getTooltip(), "Pre-Delay Sync");

    // Tooltips show only where a tooltip window exists; it lives inside the editor.
    EXPECT_EQ (editor->tooltipWindow.getParentComponent(), editor.get());
}
