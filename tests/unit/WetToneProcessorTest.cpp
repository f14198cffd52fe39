/*
 * Renders the same noise through separate processor instances and compares the outputs sample for
 * sample, so a change too small to hear still fails a test. Parameters or a saved state go in
 * first, then the instance is prepared, then it plays in blocks of 512 samples at 48 kHz. The
 * exact comparison relies on two instances giving identical output for identical input and
 * settings; anything in the processor that varied from one instance to the next would break these
 * tests.
 */
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using testing_helpers::setParameter;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void prepare (PrismoraProcessor& processor)
{
    // prepareToPlay does not record the rate and block size that getSampleRate and getBlockSize
    // report, so they are set first, as a host does.
    processor.setRateAndBufferSizeDetails (kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
}

juce::AudioBuffer<float> noise (double seconds)
{
    juce::AudioBuffer<float> input (2, (int) (seconds * kRate));
    testing_helpers::fillNoise (input, 7u, 0.25f);
    return input;
}

// Renders block by block, calling beforeBlock with each block's start time first.
juce::AudioBuffer<float> renderWith (PrismoraProcessor& processor, const juce::AudioBuffer<float>& input,
                                     const std::function<void (double)>& beforeBlock)
{
    // A deep copy: processing happens in place, and the caller's input must stay intact for the
    // other renders it is compared with.
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += kBlock)
    {
        beforeBlock ((double) start / kRate);
        const int length = juce::jmin (kBlock, output.getNumSamples() - start);
        // Refers to the samples in output without copying, so processBlock writes its result
        // straight there. The last block may be short: 3 s is 144000 samples, which is 281 full
        // blocks and one of 128.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);
        processor.processBlock (block, midi);
    }
    return output;
}

// Exact equality on both channels, with no tolerance. Both buffers need two channels, and b must
// be at least as long as a; a start at or past the end of a compares nothing and returns true.
bool sameFrom (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from)
{
    for (int c = 0; c < 2; ++c)
        for (int k = from; k < a.getNumSamples(); ++k)
            if (a.getSample (c, k) != b.getSample (c, k))
                return false;
    return true;
}

juce::MemoryBlock saveState (PrismoraProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

// At their off positions the cuts and the ducking do not run: the output is the bytes it was before
// they existed, whatever the release; and once they are turned back off and have faded out, the
// output is again exactly that of an instance that never had them on.
TEST (WetToneProcessor, OffPositionsRenderTheSameBytesAndReturningToThemRestoresThem)
{
    const auto input = noise (3.0);

    PrismoraProcessor plain;
    prepare (plain);
    const auto reference = testing_helpers::render (plain, input, kBlock);

    PrismoraProcessor explicitOff;
    setParameter (explicitOff, "lowCut", 20.0f);
    setParameter (explicitOff, "highCut", 20000.0f);
    setParameter (explicitOff, "duckAmount", 0.0f);
    setParameter (explicitOff, "duckRelease", 1500.0f);
    prepare (explicitOff);
    EXPECT_TRUE (sameFrom (testing_helpers::render (explicitOff, input, kBlock), reference, 0));

    PrismoraProcessor visited;
    // Never set back, so the closing comparison holds with the release still at 50.
    setParameter (visited, "duckRelease", 50.0f);
    prepare (visited);
    const auto output = renderWith (visited, input,
                                    [&] (double t)
                                    {
                                        // Evaluated at block starts, so the controls come on at
                                        // sample 9728 (block 19, about 0.203 s) and go off at
                                        // 48128 (block 94, about 1.003 s).
                                        const bool on = t >= 0.2 && t < 1.0;
                                        setParameter (visited, "lowCut", on ? 400.0f : 20.0f);
                                        setParameter (visited, "highCut", on ? 3000.0f : 20000.0f);
                                        setParameter (visited, "duckAmount", on ? 20.0f : 0.0f);
                                    });
    EXPECT_FALSE (sameFrom (output, reference, (int) (0.3 * kRate))) << "the controls did nothing";
    // Leaves about a second after the switch back for the fades to finish and for whatever the
    // processor still holds of the altered sound to vanish completely.
    EXPECT_TRUE (sameFrom (output, reference, (int) (2.0 * kRate)));
}

// A state saved before these parameters existed restores them to off, over whatever they were, and
// renders the same bytes as that state with them saved at off.
TEST (WetToneProcessor, OldStatesLoadWithTheNewControlsOffAndRenderTheSameBytes)
{
    PrismoraProcessor source;
    setParameter (source, "decayTime", 4.0f);
    setParameter (source, "wetDryMix", 70.0f);
    setParameter (source, "shimmerAmount", 20.0f);
    const auto full = saveState (source);

    auto xml = juce::AudioProcessor::getXmlFromBinary (full.getData(), (int) full.getSize());
    ASSERT_NE (xml, nullptr);
    for (const char* id : { "lowCut", "highCut", "duckAmount", "duckRelease" })
    {
        // The entry must be there to begin with, or removing it would prove nothing.
        auto* entry = xml->getChildByAttribute ("id", id);
        ASSERT_NE (entry, nullptr) << id;
        xml->removeChildElement (entry, true);
    }
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);

    PrismoraProcessor restored;
    // Values away from off, so a restore that merely skipped missing entries would leave them
    // standing and fail below.
    setParameter (restored, "lowCut", 300.0f);
    setParameter (restored, "highCut", 2000.0f);
    setParameter (restored, "duckAmount", 12.0f);
    setParameter (restored, "duckRelease", 900.0f);
    restored.setStateInformation (old.getData(), (int) old.getSize());
    auto& tree = restored.getValueTreeState();
    EXPECT_FLOAT_EQ (tree.getRawParameterValue ("lowCut")->load(), 20.0f);
    EXPECT_FLOAT_EQ (tree.getRawParameterValue ("highCut")->load(), 20000.0f);
    EXPECT_FLOAT_EQ (tree.getRawParameterValue ("duckAmount")->load(), 0.0f);
    EXPECT_FLOAT_EQ (tree.getRawParameterValue ("duckRelease")->load(), 300.0f);
    EXPECT_FLOAT_EQ (tree.getRawParameterValue ("decayTime")->load(), 4.0f);

    PrismoraProcessor current;
    current.setStateInformation (full.getData(), (int) full.getSize());

    const auto input = noise (1.0);
    prepare (restored);
    prepare (current);
    EXPECT_TRUE (sameFrom (testing_helpers::render (restored, input, kBlock),
                           testing_helpers::render (current, input, kBlock), 0));
}
