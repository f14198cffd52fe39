#pragma once

#include "analysis/AnalysisStage.h"
#include "analysis/ImageAnalysisResult.h"

#include <juce_graphics/juce_graphics.h>

class SpectralAnalyser
{
public:
    // Any thread. Writes this mode's fields and impulse response into result; returns false when
    // shouldExit asked it to stop (result is then partial and must not be delivered).
    static bool analyse (const juce::Image& image, ImageAnalysisResult& result, const AnalysisExitCheck& shouldExit);
};
