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

    // The attachment listens through Slider::Listener, so these callbacks are free for the display.
    slider.onDragStart = [this]
    {
        dragging = true;
        updateLabel();
    };
    slider.onDragEnd = [this]
    {
        dragging = false;
        updateLabel();
    };
    slider.onValueChange = [this] { updateLabel(); };

    label.addListener (this);

    // Enter, exit and clicks of the children reach the knob as well.
    slider.addMouseListener (this, false);
    label.addMouseListener (this, false);
}

PrismoraKnob::~PrismoraKnob()
{
    label.removeListener (this);
    slider.removeMouseListener (this);
    label.removeMouseListener (this);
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

void PrismoraKnob::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    updateLabel();
}

void PrismoraKnob::mouseExit (const juce::MouseEvent& e)
{
    // Moving between the slider and the caption leaves one child but not the knob.
    hovered = getLocalBounds().contains (e.getEventRelativeTo (this).getPosition());
    updateLabel();
}

void PrismoraKnob::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasDraggedSinceMouseDown() || e.mods.isPopupMenu() || e.getNumberOfClicks() > 1)
        return;

    const bool onValueText = e.eventComponent == &label && isShowingValue();
    const bool ctrlClickOnKnob = e.eventComponent == &slider && e.mods.isCtrlDown();
    if (onValueText || ctrlClickOnKnob)
        showValueEditor();
}

void PrismoraKnob::setCaption (const juce::String& newCaption)
{
    caption = newCaption;
    updateLabel();
}

void PrismoraKnob::setTooltip (const juce::String& tip)
{
    slider.setTooltip (tip);
    label.setTooltip (tip);
}

void PrismoraKnob::setStandIn (const juce::String& text)
{
    if (text == standIn)
        return;
    standIn = text;
    if (standIn.isNotEmpty() && label.isBeingEdited())
        label.hideEditor (true);
    setEnabled (standIn.isEmpty());
    updateLabel();
}

juce::String PrismoraKnob::getValueText() { return slider.getTextFromValue (slider.getValue()); }

void PrismoraKnob::showValueEditor()
{
    // The text box needs the keyboard, which only a knob on screen can have.
    if (label.isBeingEdited() || !isShowing())
        return;
    textBeforeTyping = getValueText();
    label.setText (textBeforeTyping, juce::dontSendNotification);
    label.showEditor();
}

void PrismoraKnob::updateLabel()
{
    // The text being typed is the user's until the editor closes.
    if (label.isBeingEdited())
        return;

    if (standIn.isNotEmpty())
    {
        label.setText (standIn, juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, juce::Colour (PrismoraLookAndFeel::kSecondaryText));
        return;
    }

    const bool showValue = isShowingValue();
    label.setText (showValue ? getValueText() : caption, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, juce::Colour (showValue ? PrismoraLookAndFeel::kPrimaryText
                                                                        : PrismoraLookAndFeel::kSecondaryText));
}

void PrismoraKnob::labelTextChanged (juce::Label*)
{
    // The label takes the typed text as its own once the editor closes; the strip goes back to the
    // caption or the (new) value.
    updateLabel();
}

void PrismoraKnob::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    // Escape puts the text back as it was shown, and then nothing is applied.
    const auto typed = editor.getText();
    if (typed != textBeforeTyping)
        applyTypedText (typed);
    updateLabel();
}

void PrismoraKnob::applyTypedText (const juce::String& text)
{
    // Unbound, the slider reads the number itself; bound, the parameter's reader keeps the value
    // when the text is not one.
    const double value = slider.getValueFromText (text);
    if (value == slider.getValue())
        return;

    // One gesture, as a drag would be, so that a host records the typed value.
    const juce::Slider::ScopedDragNotification gesture (slider);
    slider.setValue (value, juce::sendNotificationSync);
}
