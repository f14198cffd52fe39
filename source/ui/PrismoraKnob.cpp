#include "ui/PrismoraKnob.h"

#include "ui/PrismoraLookAndFeel.h"

PrismoraKnob::PrismoraKnob()
{
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    addAndMakeVisible (slider);

    label.setFont (PrismoraLookAndFeel::makeFont (10.0f));
    label.setJustificationType (juce::Justification::centredTop);
    label.setColour (juce::Label::textColourId, juce::Colour (PrismoraLookAndFeel::kSecondaryText));
    label.setMinimumHorizontalScale (0.65f);
    addAndMakeVisible (label);
}

PrismoraKnob::~PrismoraKnob()
{
    // The attachment listens to the slider, so it goes first.
    attachment.reset();
}

void PrismoraKnob::resized()
{
    auto bounds = getLocalBounds();
    label.setBounds (bounds.removeFromBottom (juce::jmin (18, bounds.getHeight())));
    slider.setBounds (bounds.getX() + 1, bounds.getY() + 1, juce::jmax (bounds.getWidth() - 2, 0),
                      juce::jmax (bounds.getHeight() - 2, 0));
}
