#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The host-automatable parameters, created once in a fixed order: the first seventeen (the host's
// indices 0..16) as they always were, and those added later appended after them with version hint 1,
// so that saved states and hosts' automation keep their meaning.
class ParameterLayoutFactory
{
public:
    ParameterLayoutFactory() = delete;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
};
