#include "ui/ModeSelector.h"

#include <cmath>

ModeSelector::ModeSelector()
{
    const char* texts[] = { "CHROMA", "STRUCT", "SPEC", "TEX" };
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        auto& button = buttons[i];
        button.setButtonText (texts[i]);
        button.setToggleable (true);
        button.setClickingTogglesState (false);
        button.addListener (this);
        addAndMakeVisible (button);
    }
    buttons[0].setToggleState (true, juce::dontSendNotification);
}

ModeSelector::~ModeSelector()
{
    // No parameter callback may reach the buttons once they start to go.
    attachment.reset();
    for (auto& button : buttons)
        button.removeListener (this);
}

void ModeSelector::lightButton (int index)
{
    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i].setToggleState ((int) i == index, juce::dontSendNotification);
}

void ModeSelector::attachToParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID)
{
    parameter = tree.getParameter (parameterID);
    if (parameter == nullptr)
        return; // unbound: the buttons still switch among themselves

    attachment = std::make_unique<juce::ParameterAttachment> (
        *parameter, [this] (float value) { lightButton ((int) std::lround (value)); }, nullptr);

    lightButton ((int) std::lround (parameter->convertFrom0to1 (parameter->getValue())));
}

void ModeSelector::buttonClicked (juce::Button* clicked)
{
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        const bool isClicked = &buttons[i] == clicked;
        buttons[i].setToggleState (isClicked, juce::dontSendNotification);

        if (isClicked && parameter != nullptr)
        {
            // Written directly rather than through the attachment, which drops a write of the value
            // the parameter already has: a click on the lit button must still reach the host.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) i));
            parameter->endChangeGesture();
        }
    }
}

void ModeSelector::resized()
{
    const int slot = getWidth() / 4;
    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i].setBounds ((int) i * slot + 2, 1, juce::jmax (slot - 4, 0), juce::jmax (getHeight() - 2, 0));
}
