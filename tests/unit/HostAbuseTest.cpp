/*
 * Drives a whole processor as a badly behaved host might and checks that the output stays finite
 * and under a ceiling. abuse() does the driving and fills a report; one test calls it directly,
 * the other runs it on a second thread while the main thread saves and restores state, opens
 * editors and starts analyses. Fixed seeds repeat the random choices, and a shared stop flag can
 * end the audio loop early.
 */
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace
{
// The limiter lets a peak through at no more than 0.9 × 1.2 while the input stays within ±1.
constexpr float kOutputCeiling = 1.08f + 1.0e-4f;

struct AbuseReport
{
    long long samples = 0;
    int nonFinite = 0;
    float largest = 0.0f;
};

void randomiseParameters (PrismoraProcessor& processor, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* parameter : processor.getParameters())
    {
        // The first draw picks the branch: below 0.16 gives 0, above 0.84 gives 1, together about
        // 32 in 100. Otherwise a second draw is the value.
        const float draw = unit (random);
        // A third of the time a parameter goes to one of its ends.
        const float value = draw < 0.16f ? 0.0f : draw > 0.84f ? 1.0f : unit (random);
        parameter->setValueNotifyingHost (value);
    }
}

// Runs a hostile host on this thread: sizes, rates, prepare/release cycles and parameters change
// all the time. Input stays within ±1.
AbuseReport abuse (PrismoraProcessor& processor, int blocks, unsigned seed, const std::atomic<bool>& stop)
{
    static constexpr double kRates[] = { 8000.0, 22050.0, 44100.0, 96000.0, 192000.0, 384000.0 };
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    AbuseReport report;

    int maximumBlock = 0;
    // Picks a rate and a block limit from 1 to 2048. The limit is kept outside the lambda because
    // the loop sizes its blocks by it.
    auto prepare = [&]
    {
        const double rate = kRates[random() % std::size (kRates)];
        maximumBlock = 1 + (int) (random() % 2048);
        processor.setPlayConfigDetails (2, 2, rate, maximumBlock);
        processor.prepareToPlay (rate, maximumBlock);
    };
    prepare();

    // 4096 is twice the largest block limit, so even the doubled blocks fit the memory allocated
    // here.
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks && !stop.load(); ++b)
    {
        // One draw from 0 to 99 chooses the oddity: 0 to 2 prepare again, 98 passes a single
        // channel, 99 an overlong block. A block therefore gets at most one of them.
        const auto event = random() % 100;
        if (event < 3)
        {
            processor.releaseResources();
            prepare();
        }
        randomiseParameters (processor, random);

        // Now and then a block longer than promised, as some hosts do.
        const int n = event == 99 ? maximumBlock * 2 : 1 + (int) (random() % (unsigned) maximumBlock);
        const int channels = event == 98 ? 1 : 2;
        buffer.setSize (channels, n, false, false, true);
        // Noise and silence alternate every 50 blocks: blocks 0 to 49 carry signal, 50 to 99
        // zeros, which lets the processor run on its tail.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, (b / 50) % 2 == 0 ? signal (random) : 0.0f);

        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* samples = buffer.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
            {
                // A NaN compares false, so std::max would drop it unnoticed; non-finite samples
                // are counted apart for that reason.
                if (!std::isfinite (samples[i]))
                    ++report.nonFinite;
                else
                    report.largest = std::max (report.largest, std::abs (samples[i]));
            }
        }
        report.samples += n;
    }
    return report;
}
} // namespace

TEST (HostAbuse, RandomSizesRatesCyclesAndParametersKeepTheOutputFiniteAndBounded)
{
    PrismoraProcessor processor;
    std::atomic<bool> stop { false };
    const auto report = abuse (processor, 1500, 1234u, stop);
    EXPECT_GT (report.samples, 0);
    EXPECT_EQ (report.nonFinite, 0);
    EXPECT_LE (report.largest, kOutputCeiling);
}

TEST (HostAbuse, StateAndEditorTrafficOnTheMessageThreadWhileAudioRuns)
{
    prismora::test::TemporaryFolder folder;
    const auto picture = folder.file ("picture.png");
    ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (64, 48, 2), picture));

    PrismoraProcessor processor;
    processor.loadImage (picture);

    std::atomic<bool> stop { false };
    AbuseReport report;
    // The thread uses report, processor and stop by reference, so they are declared before it, and
    // report is not read until join() has returned.
    std::thread audio ([&] { report = abuse (processor, 3000, 99u, stop); });

    // Meanwhile the host saves and restores the session and the user opens and closes the window.
    std::mt19937 random (5);
    for (int round = 0; round < 12; ++round)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        MessagePump::runFor (30);
        if (random() % 2 == 0)
            processor.setStateInformation (state.getData(), (int) state.getSize());
        if (random() % 3 == 0)
            processor.triggerAnalysis();
        MessagePump::runFor (20);
        editor.reset();
    }
    stop.store (true);
    audio.join();
    MessagePump::runFor (50);

    EXPECT_GT (report.samples, 0);
    EXPECT_EQ (report.nonFinite, 0);
    EXPECT_LE (report.largest, kOutputCeiling);
}
