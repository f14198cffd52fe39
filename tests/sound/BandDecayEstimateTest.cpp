#include "sound/EngineRender.h"

#include "analysis/ImageAnalyser.h"
#include "dsp/BandDecayEstimate.h"
#include "plugin/AnalysisBlend.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

namespace
{
// A picture's analysis blended into the knobs the way the processor does it for a block.
BlockParameters blendedWithPicture (BlockParameters p, const juce::Image& picture, int mode, float influence)
{
    ImageAnalysisResult result;
    EXPECT_TRUE (ImageAnalyser::runStages (picture, mode, result, [] { return false; }));
    result.valid = true;
    p.imageInfluence = influence * 100.0f;
    AnalysisBlend::apply (p, result, influence);
    return p;
}

struct Setting
{
    const char* name;
    BlockParameters params;
    float influence;
    double rate = 48000.0;
};

BlockParameters knobs (float decay, float hf, float lf)
{
    auto p = sound::wetParameters();
    p.decayTime = decay;
    p.hfDamping = hf;
    p.lfDamping = lf;
    return p;
}
} // namespace

// The per-band decay worked out from the gain law agrees with the T30 the measures read on the
// engine's own response: knobs alone, other rates, and pictures blended in as a block does it.
TEST (BandDecayEstimate, AgreesWithTheMeasuredT30PerBand)
{
    const auto warmGradient = TestPictures::make (
        96, 64, [] (int x, int y) { return juce::Colour ((juce::uint8) (150 + x), (juce::uint8) (60 + y), 40); });
    const auto noise = TestPictures::noise (96, 64, 7u, true);

    const Setting settings[] = {
        { "defaults", knobs (2.5f, 40.0f, 20.0f), 0.0f },
        { "short, undamped", knobs (1.0f, 0.0f, 0.0f), 0.0f },
        { "long, dark", knobs (4.0f, 80.0f, 30.0f), 0.0f },
        { "thin bass", knobs (2.0f, 20.0f, 90.0f), 0.0f },
        { "defaults at 44.1 kHz", knobs (2.5f, 40.0f, 20.0f), 0.0f, 44100.0 },
        { "dark at 96 kHz", knobs (1.5f, 70.0f, 50.0f), 0.0f, 96000.0 },
        { "warm picture, chromatic, influence 100",
          blendedWithPicture (knobs (2.5f, 40.0f, 20.0f), warmGradient, 0, 1.0f), 1.0f },
        { "noise picture, structural, influence 100", blendedWithPicture (knobs (2.0f, 30.0f, 40.0f), noise, 1, 1.0f),
          1.0f },
        { "noise picture, textural, influence 50", blendedWithPicture (knobs (3.0f, 60.0f, 10.0f), noise, 3, 0.5f),
          0.5f },
    };
    // Per band, how far measured / estimated may stray from 1.
    const double tolerance[BandDecayEstimate::kNumBands] = { 0.08, 0.06, 0.06, 0.06, 0.06, 0.06, 0.08 };

    for (const auto& setting : settings)
    {
        const double rate = setting.rate;
        const auto estimate = BandDecayEstimate::compute (setting.params, rate);
        const auto response =
            sound::impulseResponse (setting.params, rate, 1.2 * setting.params.decayTime + 0.5, setting.influence);
        for (int b = 0; b < BandDecayEstimate::kNumBands; ++b)
        {
            const double centre = BandDecayEstimate::kCentresHz[(size_t) b];
            const double measured = sound::bandT30 (response, rate, centre);
            EXPECT_NEAR (measured / estimate[(size_t) b], 1.0, tolerance[b])
                << setting.name << ", " << centre << " Hz: estimated " << estimate[(size_t) b] << " s, measured "
                << measured << " s";
        }
    }
}
