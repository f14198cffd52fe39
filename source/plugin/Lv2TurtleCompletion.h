#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// What JUCE 7.0.5's description of the LV2 plug-in leaves out of each parameter: the symbol hosts
// name controls by (without one they derive "prismora_decayTime" from the URI) and the unit, taken
// from the parameter's label. Written when the build generates the description (the LV2 entry
// point's turtle step), so a new parameter gets both without a list of its own anywhere.
class Lv2TurtleCompletion
{
public:
    Lv2TurtleCompletion() = delete;

    // The LV2 unit (as "units:NAME") for a parameter label, or an empty string for a label that
    // has none (a choice, a switch) or that LV2 does not name.
    static juce::String unitForLabel (const juce::String& label);

    // The description with a symbol and, where the label names one, a unit added to every
    // parameter of the list that it declares as "plug:ID" / "a lv2:Parameter". A parameter that
    // already has a symbol is left as it is, so completing twice changes nothing.
    static juce::String addSymbolsAndUnits (const juce::String& dspTurtle,
                                            const juce::Array<juce::AudioProcessorParameter*>& parameters);
};
