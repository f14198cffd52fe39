/*
 * Measures how long the processor's tail takes to die away and how that depends on the sample rate
 * and on decayTime. impulseResponse() renders one fully wet impulse, t30() turns it into seconds,
 * and the tests compare ratios of those times rather than fixed values.
 */
#include "support/DecayMeasurement.h"
#include "support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
// The processor's wet response to an impulse, both channels' energy together.
std::vector<float> impulseResponse (double sampleRate, float decayTime)
{
    PrismoraProcessor processor;
    setParameter (processor, "wetDryMix", 100.0f);
    setParameter (processor, "decayTime", decayTime);
    processor.prepareToPlay (sampleRate, 512);

    // Past the fade-in and the control ramps before the impulse.
    const int lead = (int) (0.1 * sampleRate);
    // The render outlasts the nominal decay: a setting of 2.5 s gives 3.75 s after the impulse.
    const int length = lead + (int) ((1.3 * decayTime + 0.5) * sampleRate);
    juce::AudioBuffer<float> input (2, length);
    input.clear();
    input.setSample (0, lead, 0.5f);
    input.setSample (1, lead, 0.5f);
    const auto out = render (processor, input, 512);

    std::vector<float> response;
    response.reserve ((size_t) (length - lead) * 2);
    for (int k = lead; k < length; ++k)
    {
        // Interleaving keeps the summed energy of both channels in the backward integration.
        response.push_back (out.getSample (0, k));
        response.push_back (out.getSample (1, k));
    }
    return response;
}

double t30 (double sampleRate, float decayTime)
{
    // The interleaved response holds two values per sample period, hence twice the rate; with the
    // plain rate every time would come out doubled.
    return decay::t30Seconds (impulseResponse (sampleRate, decayTime), 2.0 * sampleRate);
}
} // namespace

TEST (ReverbDecay, BroadbandDecayIsTheSameAtEverySampleRate)
{
    const double at48 = t30 (48000.0, 2.5f);
    ASSERT_GT (at48, 0.5);
    for (double rate : { 44100.0, 96000.0 })
        EXPECT_NEAR (t30 (rate, 2.5f) / at48, 1.0, 0.05) << rate << " Hz against " << at48 << " s at 48 kHz";
}

TEST (ReverbDecay, DecayTimeLengthensTheTail)
{
    const double shortTail = t30 (48000.0, 1.0f);
    const double longTail = t30 (48000.0, 4.0f);
    ASSERT_GT (shortTail, 0.2);
    // Four times the setting need not give exactly four times the measured tail, so anything
    // between 2.5 and 5 times passes.
    EXPECT_GT (longTail, 2.5 * shortTail) << shortTail << " s against " << longTail << " s";
    EXPECT_LT (longTail, 5.0 * shortTail);
}
