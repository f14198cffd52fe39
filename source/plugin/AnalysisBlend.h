#pragma once

#include "analysis/ImageAnalysisResult.h"
#include "dsp/BlockParameters.h"
#include "dsp/EarlyPatternBuilder.h"

// How far a picture's analysis replaces the knobs: the policy between the analysis and the engine.
namespace AnalysisBlend
{
// Blends an installed analysis into the knob values by influence (0..1); audio thread. The picture may raise
// either damping by at most 15 points above the knob, and lower it freely. Whatever the record
// holds, every blended value stays inside its knob's range (and the line values inside the
// ranges the analysis produces), so a record that got past its checks cannot blow up the network.
void apply (BlockParameters& params, const ImageAnalysisResult& analysis, float influence) noexcept;

// What of an analysis the early-reflection pattern is built from; any thread.
EarlyPatternBuilder::Picture earlyPictureOf (const ImageAnalysisResult& analysis) noexcept;
} // namespace AnalysisBlend
