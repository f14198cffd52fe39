#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

// What JUCE 7.0.5's description of the LV2 plug-in leaves out: each parameter's symbol (without one
// hosts derive "prismora_decayTime" from the URI) and unit, taken from the parameter's label; a
// control port for each parameter (Lv2ControlPorts); the port values of the factory presets.
// Written when the build generates the description (the LV2 entry point's turtle step), so a new
// parameter gets all of it without a list of its own anywhere.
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

    // True when the parameter's range maps its normalised position to the logarithm of its value
    // (equal travel for each octave), which hosts are told with pprop:logarithmic.
    static bool isLogarithmic (const juce::RangedAudioParameter& parameter);

    // The description with an input control port for every parameter of the list, numbered from
    // firstPort on and appended to the wrapper's port list, whose last index must be firstPort - 1;
    // the plug-in's patch:writable and patch:readable lists go (the ports are the controls now, a
    // host would show each one twice; the parameters stay described, and patch:Set still works).
    // Completing twice changes nothing. An empty string when the description is not laid out as the
    // wrapper writes it or its ports end elsewhere.
    static juce::String addControlPorts (const juce::String& dspTurtle,
                                         const juce::Array<juce::AudioProcessorParameter*>& parameters, int firstPort);

    // One port value of a preset: the port's symbol and its value in the parameter's own units.
    using PortValue = std::pair<juce::String, float>;

    // The manifest with the given port values added to the preset <presetUri>, so a host that
    // applies the preset sets its ports too. Unchanged if the manifest has no such preset or the
    // preset already has port values.
    static juce::String addPresetPortValues (const juce::String& manifestTurtle, const juce::String& presetUri,
                                             const std::vector<PortValue>& values);

    // A number for the description, with a point and six significant digits: values that went
    // through a parameter's normalised range come back a few last digits off (2.4999995 for 2.5).
    static juce::String number (float value);
};
