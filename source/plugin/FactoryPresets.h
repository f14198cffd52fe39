#pragma once

#include <array>
#include <cstddef>

// The factory programs: named parameter sets for the reverb and the shimmer. A program sets every
// parameter but analysisMode and imageInfluence, which belong to the picture: choosing one keeps
// the picture, its analysis and how far it steers the sound, so it never starts a new reading.
// Plain data without JUCE, so that hosts' tests can read the same table.
class FactoryPresets
{
public:
    struct Setting
    {
        const char* id;
        float value; // in the parameter's own units
    };

    static constexpr std::size_t kNumSettings = 16;

    struct Preset
    {
        const char* name;
        std::array<Setting, kNumSettings> settings;
    };

    static int count() noexcept;
    // index must be below count().
    static const Preset& get (int index) noexcept;
    // The index of the program with this name (any case, surrounding spaces ignored), or -1.
    static int indexOf (const char* name) noexcept;
};
