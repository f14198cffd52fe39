#pragma once

#include "analysis/ImageAnalysisResult.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

// The stage that follows every analysis mode: line lengths spread over fixed base lengths, kept off
// the periods of musical notes and at least 3 ms apart, line gains brought to a mean near 1, and an
// orthonormal mixing matrix, all from a 16x16 thumbnail and the mode's feature vector.
// Any thread; pure functions.
class DelayTopology
{
public:
    static constexpr std::array<float, ImageAnalysisResult::kNumLines> kBase { 23.0f, 29.0f, 37.0f, 43.0f,
                                                                               53.0f, 61.0f, 71.0f, 79.0f };

    struct DelayEntry
    {
        float delayMs;
        int line;
    };

    // Writes delayTimesMs, lineGains, feedbackMatrix and hasFeedbackMatrix = true; reads featureVector
    // and lineGains.
    static void computeTopology (const juce::Image& image, ImageAnalysisResult& result);

    // Moves delayMs 0.35 ms away from any multiple j >= 1 of periodMs it lies within 0.3 ms of.
    static double avoidPeriod (double delayMs, double periodMs);

    // avoidPeriod for the period, half and third period of every note from MIDI 36 to 84 in turn,
    // skipping periods below 1 ms.
    static double avoidPitchPeriods (double delayMs);

    // Raises each delay, taken from the shortest up, to at least 3 ms above the one before it
    // (at least 15 ms, at most 200 ms); the shortest is kept.
    static void spaceDelays (std::array<float, ImageAnalysisResult::kNumLines>& delaysMs);

    // Clamps each gain to 0.5..1.5, divides by the mean when it is above 0.01 and clamps again.
    static void normaliseGains (std::array<float, ImageAnalysisResult::kNumLines>& gains);
};
