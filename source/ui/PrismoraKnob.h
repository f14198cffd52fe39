#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A rotary knob with its caption underneath. The editor binds it to a parameter through the
// attachment, which also sets the range, the double-click default and the value's text. While the
// pointer is over the knob or the knob is dragged, the caption strip shows the value; a click on
// that text, or a Ctrl-click on the knob, opens it for typing. Message thread only.
class PrismoraKnob : public juce::Component, private juce::Label::Listener
{
public:
    PrismoraKnob();
    ~PrismoraKnob() override;

    void resized() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // The caption shown while the value is not.
    void setCaption (const juce::String&);
    // The tooltip of the knob and its caption strip.
    void setTooltip (const juce::String&);

    // While not empty the knob is disabled and its caption strip shows this text alone: the value
    // comes from elsewhere (a synced pre-delay shows its note). Empty gives the knob back.
    void setStandIn (const juce::String&);
    const juce::String& getStandIn() const noexcept { return standIn; }

    bool isShowingValue() const noexcept { return hovered || dragging; }
    // The slider's value as its text function reads it ("2.50 s" once bound).
    juce::String getValueText();
    // Opens the caption strip for typing a value; Return or leaving it applies the text, Escape
    // does not. Text that is not a value leaves the knob as it was.
    void showValueEditor();

    juce::Slider slider;
    juce::Label label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

private:
    void labelTextChanged (juce::Label*) override;
    void editorHidden (juce::Label*, juce::TextEditor&) override;
    void updateLabel();
    void applyTypedText (const juce::String&);

    juce::String caption;
    juce::String standIn;
    juce::String textBeforeTyping;
    bool hovered = false;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrismoraKnob)
};
