#include "analysis/TexturalAnalyser.h"

bool TexturalAnalyser::analyse (const juce::Image&, ImageAnalysisResult&, const AnalysisExitCheck& shouldExit)
{
    // Placeholder until the stage is written: leaves the record at its defaults.
    return ! shouldExit();
}
