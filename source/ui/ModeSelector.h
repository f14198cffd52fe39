#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

// Four radio-style buttons for the analysis mode. A click writes the mode as one complete host
// gesture; host changes light the matching button. Message thread only.
class ModeSelector : public juce::Component, public juce::Button::Listener
{
public:
    ModeSelector();
    ~ModeSelector() override;

    void attachToParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID);

    void buttonClicked (juce::Button* clicked) override;
    void resized() override;

    juce::TextButton& getButton (int index) { return buttons[(size_t) index]; }

private:
    void lightButton (int index);

    std::array<juce::TextButton, 4> buttons;
    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeSelector)
};
