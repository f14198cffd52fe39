#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// A picture of the energy decay curve of each octave band (125 Hz to 8 kHz), in dB against seconds
// from the onset, with the knob's decay as a dashed reference line when one is given.
class DecayPlot
{
public:
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 560;
    static constexpr double kFloorDb = -80.0;

    // curves: one per band, one value per sample from the onset.
    static juce::Image draw (const std::vector<std::vector<double>>& curves, double sampleRate,
                             const juce::String& title, double referenceDecaySeconds);

    // Returns an empty string or the reason.
    static juce::String write (const juce::Image& image, const juce::File& file);
};
