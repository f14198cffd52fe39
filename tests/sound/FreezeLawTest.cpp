#include "sound/EngineRender.h"
#include "support/PictureTopology.h"

#include "measure/ClickEnergy.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace
{
// A picture's topology: an analysis matrix, line lengths and weights unlike the defaults.
void pictureTopology (BlockParameters& p) { testing_helpers::setPictureTopology (p, 17, 19.0f, 37.0f, 0.6f, 0.12f); }

struct Setting
{
    const char* name;
    void (*apply) (BlockParameters&);
    float influence;
    float inputRms = 0.1f; // the noise's level
};

const Setting kSettings[] = {
    { "defaults", [] (BlockParameters&) {}, 0.0f },
    { "strongest shimmer, an octave up",
      [] (BlockParameters& p)
      {
          p.shimmerAmount = 100.0f;
          p.shimmerDecay = 2.0f;
          p.shimmerPitch = 12.0f;
      },
      0.0f },
    { "shimmer a fifth down, locked",
      [] (BlockParameters& p)
      {
          p.shimmerAmount = 70.0f;
          p.shimmerPitch = -7.3f;
          p.shimmerHarmonicLock = true;
      },
      0.0f },
    { "no damping",
      [] (BlockParameters& p)
      {
          p.hfDamping = 0.0f;
          p.lfDamping = 0.0f;
      },
      0.0f },
    { "full damping",
      [] (BlockParameters& p)
      {
          p.hfDamping = 100.0f;
          p.lfDamping = 100.0f;
      },
      0.0f },
    { "no diffusion", [] (BlockParameters& p) { p.diffusion = 0.0f; }, 0.0f },
    { "full diffusion, deepest fastest modulation",
      [] (BlockParameters& p)
      {
          p.diffusion = 100.0f;
          p.modDepth = 100.0f;
          p.modRate = 10.0f;
      },
      0.0f },
    { "picture at full influence", pictureTopology, 1.0f },
    { "longest decay", [] (BlockParameters& p) { p.decayTime = 60.0f; }, 0.0f },
    { "shortest decay", [] (BlockParameters& p) { p.decayTime = 0.1f; }, 0.0f },
    // Noise near full scale into the loudest setting: the frozen tail still stays below the clip.
    { "loud input, strongest shimmer, longest decay",
      [] (BlockParameters& p)
      {
          p.decayTime = 60.0f;
          p.shimmerAmount = 100.0f;
          p.shimmerDecay = 2.0f;
      },
      0.0f, 0.35f },
};

double levelDb (const measure::Channels& out, size_t from, size_t count)
{
    double sum = 0.0;
    for (const auto& channel : out)
        for (size_t k = from; k < from + count; ++k)
            sum += (double) channel[k] * (double) channel[k];
    return 10.0 * std::log10 (sum / (double) (count * out.size()) + 1.0e-30);
}

// Seeded noise at a level that goes on while the reverb is frozen.
std::function<float (int)> steadyNoise (int length, float rms)
{
    auto samples = std::make_shared<std::vector<float>> ((size_t) length);
    std::mt19937 rng (29);
    std::normal_distribution<float> noise (0.0f, rms);
    for (auto& s : *samples)
        s = noise (rng);
    return [samples] (int k) { return (*samples)[(size_t) k]; };
}
} // namespace

// Frozen for a minute, the tail holds its level: each second within 1 dB of the second after the
// freeze began, never higher, and it never reaches the wet clip's knee, whatever the setting, the rate
// and the block size, while the input goes on.
TEST (FreezeLaw, HoldsTheTailForAMinuteWithinOneDecibel)
{
    constexpr double kFreezeAt = 2.0;
    constexpr int kFrozenSeconds = 61;
    for (double rate : { 44100.0, 96000.0 })
        for (int block : { 32, 512 })
            for (const auto& setting : kSettings)
            {
                auto base = sound::wetParameters();
                setting.apply (base);
                const double seconds = kFreezeAt + kFrozenSeconds;
                const auto out = sound::renderChanging (
                    [&] (double t)
                    {
                        auto p = base;
                        p.freeze = t >= kFreezeAt;
                        return p;
                    },
                    rate, seconds, steadyNoise ((int) std::lround (seconds * rate) + 1, setting.inputRms),
                    setting.influence, block);

                std::ostringstream where;
                where << setting.name << ", " << rate << " Hz, blocks of " << block;
                const auto second = (size_t) rate;
                const auto frozenFrom = (size_t) std::lround ((kFreezeAt + 1.0) * rate);
                const double reference = levelDb (out, frozenFrom, second);
                ASSERT_GT (reference, -50.0) << where.str() << ": the frozen tail must be audible to hold";
                double lowest = 0.0, highest = 0.0;
                for (int s = 0; s < kFrozenSeconds - 1; ++s)
                {
                    const double change = levelDb (out, frozenFrom + (size_t) s * second, second) - reference;
                    lowest = std::min (lowest, change);
                    highest = std::max (highest, change);
                }
                EXPECT_GE (lowest, -1.0) << where.str();
                EXPECT_LE (highest, 1.0) << where.str();

                float peak = 0.0f;
                for (const auto& channel : out)
                    for (size_t k = frozenFrom; k < channel.size(); ++k)
                        peak = std::max (peak, std::abs (channel[k]));
                EXPECT_LT (peak, 1.0f) << where.str();
            }
}

// Freezing and thawing a reverb that sounds a steady low tone leaves no click (the project's click
// measure: what lies above 3 kHz around the change, at most -80 dBFS), with the shimmer and the
// picture too.
TEST (FreezeLaw, FreezesAndThawsWithoutAClick)
{
    constexpr double kFreezeAt = 1.5, kThawAt = 3.0, kSeconds = 3.8;
    const Setting* rows[] = { &kSettings[0], &kSettings[2], &kSettings[6], &kSettings[7] };
    for (double rate : { 48000.0, 96000.0 })
        for (const auto* setting : rows)
        {
            auto base = sound::wetParameters();
            setting->apply (base);
            constexpr int kBlock = 256;
            const auto fade = (int) (0.05 * rate);
            const auto out = sound::renderChanging (
                [&] (double t)
                {
                    auto p = base;
                    p.freeze = t >= kFreezeAt && t < kThawAt;
                    return p;
                },
                rate, kSeconds,
                [rate, fade] (int k)
                {
                    const double ramp = k < fade ? 0.5 - 0.5 * std::cos (M_PI * k / fade) : 1.0;
                    return (float) (0.25 * ramp * std::sin (2.0 * M_PI * 230.0 * k / rate));
                },
                setting->influence, kBlock);

            // The change takes effect at the first block that starts at or after its time.
            const auto blockStartAt = [rate] (double t) { return (size_t) ((std::ceil (t * rate / kBlock)) * kBlock); };
            for (const auto& [what, at] :
                 { std::pair { "freeze", blockStartAt (kFreezeAt) }, std::pair { "thaw", blockStartAt (kThawAt) } })
                for (int c = 0; c < 2; ++c)
                {
                    const auto click = measure::ClickEnergy::measure (out[(size_t) c], rate, at);
                    EXPECT_LE (click.burstDb, -80.0)
                        << what << ", " << setting->name << ", " << rate << " Hz, channel " << c;
                }
        }
}
