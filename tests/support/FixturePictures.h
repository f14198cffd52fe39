#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The picture files of tests/fixtures/pictures, for targets that define PRISMORA_FIXTURES_DIR, and
// the table of every fixture in every analysis mode that parameterised suites run over.
namespace FixturePictures
{
const char* const kModeNames[] = { "Chromatic", "Structural", "Spectral", "Textural" };
const char* const kNames[] = { "dark-interior", "bright-landscape", "busy-texture", "flat-grey", "stripes",
                               "noise",         "underwater",       "night-city" };

#if defined(PRISMORA_FIXTURES_DIR)
inline juce::File file (const std::string& name)
{
    return juce::File (PRISMORA_FIXTURES_DIR).getChildFile (name + ".png");
}
#endif

struct Case
{
    std::string fixture;
    int mode;
};

inline std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const char* fixture : kNames)
        for (int mode = 0; mode < 4; ++mode)
            cases.push_back ({ fixture, mode });
    return cases;
}

// "dark_interior_Chromatic": a test name gtest accepts.
inline std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    auto name = info.param.fixture + "_" + kModeNames[info.param.mode];
    std::replace (name.begin(), name.end(), '-', '_');
    return name;
}
} // namespace FixturePictures
