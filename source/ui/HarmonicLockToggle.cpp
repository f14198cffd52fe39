#include "ui/HarmonicLockToggle.h"

HarmonicLockToggle::HarmonicLockToggle()
{
    freeButton.setButtonText ("FREE");
    tunedButton.setButtonText ("TUNED");
    freeButton.setClickingTogglesState (false);
    tunedButton.setClickingTogglesState (false);
    addAndMakeVisible (freeButton);
    addAndMakeVisible (tunedButton);

    freeButton.onClick = [this] { choose (false); };
    tunedButton.onClick = [this] { choose (true); };

    freeButton.setToggleState (true, juce::dontSendNotification);
    tunedButton.setToggleState (false, juce::dontSendNotification);
    repaint();
}

HarmonicLockToggle::~HarmonicLockToggle() { attachment.reset(); }

void HarmonicLockToggle::attachToParameter (juce::AudioProcessorValueTreeState& tree, const char* parameterID)
{
    parameter = tree.getParameter (parameterID);
    if (parameter == nullptr)
        return;

    attachment = std::make_unique<juce::ParameterAttachment> (
        *parameter,
        [this] (float value)
        {
            locked = value >= 0.5f;
            juce::MessageManager::callAsync (
                [safeThis = juce::Component::SafePointer<HarmonicLockToggle> (this)]
                {
                    if (safeThis != nullptr)
                        safeThis->showLockState();
                });
        },
        nullptr);

    locked = parameter->getValue() >= 0.5f;
    showLockState();
}

void HarmonicLockToggle::choose (bool shouldLock)
{
    if (attachment == nullptr || parameter == nullptr)
        return; // without a parameter the toggle stays on FREE

    locked = shouldLock;

    // Written directly rather than through the attachment, which drops a write of the value the
    // parameter already has: a click on the lit button must still reach the host.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (shouldLock ? 1.0f : 0.0f);
    parameter->endChangeGesture();

    freeButton.setToggleState (!shouldLock, juce::dontSendNotification);
    tunedButton.setToggleState (shouldLock, juce::dontSendNotification);
    repaint();
}

void HarmonicLockToggle::showLockState()
{
    freeButton.setToggleState (!locked, juce::dontSendNotification);
    tunedButton.setToggleState (locked, juce::dontSendNotification);
    repaint();
}

void HarmonicLockToggle::resized()
{
    const int half = getWidth() / 2;
    freeButton.setBounds (0, 0, half, getHeight());
    tunedButton.setBounds (half, 0, getWidth() - half, getHeight());
}
