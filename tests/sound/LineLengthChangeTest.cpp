#include "sound/EngineRender.h"

#include "measure/ClickEnergy.h"
#include "measure/PitchTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

// New line lengths (a picture installed, imageInfluence moved) reach the lines by a crossfade of
// reads, not by a glide: a glide resamples everything in the lines and bends its pitch.
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kChangeSeconds = 1.0;

struct Picture
{
    std::array<float, 8> delayTimesMs;
    std::array<float, 8> lineGains;
    float matrix[8][8];
};

Picture pictureFrom (unsigned seed, std::array<float, 8> delays)
{
    Picture picture {};
    picture.delayTimesMs = delays;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    for (int i = 0; i < 8; ++i)
    {
        picture.lineGains[(size_t) i] = 1.0f + 0.45f * unit (rng);
        for (auto& value : picture.matrix[i])
            value = unit (rng);
    }
    return picture;
}

const Picture kFirst = pictureFrom (11, { 97.0f, 131.0f, 59.0f, 173.0f, 43.0f, 211.0f, 113.0f, 151.0f });
const Picture kSecond = pictureFrom (12, { 31.0f, 67.0f, 191.0f, 83.0f, 139.0f, 47.0f, 229.0f, 17.0f });

// The lines' share of the picture at an influence, as the processor blends it.
void blend (BlockParameters& p, const Picture* picture, float influence)
{
    p.hasFeedbackMatrix = picture != nullptr;
    for (int i = 0; i < 8; ++i)
    {
        const auto d = (size_t) i;
        p.delayTimesMs[d] = picture != nullptr ? picture->delayTimesMs[d] * influence +
                                                     BlockParameters::kDefaultDelayTimesMs[d] * (1.0f - influence)
                                               : BlockParameters::kDefaultDelayTimesMs[d];
        p.lineGains[d] = picture != nullptr ? picture->lineGains[d] * influence + (1.0f - influence) : 1.0f;
        for (int c = 0; c < 8; ++c)
            p.feedbackMatrix[i][c] = picture != nullptr ? picture->matrix[i][c] : 0.0f;
    }
}

struct Change
{
    const char* name;
    // The largest pitch deviation allowed. A glide of the lengths bends the tone by 200 to 400 cents;
    // what stays after a crossfade is the network settling into its new pattern (the old one decays
    // while the new one builds): the tone's phase moves from the old pattern's to the new one's, the
    // faster the further the frequency strays.
    double mostCents;
    // The picture and influence of the block starting at the given time.
    std::function<void (double seconds, const Picture*& picture, float& influence)> at;
};

const Change kChanges[] = {
    { "imageInfluence jumps from 0 to 100 %", 20.0,
      [] (double t, const Picture*& picture, float& influence)
      {
          picture = &kFirst;
          influence = t < kChangeSeconds ? 0.0f : 1.0f;
      } },
    { "imageInfluence turned from 0 to 100 % over 1 s", 20.0,
      [] (double t, const Picture*& picture, float& influence)
      {
          picture = &kFirst;
          influence = (float) std::min (1.0, std::max (0.0, t - kChangeSeconds));
      } },
    { "a picture installed at full influence", 20.0,
      [] (double t, const Picture*& picture, float& influence)
      {
          picture = t < kChangeSeconds ? nullptr : &kFirst;
          influence = 1.0f;
      } },
    { "one picture replaced by another", 20.0,
      [] (double t, const Picture*& picture, float& influence)
      {
          picture = t < kChangeSeconds ? &kFirst : &kSecond;
          influence = 1.0f;
      } },
};

// 100 % wet, left channel, of a steady tone at -12 dBFS (faded in over 50 ms).
std::vector<float> renderTone (const Change& change, double toneHz, double seconds)
{
    ReverbEngine engine;
    engine.prepare (kRate, kBlock);
    engine.reset();
    auto p = sound::wetParameters();
    const int total = (int) std::lround (seconds * kRate);
    const int fade = (int) (0.05 * kRate);
    std::vector<float> left ((size_t) total);
    juce::AudioBuffer<float> buffer (2, kBlock);
    for (int start = 0; start < total; start += kBlock)
    {
        const int n = std::min (kBlock, total - start);
        buffer.setSize (2, n, false, false, true);
        for (int k = 0; k < n; ++k)
        {
            const int i = start + k;
            const double ramp = i < fade ? 0.5 - 0.5 * std::cos (M_PI * i / fade) : 1.0;
            const auto x = (float) (0.25 * ramp * std::sin (2.0 * M_PI * toneHz * i / kRate));
            buffer.setSample (0, k, x);
            buffer.setSample (1, k, x);
        }
        const Picture* picture = nullptr;
        float influence = 0.0f;
        change.at (start / kRate, picture, influence);
        blend (p, picture, influence);
        engine.process (buffer, p, influence);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, left.begin() + start);
    }
    return left;
}
} // namespace

TEST (LineLengthChange, KeepsThePitchAndDoesNotClick)
{
    for (const auto& change : kChanges)
    {
        // The pitch from well before the change to well after it.
        const auto tone = renderTone (change, 1000.0, 3.5);
        const std::vector<float> steady (tone.begin() + (std::ptrdiff_t) (0.5 * kRate), tone.end());
        const auto pitch = measure::PitchTracker::track (steady, kRate, 1000.0);
        EXPECT_LE (pitch.peakCents, change.mostCents) << change.name;

        // The click: what rises above 3 kHz around the change, on a low tone.
        const auto low = renderTone (change, 230.0, 2.5);
        const auto jumpedAt = (size_t) (std::ceil (kChangeSeconds * kRate / kBlock) * kBlock);
        const auto click = measure::ClickEnergy::measure (low, kRate, jumpedAt);
        EXPECT_TRUE (click.burstDb <= -80.0 || click.excessDb <= 3.0)
            << change.name << ": " << click.burstDb << " dBFS against " << click.steadyDb << " dBFS steady";
    }
}
