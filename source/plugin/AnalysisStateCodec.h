#pragma once

#include "analysis/ImageAnalysisResult.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

// Carries an installed analysis inside the saved state, so a session whose picture is gone still
// sounds as it did. Every field is kept bit-exact in one compressed, base64-encoded record.
class AnalysisStateCodec
{
public:
    static inline const juce::Identifier kNodeType { "ANALYSIS" };
    static constexpr int kFormatVersion = 1;
    // Longer than any response the analysis makes (44100 samples); anything above is refused.
    static constexpr juce::uint32 kMaxResponseSamples = 1u << 20;
    static constexpr int kMaxEncodedCharacters = 8 * 1024 * 1024;

    // Any thread.
    static juce::ValueTree encode (const ImageAnalysisResult& result);
    // Any thread. Nothing for a node that is not a well-formed record of this version, or whose
    // fields are not all inside the ranges an analysis produces.
    static std::optional<ImageAnalysisResult> decode (const juce::ValueTree& node);
};
