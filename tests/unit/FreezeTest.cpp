#include "analysis/ImageAnalyser.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestHelpers.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using testing_helpers::setParameter;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

float raw (PrismoraProcessor& processor, const char* id)
{
    return processor.getValueTreeState().getRawParameterValue (id)->load();
}

// A processor with a picture installed, so that the early reflections run too, at full influence.
void prepareWithPicture (PrismoraProcessor& processor)
{
    ImageAnalysisResult result;
    ASSERT_TRUE (
        ImageAnalyser::runStages (prismora::test::makeTestPicture (48, 32, 3), 0, result, [] { return false; }));
    result.valid = true;
    processor.receiveAnalysisResult (std::move (result));
    processor.handleAsyncUpdate();
    setParameter (processor, "imageInfluence", 100.0f);
    setParameter (processor, "earlyReflMix", 100.0f);
    setParameter (processor, "wetDryMix", 40.0f);
    setParameter (processor, "decayTime", 6.0f);
    processor.setPlayConfigDetails (2, 2, kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
}

// Renders input in blocks, with freeze switched on at the block that starts at freezeFrom.
juce::AudioBuffer<float> renderFreezingAt (PrismoraProcessor& processor, const juce::AudioBuffer<float>& input,
                                           int freezeFrom)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += kBlock)
    {
        if (start == freezeFrom)
            setParameter (processor, "freeze", 1.0f);
        const int length = juce::jmin (kBlock, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);
        processor.processBlock (block, midi);
    }
    return output;
}
} // namespace

// Two renders that share their input until just after the send has faded out, and then get a silent
// and a loud, different input: from there on they differ by exactly the dry part of the difference.
// The new input reaches neither the lines nor the early reflections, and the dry signal passes.
TEST (Freeze, InputWhileFrozenReachesOnlyTheDryPath)
{
    const int freezeFrom = 40 * kBlock;
    const int divergeFrom = freezeFrom + (int) (0.035 * kRate);
    const int total = freezeFrom + (int) kRate;

    juce::AudioBuffer<float> silentAfter (2, total), loudAfter (2, total);
    testing_helpers::fillNoise (silentAfter, 5, 0.25f);
    testing_helpers::fillNoise (loudAfter, 9, 0.3f);
    for (int c = 0; c < 2; ++c)
    {
        loudAfter.copyFrom (c, 0, silentAfter, c, 0, divergeFrom);
        silentAfter.clear (c, divergeFrom, total - divergeFrom);
    }

    PrismoraProcessor a, b;
    prepareWithPicture (a);
    prepareWithPicture (b);
    const auto outA = renderFreezingAt (a, silentAfter, freezeFrom);
    const auto outB = renderFreezingAt (b, loudAfter, freezeFrom);
    ASSERT_LT (testing_helpers::peakOf (outB), 0.9f) << "the limiter must stay out of the comparison";

    const float dryGain = 1.0f - 0.4f;
    double worst = 0.0, frozenEnergy = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int k = divergeFrom; k < total; ++k)
        {
            const float dryDifference = (loudAfter.getSample (c, k) - silentAfter.getSample (c, k)) * dryGain;
            worst = std::max (worst, (double) std::abs (outB.getSample (c, k) - outA.getSample (c, k) - dryDifference));
            frozenEnergy += (double) outA.getSample (c, k) * outA.getSample (c, k);
        }
    EXPECT_LT (worst, 1.0e-6);
    // The silent render's output is the frozen tail alone, and it sounds.
    EXPECT_GT (std::sqrt (frozenEnergy / (2.0 * (total - divergeFrom))), 0.003);
}

// A state saved before freeze existed has no value for it: restored over a frozen instance it turns
// freeze off, and the instance renders exactly what one that never had freeze on renders.
TEST (Freeze, AStateWithoutItRestoresItOffAndRendersTheSame)
{
    PrismoraProcessor saved;
    setParameter (saved, "decayTime", 4.0f);
    setParameter (saved, "shimmerAmount", 30.0f);
    setParameter (saved, "freeze", 1.0f);
    juce::MemoryBlock block;
    saved.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    auto* freezeChild = xml->getChildByAttribute ("id", "freeze");
    ASSERT_NE (freezeChild, nullptr);
    xml->removeChildElement (freezeChild, true);
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);

    PrismoraProcessor wasFrozen, plain;
    setParameter (wasFrozen, "freeze", 1.0f);
    wasFrozen.setStateInformation (old.getData(), (int) old.getSize());
    setParameter (plain, "decayTime", 4.0f);
    setParameter (plain, "shimmerAmount", 30.0f);
    EXPECT_EQ (raw (wasFrozen, "freeze"), 0.0f);
    EXPECT_EQ (raw (wasFrozen, "decayTime"), 4.0f);

    juce::AudioBuffer<float> input (2, (int) kRate);
    testing_helpers::fillNoise (input, 11, 0.3f);
    for (int c = 0; c < 2; ++c)
        input.clear (c, (int) (0.1 * kRate), input.getNumSamples() - (int) (0.1 * kRate));
    for (auto* p : { &wasFrozen, &plain })
    {
        p->setPlayConfigDetails (2, 2, kRate, kBlock);
        p->prepareToPlay (kRate, kBlock);
    }
    const auto restored = testing_helpers::render (wasFrozen, input, kBlock);
    const auto reference = testing_helpers::render (plain, input, kBlock);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (restored.getReadPointer (c), reference.getReadPointer (c),
                                sizeof (float) * (size_t) input.getNumSamples()),
                   0)
            << "channel " << c;
}
