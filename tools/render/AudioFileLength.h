#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// How many whole frames of sample data a WAV or AIFF file really holds. The framework takes the
// length from the header and pads a file cut short with silence; comparing the two tells a
// truncated input. Any thread.
class AudioFileLength
{
public:
    // The frames between the start of the sample data and the end of the file, or empty for a
    // file that is not a plain RIFF WAV or AIFF/AIFC, or whose chunks cannot be followed. A
    // bytesPerFrame below the file's own (a 24-bit sample in a 32-bit slot) errs towards more frames,
    // so a whole file is never taken for a truncated one.
    static std::optional<juce::int64> framesPresent (const juce::File& file, int bytesPerFrame);
};
