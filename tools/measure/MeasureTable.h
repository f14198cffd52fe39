#pragma once

#include "SoundMeasures.h"

#include <juce_core/juce_core.h>

#include <vector>

// The measures as two Markdown tables, one row per setting: the decay per octave band, then the tail's
// density and colour and the tone measures. A dash stands for a measure that does not apply or that the
// signal did not allow (a decay that never falls far enough, a tail that never mixes).
class MeasureTable
{
public:
    // withTones: the distortion, pitch and click columns too (they need the processor, not a file).
    static juce::String format (const std::vector<SoundMeasures>& rows, const juce::String& heading, bool withTones);
};
