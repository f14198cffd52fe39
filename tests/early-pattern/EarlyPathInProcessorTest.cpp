// The picture's early pattern as the processor plays it, for every fixture picture in every mode:
// as loud as the network, and handing over to the network's build-up inside its window.
#include "PatternMeasures.h"

#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/FixturePictures.h"
#include "support/PinkNoise.h"
#include "support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
using FixturePictures::Case;
using testing_helpers::setParameter;
using testing_signals::pinkNoise;

std::unique_ptr<PrismoraProcessor> processorFor (const std::string& fixture, int mode, float earlyMix)
{
    auto processor = std::make_unique<PrismoraProcessor>();
    setParameter (*processor, "analysisMode", (float) mode);
    setParameter (*processor, "earlyReflMix", earlyMix);
    setParameter (*processor, "imageInfluence", 100.0f);
    setParameter (*processor, "wetDryMix", 100.0f);
    setParameter (*processor, "preDelay", 0.0f);
    processor->loadImage (FixturePictures::file (fixture));
    EXPECT_TRUE (MessagePump::runUntil (
        [&] { return processor->getAnalysis().valid && !processor->getAnalyser().isThreadRunning(); }, 20000));
    processor->setPlayConfigDetails (2, 2, kRate, kBlock);
    processor->prepareToPlay (kRate, kBlock);
    return processor;
}

// Both channels of the output for the same input in both, and extra samples of silence after it.
std::vector<float> render (PrismoraProcessor& processor, const std::vector<float>& input, int extra,
                           std::vector<float>* right = nullptr)
{
    std::vector<float> left;
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int start = 0; start < (int) input.size() + extra; start += kBlock)
    {
        buffer.clear();
        for (int i = 0; i < kBlock && start + i < (int) input.size(); ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, input[(size_t) (start + i)]);
        processor.processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
        if (right != nullptr)
            right->insert (right->end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + kBlock);
    }
    return left;
}

class EarlyPathInProcessor : public ::testing::TestWithParam<Case>
{
};

TEST_P (EarlyPathInProcessor, AsLoudAsTheNetworkForPinkNoise)
{
    const auto input = pinkNoise (96000, 0.03f, 2);
    auto both = processorFor (GetParam().fixture, GetParam().mode, 100.0f);
    auto networkOnly = processorFor (GetParam().fixture, GetParam().mode, 0.0f);
    std::vector<float> bothRight, networkRight;
    const auto a = render (*both, input, 0, &bothRight);
    const auto b = render (*networkOnly, input, 0, &networkRight);

    // From half a second on, each channel: the early part is what the path adds.
    for (int c = 0; c < 2; ++c)
    {
        const auto& withEarly = c == 0 ? a : bothRight;
        const auto& network = c == 0 ? b : networkRight;
        double earlyEnergy = 0.0, networkEnergy = 0.0;
        for (size_t i = 24000; i < withEarly.size(); ++i)
        {
            earlyEnergy += std::pow ((double) withEarly[i] - network[i], 2.0);
            networkEnergy += (double) network[i] * network[i];
        }
        EXPECT_NEAR (10.0 * std::log10 (earlyEnergy / networkEnergy), 0.0, 3.0) << (c == 0 ? "left" : "right");
    }
}

TEST_P (EarlyPathInProcessor, NetworkBuildUpStartsInsideTheEarlyWindow)
{
    auto networkOnly = processorFor (GetParam().fixture, GetParam().mode, 0.0f);
    const int at = 24 * kBlock; // past the fade-in and the lines' glide to the picture's lengths
    std::vector<float> impulse ((size_t) at + 1, 0.0f);
    impulse[(size_t) at] = 0.5f;
    std::vector<float> right;
    auto left = render (*networkOnly, impulse, 24000, &right);
    left.erase (left.begin(), left.begin() + at);
    right.erase (right.begin(), right.begin() + at);

    const double window = networkOnly->getEarlyReflections().getHeardPattern().windowSeconds;
    ASSERT_GT (window, 0.0);
    // The network's first sound within 40 dB of its peak comes before the early window ends.
    const int onset = PatternMeasures::onset (left, right, 40.0);
    ASSERT_GE (onset, 0);
    EXPECT_LT (onset / kRate, window) << "window " << window * 1000.0 << " ms";
}

INSTANTIATE_TEST_SUITE_P (FixturesByMode, EarlyPathInProcessor, ::testing::ValuesIn (FixturePictures::allCases()),
                          FixturePictures::caseName);
} // namespace
