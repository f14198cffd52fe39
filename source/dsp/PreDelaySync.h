#pragma once

#include <array>
#include <atomic>
#include <optional>

// Pre-delay in note values at the host's tempo. The note table and the length functions are pure
// (any thread); takeHostTempo runs on the audio thread, tempo on any thread.
class PreDelaySync
{
public:
    // The choices of preDelaySync, in their order; index 0 leaves the pre-delay to its knob.
    static constexpr int kNumChoices = 8;
    static constexpr std::array<const char*, kNumChoices> kChoiceNames { "Off",  "1/64", "1/32", "1/16T",
                                                                         "1/16", "1/8T", "1/8",  "1/4" };
    static constexpr double kDefaultBpm = 120.0;
    static constexpr double kMinBpm = 20.0;
    static constexpr double kMaxBpm = 999.0;
    // The longest synced pre-delay; the input stage's line holds it.
    static constexpr double kMaxMs = 1000.0;

    // The note's length in quarter notes; 0 for Off or an index out of range.
    static double beatsOf (int choice) noexcept;
    // The note's length in milliseconds at bpm, unclamped (0 for Off).
    static double noteMs (int choice, double bpm) noexcept;
    // noteMs limited to kMaxMs: the pre-delay the engine is given.
    static double preDelayMs (int choice, double bpm) noexcept;
    // A finite tempo from kMinBpm to kMaxBpm.
    static bool isUsableTempo (double bpm) noexcept;

    // Audio thread, once per block: the host's tempo, or none when its play head gives none. A tempo
    // that is not usable is ignored and the last good one kept (kDefaultBpm until the host gives one).
    void takeHostTempo (std::optional<double> bpm) noexcept;
    // Any thread: the tempo the synced pre-delay follows.
    double tempo() const noexcept { return bpmInUse.load (std::memory_order_relaxed); }

private:
    std::atomic<double> bpmInUse { kDefaultBpm };
};
