#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's dark, teal-accented drawing. Installed once on the editor, so every child draws
// through it. Message thread only.
class PrismoraLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The palette shared by every editor component.
    static constexpr juce::uint32 kBackground = 0xff1a1a1a;
    static constexpr juce::uint32 kPanel = 0xff2d2d2d;
    static constexpr juce::uint32 kPressed = 0xff3c3c3c;
    static constexpr juce::uint32 kRule = 0xff3a3a3a;
    static constexpr juce::uint32 kDimText = 0xff4a4a4a;
    static constexpr juce::uint32 kSecondaryText = 0xff7a7a7a;
    static constexpr juce::uint32 kAccent = 0xff7fb5b5;
    static constexpr juce::uint32 kAccentFaint = 0x337fb5b5;
    static constexpr juce::uint32 kPrimaryText = 0xffd5d5d5;

    PrismoraLookAndFeel();

    // The one place that builds fonts, so a move to the newer font options touches only this.
    static juce::Font makeFont (float height, bool bold = false);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    // A selector's text in the buttons' size, centred left of its drop-down arrow.
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    // Where a selector of this size draws its drop-down arrow: a square at its right end, at most 16
    // pixels a side.
    static juce::Rectangle<int> comboBoxArrowZone (int width, int height);
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE (PrismoraLookAndFeel)
};
