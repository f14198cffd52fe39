#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The host-automatable parameters, created once in a fixed order: the first seventeen (the host's
// indices 0..16), then those added since, each after the last.
class ParameterLayoutFactory
{
public:
    ParameterLayoutFactory() = delete;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
};
