#pragma once

#include "analysis/ImageAnalysisResult.h"

#include <juce_graphics/juce_graphics.h>

class DelayTopology
{
public:
    // Any thread. From a 16x16 thumbnail and the record's featureVector/lineGains: delayTimesMs,
    // renormalised lineGains, an orthonormal feedbackMatrix, hasFeedbackMatrix = true.
    static void computeTopology (const juce::Image& image, ImageAnalysisResult& result);
};
