/*
 * Turns a note choice and a tempo into a pre-delay in milliseconds, holding the last usable host
 * tempo in an atomic.
 */
#include "dsp/PreDelaySync.h"

#include <cmath>

double PreDelaySync::beatsOf (int choice) noexcept
{
    // Quarter notes: a sixty-fourth is a sixteenth of a beat, a triplet two thirds of its plain note.
    constexpr std::array<double, kNumChoices> beats { 0.0,       1.0 / 16.0, 1.0 / 8.0, 1.0 / 6.0,
                                                      1.0 / 4.0, 1.0 / 3.0,  1.0 / 2.0, 1.0 };
    return choice >= 0 && choice < kNumChoices ? beats[(size_t) choice] : 0.0;
}

// A beat lasts 60000 / bpm ms: 1/8T at 120 gives 166.7.
double PreDelaySync::noteMs (int choice, double bpm) noexcept { return beatsOf (choice) * 60000.0 / bpm; }

double PreDelaySync::preDelayMs (int choice, double bpm) noexcept
{
    const double ms = noteMs (choice, bpm);
    // 1/4 at 20 bpm is 3000 ms, cut to 1000; NaN also yields kMaxMs.
    return ms < kMaxMs ? ms : kMaxMs;
}

bool PreDelaySync::isUsableTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm >= kMinBpm && bpm <= kMaxBpm;
}

void PreDelaySync::takeHostTempo (std::optional<double> bpm) noexcept
{
    // Relaxed suffices: no other data is published with the tempo.
    if (bpm.has_value() && isUsableTempo (*bpm))
        bpmInUse.store (*bpm, std::memory_order_relaxed);
}
