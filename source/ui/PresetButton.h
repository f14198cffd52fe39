#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The header's preset menu: a small button that opens the list of the processor's programs, the
// current one ticked; choosing one sets it (the Standalone has no host to browse programs with).
// Everything here runs on the message thread.
class PresetButton : public juce::Button
{
public:
    explicit PresetButton (juce::AudioProcessor& processorToUse);

    // The menu a click opens: one item per program, in the processor's order.
    juce::PopupMenu createMenu();

    void paintButton (juce::Graphics&, bool isHighlighted, bool isDown) override;
    using juce::Button::clicked;
    void clicked() override;

    // "Preset: " and the current program's name, read when the tooltip shows, so that it follows
    // a program the host chose or a session restored.
    juce::String getTooltip() override;

private:
    juce::AudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetButton)
};
