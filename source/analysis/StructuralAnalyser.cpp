#include "analysis/StructuralAnalyser.h"

bool StructuralAnalyser::analyse (const juce::Image&, ImageAnalysisResult&, const AnalysisExitCheck& shouldExit)
{
    // Placeholder until the stage is written: leaves the record at its defaults.
    return ! shouldExit();
}
