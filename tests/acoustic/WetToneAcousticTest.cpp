#include "ProcessorRig.h"

#include "measure/ClickEnergy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// The wet cuts and the ducking through the real processor (100 % wet), as a host drives them: their
// response and reduction on the wet output, and no click when they move.
namespace
{
constexpr double kToneLevel = 0.25; // -12 dBFS

// A stereo sine at level from onsetSeconds on, faded in over 50 ms so that its start adds nothing
// above a few hundred hertz of its own.
measure::Channels tone (double rate, double hz, double seconds, double onsetSeconds = 0.0)
{
    const auto length = (size_t) std::lround (seconds * rate);
    const auto onset = (size_t) std::lround (onsetSeconds * rate);
    const auto fade = (size_t) std::lround (0.05 * rate);
    std::vector<float> samples (length, 0.0f);
    for (size_t i = onset; i < length; ++i)
    {
        const size_t t = i - onset;
        const double ramp = t < fade ? 0.5 - 0.5 * std::cos (M_PI * (double) t / (double) fade) : 1.0;
        samples[i] = (float) (kToneLevel * ramp * std::sin (2.0 * M_PI * hz * (double) i / rate));
    }
    return { samples, samples };
}

double rmsDb (const measure::Channels& signal, double rate, double fromSeconds, double toSeconds)
{
    double sum = 0.0;
    size_t count = 0;
    for (const auto& channel : signal)
        for (auto k = (size_t) (fromSeconds * rate); k < std::min (channel.size(), (size_t) (toSeconds * rate)); ++k)
        {
            sum += (double) channel[k] * channel[k];
            ++count;
        }
    return 10.0 * std::log10 (sum / (double) std::max<size_t> (count, 1));
}

double clickDb (const measure::Channels& out, double rate, size_t at)
{
    return std::max (measure::ClickEnergy::measure (out[0], rate, at).burstDb,
                     measure::ClickEnergy::measure (out[1], rate, at).burstDb);
}

const ProcessorRig::Settings kWet { { "wetDryMix", 100.0f } };
} // namespace

// The cut's response measured on the wet output: the steady level of a tone with the cut set, against
// the same render without it.
TEST (WetToneAcoustics, CutsShapeTheWetOutputAsSet)
{
    struct Case
    {
        double rate;
        const char* id;
        float cutoff;
        double hz;
        double expectedDb, toleranceDb; // a tolerance of 0 means "at most expectedDb"
    };
    const Case cases[] = {
        { 48000.0, "lowCut", 250.0f, 250.0, -3.0, 0.5 },      { 48000.0, "lowCut", 250.0f, 500.0, 0.0, 0.2 },
        { 48000.0, "lowCut", 250.0f, 62.5, -45.0, 0.0 },      { 44100.0, "highCut", 4000.0f, 4000.0, -3.0, 0.5 },
        { 44100.0, "highCut", 4000.0f, 2000.0, 0.0, 0.2 },    { 44100.0, "highCut", 4000.0f, 16000.0, -45.0, 0.0 },
        { 96000.0, "highCut", 12000.0f, 12000.0, -3.0, 0.5 }, { 96000.0, "lowCut", 80.0f, 80.0, -3.0, 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " " + std::to_string (c.cutoff) + " Hz, tone at " + std::to_string (c.hz) +
                      " Hz, " + std::to_string (c.rate));
        const ProcessorRig open (c.rate, 512, kWet);
        const auto cutRig = open.with (c.id, c.cutoff);
        const auto input = tone (c.rate, c.hz, 2.5);
        const double gain =
            rmsDb (cutRig.render (input), c.rate, 1.5, 2.5) - rmsDb (open.render (input), c.rate, 1.5, 2.5);
        if (c.toleranceDb > 0.0)
            EXPECT_NEAR (gain, c.expectedDb, c.toleranceDb);
        else
            EXPECT_LE (gain, c.expectedDb);
    }
}

// With a -12 dBFS dry tone the wet output sits within 1 dB of the set reduction.
TEST (WetToneAcoustics, DuckingTakesTheSetAmountOffTheWetOutput)
{
    const double rate = 48000.0;
    const ProcessorRig open (rate, 512, kWet);
    const auto input = tone (rate, 230.0, 2.5);
    const double unducked = rmsDb (open.render (input), rate, 1.5, 2.5);
    for (const float amount : { 3.0f, 12.0f, 30.0f })
        for (const float release : { 50.0f, 2000.0f })
        {
            const auto ducked = open.with ("duckAmount", amount).with ("duckRelease", release).render (input);
            EXPECT_NEAR (rmsDb (ducked, rate, 1.5, 2.5) - unducked, -amount, 1.0) << amount << " dB, " << release;
        }
}

// Every new control jumps, as a host moves it between blocks, on a steady tone: no click reaches
// -80 dBFS above 3 kHz, at small and large blocks.
TEST (WetToneAcoustics, JumpsOfTheNewControlsDoNotClick)
{
    struct Jump
    {
        const char* id;
        float from, to;
        ProcessorRig::Settings also;
    };
    const Jump jumps[] = {
        { "lowCut", 20.0f, 400.0f, {} },
        { "lowCut", 400.0f, 20.0f, {} },
        { "lowCut", 60.0f, 1000.0f, {} },
        { "highCut", 20000.0f, 1500.0f, {} },
        { "highCut", 1500.0f, 20000.0f, {} },
        { "highCut", 1000.0f, 8000.0f, {} },
        { "duckAmount", 0.0f, 30.0f, {} },
        { "duckAmount", 30.0f, 0.0f, { { "duckRelease", 50.0f } } },
        { "duckRelease", 2000.0f, 50.0f, { { "duckAmount", 12.0f } } },
    };
    const double rate = 48000.0;
    for (const int block : { 32, 64, 512, 4096 })
        for (const auto& jump : jumps)
        {
            auto settings = kWet;
            settings.insert (settings.end(), jump.also.begin(), jump.also.end());
            settings.emplace_back (jump.id, jump.from);
            const ProcessorRig rig (rate, block, settings);
            size_t at = 0;
            const auto out = rig.render (tone (rate, 230.0, 2.5), { jump.id, jump.to, (size_t) (1.0 * rate) }, at);
            const double burst = clickDb (out, rate, at);
            EXPECT_LT (burst, -80.0) << jump.id << " " << jump.from << " to " << jump.to << ", blocks of " << block;
        }
}

// The duck's attack on a sounding tail: a long tail rings out of a first note while the ducking has
// released, then a second note starts sharply (5 ms) and the ducking pulls the whole tail down by
// 30 dB in about 10 ms. The wet output clicks no more than it does without ducking.
TEST (WetToneAcoustics, DucksAttackOnASoundingTailDoesNotClick)
{
    const double rate = 48000.0;
    const auto length = (size_t) (3.0 * rate);
    std::vector<float> samples (length, 0.0f);
    const auto secondAt = (size_t) (1.5 * rate);
    for (size_t i = 0; i < length; ++i)
    {
        const bool first = i < (size_t) rate;
        const double t = first ? (double) i / rate : (double) (i - secondAt) / rate;
        if (!first && i < secondAt)
            continue;
        const double fadeSeconds = first ? 0.05 : 0.005;
        const double ramp = t < fadeSeconds ? 0.5 - 0.5 * std::cos (M_PI * t / fadeSeconds) : 1.0;
        // The first note fades out over 50 ms too.
        const double end = first ? std::min (1.0, (1.0 - t) / 0.05) : 1.0;
        const double out = first && end < 1.0 ? 0.5 - 0.5 * std::cos (M_PI * std::max (0.0, end)) : 1.0;
        samples[i] = (float) (kToneLevel * ramp * out * std::sin (2.0 * M_PI * 230.0 * (double) i / rate));
    }
    const measure::Channels input { samples, samples };
    for (const int block : { 32, 512 })
    {
        const ProcessorRig open (rate, block, { { "wetDryMix", 100.0f }, { "decayTime", 10.0f } });
        const double plain = clickDb (open.render (input), rate, secondAt);
        const auto ducking = open.with ("duckAmount", 30.0f).with ("duckRelease", 50.0f);
        const double ducked = clickDb (ducking.render (input), rate, secondAt);
        EXPECT_LT (ducked, std::max (-80.0, plain + 1.0)) << block;
    }
}
