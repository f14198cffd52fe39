#include "analysis/DelayTopology.h"

void DelayTopology::computeTopology (const juce::Image&, ImageAnalysisResult& result)
{
    // Placeholder until the topology is written.
    result.hasFeedbackMatrix = true;
}
