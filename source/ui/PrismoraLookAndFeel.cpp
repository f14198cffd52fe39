/*
 * Draws the editor's buttons, selectors, menu backgrounds, labels and rotary knobs in one flat
 * dark style. The constructor fills the colour table for drawing that looks colours up by id,
 * while most draw methods here take the palette constants directly, so a colour set on a single
 * button does not show. Labels are the exception and keep their own colours. Selectors draw their
 * arrow and place their text from the same arrow zone, which keeps the two apart.
 */
#include "ui/PrismoraLookAndFeel.h"

PrismoraLookAndFeel::PrismoraLookAndFeel()
{
    // These ids serve the inherited drawing, such as popup menu items and scroll bars, and the
    // label drawing below, which looks its colours up. A palette change has to reach both this
    // table and the methods that use the constants.
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (kBackground));
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (kAccent));
    setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (kRule));
    setColour (juce::Slider::thumbColourId, juce::Colour (kAccent));
    setColour (juce::Label::textColourId, juce::Colour (kSecondaryText));
    setColour (juce::TextButton::buttonColourId, juce::Colour (kBackground));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (kAccent));
    setColour (juce::TextButton::textColourOffId, juce::Colour (kSecondaryText));
    setColour (juce::TextButton::textColourOnId, juce::Colour (kAccent));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (kPanel));
    setColour (juce::ComboBox::textColourId, juce::Colour (kPrimaryText));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (kRule));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (kPanel));
    setColour (juce::PopupMenu::textColourId, juce::Colour (kPrimaryText));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (kAccentFaint));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (kAccent));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (kAccent));
}

juce::Font PrismoraLookAndFeel::makeFont (float height, bool bold)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

void PrismoraLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The look follows the toggle and mouse state only, never the colour the button asks for.
    const auto r = juce::Rectangle<float> (0.5f, 0.5f, (float) juce::jmax (button.getWidth() - 1, 0),
                                           (float) juce::jmax (button.getHeight() - 1, 0));
    const bool on = button.getToggleState();

    // The toggle state wins over the mouse: a lit button keeps its faint accent while hovered or
    // pressed. An idle one stays transparent, so its parent shows through.
    juce::Colour fill = juce::Colours::transparentBlack;
    if (on)
        fill = juce::Colour (kAccentFaint);
    else if (shouldDrawButtonAsDown)
        fill = juce::Colour (kPressed);
    else if (shouldDrawButtonAsHighlighted)
        fill = juce::Colour (kPanel);

    g.setColour (fill);
    g.fillRoundedRectangle (r, 3.0f);

    g.setColour (juce::Colour (on ? kAccent : kRule));
    // The rectangle is inset by half a pixel because the stroke is centred on its edge: for a
    // button 80 wide the edges lie at 0.5 and 79.5, and the one-pixel line fills whole pixels
    // without being clipped.
    g.drawRoundedRectangle (r, 3.0f, 1.0f);
}

void PrismoraLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Text is four pixels lower than the button and at most 12 high: a height of 30 gives 16 - 4 =
    // 12, a height of 14 gives 10, and 4 or less leaves nothing.
    const int fontHeight = juce::jmin (16, button.getHeight()) - 4;
    if (fontHeight <= 0)
        return; // a button this small has no room for text

    g.setFont (makeFont ((float) fontHeight));
    g.setColour (juce::Colour (button.getToggleState() ? kAccent : kSecondaryText));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1);
}

void PrismoraLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (kPanel));
    g.fillRect (0, 0, width, height);
    g.setColour (juce::Colour (kRule));
    g.drawRect (0, 0, width, height, 1);
}

juce::Rectangle<int> PrismoraLookAndFeel::comboBoxArrowZone (int width, int height)
{
    // The side is the height, capped at 16 and then at the width, so the zone never starts left of
    // the box. A box of 100 x 24 gets a zone 16 wide from x = 84; one of 10 x 24 gets all 10.
    // Negative sizes give an empty zone.
    const int side = juce::jlimit (0, juce::jmax (width, 0), juce::jmin (height, 16));
    return { width - side, 0, side, juce::jmax (height, 0) };
}

void PrismoraLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                        juce::ComboBox& box)
{
    // Drawn as an unlit toggle is, with a drop-down arrow at its right end.
    const auto r =
        juce::Rectangle<float> (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));
    // The pressed fill stays while the menu is open. Hovering counts the children too, since the
    // selector's text is a child label lying over the box.
    juce::Colour fill = juce::Colours::transparentBlack;
    if (isButtonDown || box.isPopupActive())
        fill = juce::Colour (kPressed);
    else if (box.isMouseOver (true))
        fill = juce::Colour (kPanel);
    g.setColour (fill);
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (juce::Colour (kRule));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);

    const auto zone = comboBoxArrowZone (width, height).toFloat();
    // Half the arrow's width is a quarter of the zone's: a zone 16 wide gives 4, so a triangle 8
    // wide, from 2.2 above the centre to 2.6 below it. An empty zone draws no arrow.
    const float half = zone.getWidth() * 0.25f;
    if (half <= 0.0f)
        return;
    const auto centre = zone.getCentre();
    juce::Path arrow;
    arrow.addTriangle (centre.x - half, centre.y - 0.55f * half, centre.x + half, centre.y - 0.55f * half, centre.x,
                       centre.y + 0.65f * half);
    g.setColour (juce::Colour (box.isEnabled() ? kSecondaryText : kDimText));
    g.fillPath (arrow);
}

juce::Font PrismoraLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The same size rule as for button text, but never below 1, because a font is needed here even
    // for a box with no room: a height of 3 would otherwise give -1.
    return makeFont ((float) juce::jmax (1, juce::jmin (16, box.getHeight()) - 4));
}

void PrismoraLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Clear of the arrow, centred in what is left.
    auto bounds = box.getLocalBounds();
    // The label ends where the arrow zone begins: a box of 100 x 24 leaves 84, less 2 at each
    // side, so 80 for the text.
    bounds.setRight (comboBoxArrowZone (box.getWidth(), box.getHeight()).getX());
    label.setBounds (bounds.reduced (2, 0));
    label.setFont (getComboBoxFont (box));
}

void PrismoraLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While editing, the label's text editor shows the text; drawing it here as well would put a
    // second copy beneath.
    if (label.isBeingEdited())
        return;

    // Only the height of the label's font is taken: every caption shares the context's typeface.
    const float fontHeight = label.getFont().getHeight();
    g.setFont (fontHeight);
    g.setColour (label.findColour (juce::Label::textColourId));

    const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    // Counts the whole lines that fit, but allows at least one: 20 pixels at a font height of 10
    // allow two lines, 14 allow one. The check on the height avoids a division by zero.
    const int maxLines = fontHeight > 0.0f ? juce::jmax (1, (int) ((float) textArea.getHeight() / fontHeight)) : 1;
    g.drawFittedText (label.getText(), textArea, label.getJustificationType(), maxLines,
                      label.getMinimumHorizontalScale());
}

void PrismoraLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                            juce::Slider& slider)
{
    // A disabled knob (its value set elsewhere) keeps its position but loses the accent.
    const auto accent = juce::Colour (slider.isEnabled() ? kAccent : kSecondaryText);
    const juce::Point<float> centre ((float) x + 0.5f * (float) width, (float) y + 0.5f * (float) height);
    // The 4 pixels keep the arc's stroke, which reaches 1 pixel beyond the radius, inside the
    // bounds. A 60 x 60 knob gets a radius of 26 and, below, a body of 22.
    const float radius = 0.5f * (float) juce::jmin (width, height) - 4.0f;
    const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (juce::Colour (kRule));
    g.strokePath (track, stroke);

    // Maps the proportion linearly onto the sweep. With the 1.25 pi to 2.75 pi that the knobs set,
    // 0.5 gives 2 pi, which points straight up.
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    juce::Path value;
    value.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, rotaryStartAngle, angle, true);
    g.setColour (accent);
    g.strokePath (value, stroke);

    const float body = juce::jmax (0.0f, radius - 4.0f);
    g.setColour (juce::Colour (kPanel));
    g.fillEllipse (centre.x - body, centre.y - body, 2.0f * body, 2.0f * body);

    // Angle 0 points up and grows clockwise.
    const juce::Point<float> direction (std::sin (angle), -std::cos (angle));
    g.setColour (accent);
    // The pointer runs from 20 to 90 per cent of the body's radius, so it touches neither the
    // centre nor the rim: for a body of 22, from 4.4 to 19.8.
    g.drawLine (juce::Line<float> (centre + direction * (0.2f * body), centre + direction * (0.9f * body)), 1.5f);
}
