#pragma once

#include "dsp/EarlyPatternBuilder.h"

#include <juce_graphics/juce_graphics.h>

// A picture of an early-reflection pattern as heard: an echogram of each ear (the level of every
// sample in dB below the pattern's peak, left above right) over the first kMilliseconds, with the
// early window marked.
class EarlyPatternPlot
{
public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 420;
    static constexpr float kMilliseconds = 150.0f;
    static constexpr float kFloorDb = -60.0f;

    // Any thread. The title heads the picture.
    static juce::Image draw (const EarlyPatternBuilder::Pattern& pattern, const juce::String& title);
};
