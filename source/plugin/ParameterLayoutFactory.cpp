/*
 * Builds the parameter list from which the processor's value tree state is constructed. Each
 * continuous parameter comes out of makeFloat with its range and two text functions that go
 * through ParameterValueText, so what a host shows and what a user types follow the same unit
 * rules. Choices and the switch are built directly. createLayout collects them all in one vector,
 * whose order becomes the host's order, and then hands their ownership to the returned layout.
 */
#include "plugin/ParameterLayoutFactory.h"

#include "analysis/AnalysisMode.h"
#include "dsp/PreDelaySync.h"
#include "plugin/ParameterValueText.h"

#include <memory>

namespace
{
using Unit = ParameterValueText::Unit;

std::unique_ptr<juce::RangedAudioParameter> makeFloat (const char* id, const char* name, float start, float end,
                                                       float interval, float skew, float defaultValue,
                                                       const char* label, Unit unit)
{
    // An interval of 0 leaves the value continuous, and a skew below 1 gives the low end more of
    // the travel. Decay Time with skew 0.25 stands at 0.1 + 59.9 * 0.5^4, about 3.84 s, when the
    // control is halfway.
    const juce::NormalisableRange<float> range { start, end, interval, skew };

    // Text that is not a value leaves the parameter where it is, so the reader needs the parameter,
    // which exists only once these functions are in it. Set before the layout leaves this file.
    auto self = std::make_shared<juce::AudioParameterFloat*> (nullptr);

    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (label)
                          .withStringFromValueFunction (
                              [unit] (float value, int maximumLength)
                              {
                                  // A maximum length of 0 or less means no limit, not an empty
                                  // text.
                                  const auto text = ParameterValueText::format (unit, value);
                                  return maximumLength > 0 ? text.substring (0, maximumLength) : text;
                              })
                          .withValueFromStringFunction (
                              [unit, range, self, defaultValue] (const juce::String& text)
                              {
                                  // The test is for a value being present, so a typed "0" counts.
                                  // parse does not clamp, hence the limit here: "90 s" typed for
                                  // Decay Time gives 60.
                                  if (const auto value = ParameterValueText::parse (unit, text))
                                      return juce::jlimit (range.start, range.end, *value);
                                  // The default only serves a call made before the pointer is
                                  // stored.
                                  return *self != nullptr ? (*self)->get() : defaultValue;
                              });

    auto parameter = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name, range,
                                                                  defaultValue, attributes);
    *self = parameter.get();
    // Moving the unique_ptr on leaves the object where it is, so the address kept in self stays
    // right. The parameter owns the functions that hold self, and self does not own the parameter,
    // so there is no ownership cycle.
    return parameter;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout ParameterLayoutFactory::createLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    parameters.push_back (makeFloat ("decayTime", "Decay Time", 0.1f, 60.0f, 0.0f, 0.25f, 2.5f, "s", Unit::seconds));
    // Skew 0.5 squares the travel: halfway is 200 * 0.25 = 50 ms.
    parameters.push_back (
        makeFloat ("preDelay", "Pre-Delay", 0.0f, 200.0f, 0.0f, 0.5f, 20.0f, "ms", Unit::milliseconds));
    parameters.push_back (
        makeFloat ("earlyReflMix", "Early Refl Mix", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, "%", Unit::percent));
    parameters.push_back (makeFloat ("diffusion", "Diffusion", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, "%", Unit::percent));
    parameters.push_back (
        makeFloat ("stereoWidth", "Stereo Width", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "%", Unit::percent));
    parameters.push_back (makeFloat ("hfDamping", "HF Damping", 0.0f, 100.0f, 0.1f, 1.0f, 40.0f, "%", Unit::percent));
    parameters.push_back (makeFloat ("lfDamping", "LF Damping", 0.0f, 100.0f, 0.1f, 1.0f, 20.0f, "%", Unit::percent));
    parameters.push_back (makeFloat ("wetDryMix", "Wet/Dry", 0.0f, 100.0f, 0.1f, 1.0f, 40.0f, "%", Unit::percent));
    parameters.push_back (
        makeFloat ("outputGain", "Output Gain", -24.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", Unit::decibels));
    parameters.push_back (
        makeFloat ("imageInfluence", "Image Influence", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%", Unit::percent));
    // The value is an index into the names, so their order is part of what a saved state means; 0
    // picks the first.
    parameters.push_back (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "analysisMode", 0 }, "Analysis Mode",
        juce::StringArray (AnalysisModes::kNames.data(), AnalysisModes::kCount), 0));
    parameters.push_back (
        makeFloat ("shimmerAmount", "Shimmer Amount", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%", Unit::percent));
    parameters.push_back (
        makeFloat ("shimmerPitch", "Shimmer Pitch", -24.0f, 24.0f, 0.1f, 1.0f, 12.0f, "st", Unit::semitones));
    parameters.push_back (
        makeFloat ("shimmerDecay", "Shimmer Decay", 0.5f, 2.0f, 0.01f, 1.0f, 1.0f, "x", Unit::multiplier));
    parameters.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "shimmerHarmonicLock", 0 },
                                                                      "Harmonic Lock", false));
    parameters.push_back (makeFloat ("modDepth", "Mod Depth", 0.0f, 100.0f, 0.1f, 1.0f, 20.0f, "%", Unit::percent));
    parameters.push_back (makeFloat ("modRate", "Mod Rate", 0.1f, 10.0f, 0.0f, 0.5f, 0.5f, "Hz", Unit::hertz));

    // Added after the first seventeen, whose order and IDs saved states and automation rely on.
    parameters.push_back (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "preDelaySync", 1 }, "Pre-Delay Sync",
        juce::StringArray (PreDelaySync::kChoiceNames.data(), PreDelaySync::kNumChoices), 0));

    // unique_ptrs cannot be copied, so the move iterators are needed; the vector is left holding
    // null pointers.
    return { std::make_move_iterator (parameters.begin()), std::make_move_iterator (parameters.end()) };
}
