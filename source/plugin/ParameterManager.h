#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The seventeen host-automatable parameters, created once in a fixed order (the host's indices 0..16).
class ParameterManager
{
public:
    ParameterManager() = delete;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
};
