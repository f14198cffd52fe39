#pragma once

#include "analysis/AnalysisStage.h"
#include "analysis/ImageAnalysisResult.h"
#include "analysis/ImpulseResponseBuilder.h"

#include <juce_graphics/juce_graphics.h>

#include <random>
#include <vector>

class StructuralAnalyser
{
public:
    static constexpr int kSize = 256;
    static constexpr int kMaxBursts = 48;

    // One strong edge point of the 256x256 grid.
    struct Peak
    {
        float magnitude;
        int x;
        int y;
        float angle;
    };

    // Any thread. Writes this mode's fields and impulse response into result; returns false when
    // shouldExit asked it to stop (result is then partial and must not be delivered).
    static bool analyse (const juce::Image& image, ImageAnalysisResult& result, const AnalysisExitCheck& shouldExit);

    // The points on the even rows and columns whose magnitude is above threshold, strongest first,
    // at most kMaxBursts (equal magnitudes keep their row-by-row order). Grids are kSize x kSize.
    static std::vector<Peak> strongestPeaks (const std::vector<float>& magnitudes, const std::vector<float>& angles,
                                             double threshold);

    // One short noisy burst per peak, placed later and made longer the further the peak lies from the
    // centre, pitched by its gradient angle.
    static void addBursts (ImpulseResponseBuilder& response, const std::vector<Peak>& peaks, std::mt19937& generator);
};
