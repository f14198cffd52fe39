/*
 * Checks the reverb tail against a table of limits, and that more diffusion mixes sooner. Both
 * tests fetch their numbers through measuresFor(), which renders an impulse response for a rate
 * and setting and keeps the result. The limit check picks one value from it for each table row;
 * the order check compares the mixing times of three diffusion settings at the same rate.
 */
#include "ProcessorRig.h"
#include "SoundMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

// The late tail as a listener hears it, on impulse responses through the real processor (100 % wet,
// no pre-delay, early reflections off), measured as prismora-measure measures them: how soon it is
// mixed, how flat and comb-free its spectrum is, each limit in one table.
namespace
{
enum class Measure
{
    mixingMs,
    spreadDb,
    periodicity,
    narrowPeaks
};

struct Limit
{
    double rate;
    const char* setting; // "defaults", or one parameter=value
    Measure measure;
    double atMost;
};

const SoundMeasures& measuresFor (double rate, const std::string& setting)
{
    // Kept for the life of the process, so the 33 limits need only 9 renders. A std::map leaves
    // references to its entries valid on later inserts, which the returned reference relies on.
    static std::map<std::pair<double, std::string>, SoundMeasures> cache;
    const auto key = std::make_pair (rate, setting);
    auto found = cache.find (key);
    if (found == cache.end())
    {
        ProcessorRig::Settings settings { { "wetDryMix", 100.0f }, { "preDelay", 0.0f }, { "earlyReflMix", 0.0f } };
        if (setting != "defaults")
        {
            // "diffusion=100" splits into the name "diffusion" and the value 100, added after the
            // three fixed settings.
            const auto equals = setting.find ('=');
            settings.emplace_back (juce::String (setting.substr (0, equals)), std::stof (setting.substr (equals + 1)));
        }
        const ProcessorRig rig (rate, 512, settings);
        found =
            cache.emplace (key, SoundMeasures::ofImpulseResponse (SoundMeasures::impulseResponse (rig), rate)).first;
    }
    return found->second;
}

double valueOf (const SoundMeasures& m, Measure measure)
{
    switch (measure)
    {
        case Measure::mixingMs:
            return m.mixingTimeMs;
        case Measure::spreadDb:
            return m.spreadDb;
        case Measure::periodicity:
            return m.periodicity;
        case Measure::narrowPeaks:
            return m.narrowPeaks;
    }
    // Reached only by a value outside the enum. NaN compares false with every number, so EXPECT_LE
    // fails instead of passing unnoticed.
    return std::nan ("");
}

const char* nameOf (Measure measure)
{
    switch (measure)
    {
        case Measure::mixingMs:
            return "mixing time (ms)";
        case Measure::spreadDb:
            return "spectral spread (dB)";
        case Measure::periodicity:
            return "1 kHz periodicity";
        case Measure::narrowPeaks:
            return "narrow peaks";
    }
    return "";
}

std::vector<Limit> limits()
{
    std::vector<Limit> table;
    const auto add = [&table] (double rate, const char* setting, Measure measure, double atMost) {
        table.push_back ({ rate, setting, measure, atMost });
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        add (rate, "defaults", Measure::mixingMs, 100.0);
        add (rate, "diffusion=100", Measure::mixingMs, 60.0);
        add (rate, "defaults", Measure::spreadDb, 2.0);
        add (rate, "diffusion=100", Measure::spreadDb, 2.0);
        // This setting gets half a decibel more room than the two above, and no limit on its
        // mixing time.
        add (rate, "modDepth=0", Measure::spreadDb, 2.5);
        for (const char* setting : { "defaults", "diffusion=100", "modDepth=0" })
        {
            add (rate, setting, Measure::periodicity, 0.05);
            // A limit of 0 means that not a single narrow peak is accepted.
            add (rate, setting, Measure::narrowPeaks, 0.0);
        }
    }
    return table;
}

void checkLimits()
{
    for (const auto& limit : limits())
    {
        const double value = valueOf (measuresFor (limit.rate, limit.setting), limit.measure);
        EXPECT_LE (value, limit.atMost) << nameOf (limit.measure) << ", " << limit.setting << " at " << limit.rate
                                        << " Hz";
    }
}

// More diffusion builds the density up faster, never slower.
void checkOrder (double rate)
{
    const double none = measuresFor (rate, "diffusion=0").mixingTimeMs;
    // The default setting stands for the middle, so the default diffusion has to lie between 0 and
    // 100. Equal mixing times fail too.
    const double half = measuresFor (rate, "defaults").mixingTimeMs;
    const double full = measuresFor (rate, "diffusion=100").mixingTimeMs;
    EXPECT_GT (none, half) << rate << " Hz";
    EXPECT_GT (half, full) << rate << " Hz";
}
} // namespace

TEST (TailQuality, LimitsHold) { checkLimits(); }

TEST (TailQuality, MoreDiffusionMixesSooner)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        checkOrder (rate);
}
