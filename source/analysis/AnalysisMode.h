#pragma once

#include <array>

// The four ways a picture is read, in the order of the analysisMode choices; the index is what the
// parameter, the analysis record and the saved state hold.
enum class AnalysisMode : int
{
    Chromatic = 0,
    Structural,
    Spectral,
    Textural
};

namespace AnalysisModes
{
inline constexpr int kCount = 4;
// The modes' names as the host, the editor and the tools show them.
inline constexpr std::array<const char*, kCount> kNames { "Chromatic", "Structural", "Spectral", "Textural" };

constexpr bool isValidIndex (int index) noexcept { return index >= 0 && index < kCount; }
// An index out of range is brought to the nearest mode.
constexpr AnalysisMode fromIndex (int index) noexcept
{
    return static_cast<AnalysisMode> (index < 0 ? 0 : (index >= kCount ? kCount - 1 : index));
}
constexpr int indexOf (AnalysisMode mode) noexcept { return static_cast<int> (mode); }
constexpr const char* nameOf (AnalysisMode mode) noexcept { return kNames[(size_t) indexOf (mode)]; }
} // namespace AnalysisModes
