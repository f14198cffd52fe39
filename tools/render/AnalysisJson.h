#pragma once

#include "analysis/ImageAnalysisResult.h"

#include <juce_core/juce_core.h>

// An analysis record as one line of JSON, keyed by the record's field names, for scripts that read
// what a picture did. The impulse response appears as its length and rate only.
class AnalysisJson
{
public:
    // Any thread. One JSON object on one line, no trailing newline.
    static juce::String toJson (const ImageAnalysisResult& result);

    // The shortest decimal text that reads back (as a double, then narrowed) to exactly this float,
    // independent of the locale; "null" for a value JSON cannot hold (infinity, NaN).
    static juce::String formatFloat (float value);
    // The shortest decimal text that reads back to exactly this double; "null" when not finite.
    static juce::String formatDouble (double value);
};
