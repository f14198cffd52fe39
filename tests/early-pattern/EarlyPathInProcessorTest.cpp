// The picture's early pattern as the processor plays it, for every fixture picture in every mode:
// as loud as the network, and handing over to the network's build-up inside its window.
#include "PatternMeasures.h"

#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
const char* const kModeNames[] = { "Chromatic", "Structural", "Spectral", "Textural" };
const char* const kFixtures[] = { "dark-interior", "bright-landscape", "busy-texture", "flat-grey", "stripes",
                                  "noise",         "underwater",       "night-city" };

using testing_helpers::setParameter;

std::unique_ptr<PrismoraProcessor> processorFor (const std::string& fixture, int mode, float earlyMix)
{
    auto processor = std::make_unique<PrismoraProcessor>();
    setParameter (*processor, "analysisMode", (float) mode);
    setParameter (*processor, "earlyReflMix", earlyMix);
    setParameter (*processor, "imageInfluence", 100.0f);
    setParameter (*processor, "wetDryMix", 100.0f);
    setParameter (*processor, "preDelay", 0.0f);
    processor->loadImage (juce::File (PRISMORA_FIXTURES_DIR).getChildFile (fixture + ".png"));
    EXPECT_TRUE (MessagePump::runUntil (
        [&] { return processor->getAnalysis().valid && !processor->getAnalyser().isThreadRunning(); }, 20000));
    processor->setPlayConfigDetails (2, 2, kRate, kBlock);
    processor->prepareToPlay (kRate, kBlock);
    return processor;
}

// Pink noise by Paul Kellet's refined filter of seeded white noise.
std::vector<float> pinkNoise (int n, float level, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    std::vector<float> out ((size_t) n);
    for (auto& sample : out)
    {
        const float w = white (random);
        b0 = 0.99886f * b0 + w * 0.0555179f;
        b1 = 0.99332f * b1 + w * 0.0750759f;
        b2 = 0.96900f * b2 + w * 0.1538520f;
        b3 = 0.86650f * b3 + w * 0.3104856f;
        b4 = 0.55000f * b4 + w * 0.5329522f;
        b5 = -0.7616f * b5 - w * 0.0168980f;
        sample = level * 0.11f * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f);
        b6 = w * 0.115926f;
    }
    return out;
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

struct Case
{
    std::string fixture;
    int mode;
};

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const char* fixture : kFixtures)
        for (int mode = 0; mode < 4; ++mode)
            cases.push_back ({ fixture, mode });
    return cases;
}

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    auto name = info.param.fixture + "_" + kModeNames[info.param.mode];
    std::replace (name.begin(), name.end(), '-', '_');
    return name;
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

INSTANTIATE_TEST_SUITE_P (FixturesByMode, EarlyPathInProcessor, ::testing::ValuesIn (allCases()), caseName);
} // namespace
