#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The seventeen host-automatable parameters, created once in a fixed order (the host's indices 0..16).
class ParameterLayoutFactory
{
public:
    ParameterLayoutFactory() = delete;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
};
