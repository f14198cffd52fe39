/*
 * Builds a popup menu from the processor's program list on each click and draws the small button
 * that opens it. The menu is shown asynchronously, so a choice comes back later through the chosen
 * item's callback, which sets the program on the processor. No preset state is kept here: the
 * menu, its tick and the tooltip read the processor afresh each time.
 */
#include "ui/PresetButton.h"

#include "ui/PrismoraLookAndFeel.h"

PresetButton::PresetButton (juce::AudioProcessor& processorToUse) : juce::Button ("Presets"), processor (processorToUse)
{
}

juce::PopupMenu PresetButton::createMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Presets");
    const int current = processor.getCurrentProgram();
    // Every item acts even when ticked: choosing the current program again undoes later edits.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        menu.addItem (processor.getProgramName (i), true, i == current,
                      [safeThis = juce::Component::SafePointer<PresetButton> (this), i]
                      {
                          // The button can be deleted while the menu is still open; the safe
                          // pointer is then null, and the processor must not be reached through
                          // it.
                          if (safeThis == nullptr)
                              return;
                          safeThis->processor.setCurrentProgram (i);
                      });
    return menu;
}

void PresetButton::clicked() { createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this)); }

void PresetButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    using Palette = PrismoraLookAndFeel;
    g.setColour (juce::Colour (isDown          ? Palette::kAccent
                               : isHighlighted ? Palette::kPrimaryText
                                               : Palette::kSecondaryText));
    // Three short rules, the usual sign for a menu.
    const auto area = getLocalBounds().toFloat().withSizeKeepingCentre (juce::jmin (10.0f, (float) getWidth()), 9.0f);
    for (int i = 0; i < 3; ++i)
        g.fillRect (area.getX(), area.getY() + (float) i * 4.0f, area.getWidth(), 1.5f);
}

juce::String PresetButton::getTooltip()
{
    return "Preset: " + processor.getProgramName (processor.getCurrentProgram());
}
