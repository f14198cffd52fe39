/*
 * Runs 64 processors in one process, one thread cycling through their audio while the test thread
 * loads pictures and pumps messages. The tests check that simultaneous analyses all finish and
 * that instances can be destroyed quickly in the middle of one. Farm owns the processors and the
 * audio thread, which walks the vector without a lock. The vector and its pointers must therefore
 * stay untouched until stopAudioThread has joined that thread.
 */
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
constexpr int kInstances = 64;

void setMode (PrismoraProcessor& processor, int mode)
{
    auto* parameter = processor.getValueTreeState().getParameter ("analysisMode");
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) mode));
}

struct Farm
{
    std::vector<std::unique_ptr<PrismoraProcessor>> processors;
    std::atomic<bool> stopAudio { false };
    // Started only after the constructor has filled processors, since the thread iterates over
    // that vector from its first pass.
    std::thread audio;

    Farm()
    {
        for (int i = 0; i < kInstances; ++i)
        {
            processors.push_back (std::make_unique<PrismoraProcessor>());
            processors.back()->prepareToPlay (48000.0, 256);
            // Modes cycle through 0 to 3, so instance 5 gets mode 1. They are set before a picture
            // is loaded, and the first test later expects each analysis to carry its instance's
            // mode.
            setMode (*processors.back(), i % 4);
        }
        // One audio thread serves every instance, as a host's engine does.
        audio = std::thread (
            [this]
            {
                juce::AudioBuffer<float> buffer (2, 256);
                juce::MidiBuffer midi;
                while (!stopAudio.load())
                    for (auto& p : processors)
                    {
                        buffer.clear();
                        buffer.setSample (0, 0, 0.5f);
                        p->processBlock (buffer, midi);
                    }
            });
    }

    ~Farm() { stopAudioThread(); }

    // May be called more than once: the tests call it early and the destructor calls it again,
    // when joinable is false and nothing is left to join.
    void stopAudioThread()
    {
        stopAudio.store (true);
        if (audio.joinable())
            audio.join();
    }
};
} // namespace

TEST (ManyInstances, SixtyFourAnalysesAtOnceAllArrive)
{
    prismora::test::TemporaryFolder folder;
    Farm farm;
    for (int i = 0; i < kInstances; ++i)
    {
        const auto file = folder.file ("picture" + juce::String (i) + ".png");
        ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (96 + i, 64 + i, i), file));
        farm.processors[(size_t) i]->loadImage (file);
    }

    const bool allArrived = MessagePump::runUntil (
        [&]
        {
            // A valid result alone is not enough; the analyser's thread must have ended too.
            for (auto& p : farm.processors)
                if (!p->getAnalysis().valid || p->getAnalyser().isThreadRunning())
                    return false;
            return true;
        },
        120000);
    farm.stopAudioThread();

    ASSERT_TRUE (allArrived);
    for (int i = 0; i < kInstances; ++i)
        EXPECT_EQ (farm.processors[(size_t) i]->getAnalysis().mode, i % 4) << i;
}

TEST (ManyInstances, DestroyingEveryInstanceMidAnalysisIsQuick)
{
    // Large pictures, so that every analysis is still running when its instance goes.
    const auto picture = prismora::test::makeTestPicture (3000, 2000, 4);
    prismora::test::TemporaryFolder folder;
    const auto file = folder.file ("large.png");
    ASSERT_TRUE (prismora::test::writePng (picture, file));

    Farm farm;
    for (auto& p : farm.processors)
        p->loadImage (file);
    // The audio thread dereferences every pointer in the vector, so it must be gone before the
    // first reset below.
    farm.stopAudioThread();

    for (auto& p : farm.processors)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        p.reset();
        // The limit of three seconds applies to each instance, not to all 64 together.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 3000.0);
    }
    MessagePump::runFor (100); // results posted before destruction find their instances gone
}
