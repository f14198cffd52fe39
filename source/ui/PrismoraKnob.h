#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A rotary knob with its caption underneath. The editor binds it to a parameter through the
// attachment, which also sets the range and the double-click default. Message thread only.
class PrismoraKnob : public juce::Component
{
public:
    PrismoraKnob();
    ~PrismoraKnob() override;

    void resized() override;

    juce::Slider slider;
    juce::Label label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrismoraKnob)
};
