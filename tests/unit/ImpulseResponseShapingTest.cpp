#include "dsp/ImpulseResponseShaper.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

namespace
{
void setDecay (PrismoraProcessor& processor, float seconds)
{
    auto* decay = processor.getValueTreeState().getParameter ("decayTime");
    decay->setValueNotifyingHost (decay->convertTo0to1 (seconds));
}

void install (PrismoraProcessor& processor, std::vector<float> response, double sampleRate)
{
    ImageAnalysisResult result;
    result.impulseResponse = std::move (response);
    result.impulseResponseSampleRate = sampleRate;
    result.valid = true;
    processor.receiveAnalysisResult (std::move (result));
    processor.handleUpdateNowIfNeeded();
}
} // namespace

TEST (ImpulseResponseShaping, HalfSecondCutWithRaisedCosineFade)
{
    const std::vector<float> ones (44100, 1.0f);
    const auto shaped = ImpulseResponseShaper::shape (ones, 22050.0, 1.0f, 60.0f);
    ASSERT_EQ (shaped.size(), 11025u);

    auto envelope = [] (int i) { return std::exp (-3.0f * ((float) i / 22050.0f) / 60.0f); };
    EXPECT_FLOAT_EQ (shaped[8819], envelope (8819));
    EXPECT_FLOAT_EQ (shaped[8820], envelope (8820)); // the fade starts at 1
    EXPECT_NEAR (shaped[8820 + 1102], envelope (8820 + 1102) * 0.5f, 1.0e-3f);
    EXPECT_LT (shaped[11024], 1.0e-5f);

    const auto atHostRate = ImpulseResponseShaper::shape (std::vector<float> (30000, 1.0f), 44100.0, 1.0f, 2.5f);
    EXPECT_EQ (atHostRate.size(), 22050u);

    const auto shortResponse = ImpulseResponseShaper::shape (std::vector<float> (100, 1.0f), 44100.0, 1.0f, 2.5f);
    EXPECT_EQ (shortResponse.size(), 100u);
    EXPECT_FLOAT_EQ (shortResponse[99], std::exp (-3.0f * (99.0f / 44100.0f) / 2.5f));
}

TEST (ImpulseResponseShaping, DecayEnvelopeAndGain)
{
    const auto shaped = ImpulseResponseShaper::shape (std::vector<float> (22050, 1.0f), 44100.0, 2.0f, 2.5f);
    // A quarter second at 2.5 s: exp(-3 * 0.25 / 2.5) = exp(-0.3); half a second would be exp(-0.6).
    EXPECT_NEAR (shaped[11025] / 2.0f, std::exp (-0.3f), 1.0e-6f);
    EXPECT_NEAR (std::exp (-3.0f * 0.5f / 2.5f), 0.549f, 1.0e-3f);
    EXPECT_FLOAT_EQ (shaped[0], 2.0f);

    EXPECT_FLOAT_EQ (ImpulseResponseShaper::normalisingGain ({ 0.0f, -0.25f, 0.1f }), 2.0f);
    EXPECT_FLOAT_EQ (ImpulseResponseShaper::normalisingGain ({ 1.0e-7f }), 1.0f);
    EXPECT_FLOAT_EQ (ImpulseResponseShaper::normalisingGain ({}), 1.0f);
}

TEST (ImpulseResponseShaping, InstalledResultBuildsThePatternForTheCurrentDecay)
{
    // The pattern's window follows the room size up to a third of the decay: 120 ms for the largest
    // room at the default 2.5 s, a third of 0.15 s once the decay is that short.
    PrismoraProcessor processor;
    std::vector<float> response (44100, 0.0f);
    response[0] = 0.25f;
    response[100] = -0.125f;
    ImageAnalysisResult result;
    result.impulseResponse = response;
    result.impulseResponseSampleRate = 22050.0;
    result.roomSize = 1.0f;
    result.valid = true;
    processor.receiveAnalysisResult (std::move (result));
    processor.handleUpdateNowIfNeeded();

    auto& early = processor.getEarlyReflections();
    EXPECT_EQ (early.getLoadCount(), 1);
    EXPECT_FLOAT_EQ (early.getAppliedDecay(), 2.5f);
    auto heard = early.getHeardPattern();
    EXPECT_EQ (heard.sampleRate, ConvolutionEarlyReflections::kRateBeforePrepare);
    EXPECT_FLOAT_EQ (heard.windowSeconds, 0.12f);
    EXPECT_EQ (heard.left.size(), heard.right.size());
    EXPECT_EQ (heard.left.size(), (size_t) std::ceil (1.25 * 0.12 * 48000.0));

    setDecay (processor, 0.15f);
    processor.applyDecayAndReloadIR();
    EXPECT_EQ (early.getLoadCount(), 2);
    heard = early.getHeardPattern();
    EXPECT_FLOAT_EQ (heard.windowSeconds, 0.05f);

    // A result with an empty response keeps the loaded one.
    install (processor, {}, 22050.0);
    EXPECT_EQ (early.getLoadCount(), 2);
    EXPECT_EQ (early.getBaseResponse().size(), 44100u);
    EXPECT_EQ (early.getHeardPattern().left, heard.left);
}

TEST (ImpulseResponseShaping, TimerRebuildsOnlyForChangesAboveOnePercent)
{
    PrismoraProcessor processor;
    processor.stopTimer(); // the test drives the ticks
    processor.timerCallback();
    EXPECT_EQ (processor.getEarlyReflections().getLoadCount(), 0); // nothing to rebuild yet

    install (processor, std::vector<float> (2000, 0.1f), 22050.0);
    ASSERT_EQ (processor.getEarlyReflections().getLoadCount(), 1);
    processor.timerCallback(); // the decay is the one just applied
    EXPECT_EQ (processor.getEarlyReflections().getLoadCount(), 1);
    setDecay (processor, 3.0f); // the timer hands the knob's value on
    processor.timerCallback();
    ASSERT_EQ (processor.getEarlyReflections().getLoadCount(), 2);
    EXPECT_FLOAT_EQ (processor.getEarlyReflections().getAppliedDecay(), 3.0f);

    // The early-reflection path keeps the pace; the processor's timer hands it the clock.
    auto& early = processor.getEarlyReflections();
    struct Step
    {
        float decay;
        juce::int64 msSincePreviousTick;
        int expectedLoads;
    };
    const Step steps[] = {
        { 3.02f, 0, 2 }, // 0.7 %: ignored
        { 3.2f, 10, 2 }, // 7 %, but too soon after the previous rebuild
        { 3.2f, 60, 3 }, // now late enough
        { 3.2f, 60, 3 }, // no further change
        { 0.1f, 60, 4 },
    };
    // The processor's tick above rebuilt at about this time.
    juce::int64 now = juce::Time::currentTimeMillis();
    for (const auto& step : steps)
    {
        now += step.msSincePreviousTick;
        early.followDecay (step.decay, now);
        EXPECT_EQ (early.getLoadCount(), step.expectedLoads) << "decay " << step.decay;
    }
    EXPECT_NEAR (early.getAppliedDecay(), 0.1f, 1.0e-6f);
}
