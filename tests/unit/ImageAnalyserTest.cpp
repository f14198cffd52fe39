/*
 * Checks the background image analysis: what it delivers, on which thread, how progress moves, and
 * how a run ends when it is replaced, cancelled or destroyed. The analyser works on its own thread
 * and hands its result to a callback on the message thread, so the tests must pump messages for a
 * delivery to arrive. A subclass stops the analysis at a gate, which lets a test act at a known
 * point in the middle of a run. Results are compared with the same stages run directly in the
 * test.
 */
#include "analysis/ImageAnalyser.h"
#include "plugin/MessagePump.h"

#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

namespace
{
// Holds the analysis at its first cancellation point until released (or until the thread is told to
// exit), so a test can look at a running analysis; optionally cancels after a number of checks.
class GatedAnalyser : public ImageAnalyser
{
public:
    // The thread has to stop here and not in the base destructor: by then the events and the
    // override that the running stage uses would already be gone.
    ~GatedAnalyser() override { stopThread (3000); }

    juce::WaitableEvent reachedGate, openGate;
    std::atomic<bool> holdAtGate { true };
    std::atomic<int> cancelAfterChecks { -1 };
    std::atomic<int> checks { 0 };

private:
    // Runs on the analysis thread, hence the atomics and events. exchange (false) lets only one
    // check hold, so a later request passes unless a test sets holdAtGate again. While held it
    // wakes every millisecond to see whether the thread should exit. checks counts on across
    // requests, and a negative cancelAfterChecks never cancels.
    bool stageShouldExit() override
    {
        const int n = ++checks;
        if (holdAtGate.exchange (false))
        {
            reachedGate.signal();
            while (!openGate.wait (1))
                if (threadShouldExit())
                    return true;
        }
        if (cancelAfterChecks >= 0 && n >= cancelAfterChecks)
            return true;
        return ImageAnalyser::stageShouldExit();
    }
};

struct Deliveries
{
    std::vector<ImageAnalysisResult> results;
    std::vector<int> tags;

    // The callback keeps a pointer to this object, so it must not run after the object is gone.
    // The vectors need no lock because deliveries arrive while the test itself pumps messages.
    ImageAnalyser::ResultCallback receiver (int tag)
    {
        return [this, tag] (ImageAnalysisResult r)
        {
            results.push_back (std::move (r));
            tags.push_back (tag);
        };
    }
};

bool waitForDelivery (const Deliveries& d, size_t count, int timeoutMs = 10000)
{
    return MessagePump::runUntil ([&] { return d.results.size() >= count; }, timeoutMs);
}
} // namespace

TEST (ImageAnalyser, DeliversTheSameRecordAsTheStagesOnTheMessageThread)
{
    const auto picture = TestPictures::gradient (70, 50);
    ImageAnalyser analyser;
    Deliveries d;
    bool onMessageThread = false;

    analyser.analyse (picture, 1,
                      [&] (ImageAnalysisResult r)
                      {
                          onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                          d.results.push_back (std::move (r));
                      });
    ASSERT_TRUE (waitForDelivery (d, 1));

    ImageAnalysisResult expected;
    expected.mode = 1;
    // Runs the stages directly, with a check that never cancels, to get the record to compare
    // with.
    ASSERT_TRUE (ImageAnalyser::runStages (picture, 1, expected, [] { return false; }));

    const auto& r = d.results.front();
    EXPECT_TRUE (onMessageThread);
    EXPECT_TRUE (r.valid);
    EXPECT_TRUE (r.hasFeedbackMatrix);
    EXPECT_EQ (r.mode, 1);
    EXPECT_EQ (r.impulseResponse, expected.impulseResponse);
    EXPECT_EQ (r.feedbackMatrix, expected.feedbackMatrix);
    EXPECT_EQ (r.delayTimesMs, expected.delayTimesMs);
    EXPECT_EQ (analyser.progress.load(), 1.0f);
}

TEST (ImageAnalyser, ProgressGoesFromZeroToAStartToDone)
{
    GatedAnalyser analyser;
    Deliveries d;

    // A null picture is not analysed: progress is reset and stays there, nothing arrives.
    analyser.analyse (juce::Image(), 0, d.receiver (0));
    EXPECT_EQ (analyser.progress.load(), 0.0f);
    analyser.holdAtGate = false;
    analyser.analyse (TestPictures::noise (20, 20, 1, true), 0, d.receiver (1));
    ASSERT_TRUE (waitForDelivery (d, 1));
    EXPECT_EQ (analyser.progress.load(), 1.0f);

    analyser.analyse (juce::Image(), 0, d.receiver (2));
    EXPECT_EQ (analyser.progress.load(), 0.0f);
    MessagePump::runFor (100);
    EXPECT_EQ (analyser.progress.load(), 0.0f);

    // A real request: never the previous 1.0 at the start, exactly 0.05 while the stage works.
    analyser.holdAtGate = true;
    analyser.analyse (TestPictures::noise (20, 20, 2, true), 0, d.receiver (3));
    const float atStart = analyser.progress.load();
    // The thread may or may not have begun by now, so both values are right; the 1.0 of the
    // earlier run is not.
    EXPECT_TRUE (atStart == 0.0f || atStart == 0.05f) << atStart;
    ASSERT_TRUE (analyser.reachedGate.wait (10000));
    EXPECT_EQ (analyser.progress.load(), 0.05f);
    EXPECT_TRUE (analyser.isThreadRunning());

    analyser.openGate.signal();
    ASSERT_TRUE (waitForDelivery (d, 2));
    EXPECT_EQ (analyser.progress.load(), 1.0f);
    // The two null pictures, tags 0 and 2, delivered nothing.
    EXPECT_EQ (d.tags, (std::vector<int> { 1, 3 }));
}

TEST (ImageAnalyser, ANewRequestCancelsTheOneInFlight)
{
    GatedAnalyser analyser;
    Deliveries d;

    analyser.analyse (TestPictures::noise (40, 30, 1, true), 2, d.receiver (1));
    ASSERT_TRUE (analyser.reachedGate.wait (10000)); // the first is mid-stage
    // The gate is never opened, so the first run can end only by being told to exit. The second is
    // not held, because the first used up holdAtGate.
    analyser.analyse (TestPictures::gradient (30, 40), 3, d.receiver (2));

    ASSERT_TRUE (waitForDelivery (d, 1));
    MessagePump::runFor (200);
    ASSERT_EQ (d.tags, (std::vector<int> { 2 }));
    EXPECT_EQ (d.results.front().mode, 3);
    EXPECT_TRUE (d.results.front().valid);
}

TEST (ImageAnalyser, DestructionDuringAnAnalysisIsQuickAndSilent)
{
    // Shared with the callback, so a late delivery would still find a live counter.
    auto delivered = std::make_shared<std::atomic<int>> (0);
    auto analyser = std::make_unique<GatedAnalyser>();
    analyser->analyse (TestPictures::noise (64, 64, 3, true), 0, [delivered] (ImageAnalysisResult) { ++*delivered; });
    ASSERT_TRUE (analyser->reachedGate.wait (10000));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    analyser.reset();
    // 3000 ms is also the stopThread limit, so staying below it means that the thread left the
    // gate by itself.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 3000.0);

    MessagePump::runFor (200);
    EXPECT_EQ (delivered->load(), 0);
}

TEST (ImageAnalyser, CancellationInsideTheStageDeliversNothing)
{
    GatedAnalyser analyser;
    analyser.holdAtGate = false;
    analyser.cancelAfterChecks = 10;
    Deliveries d;

    analyser.analyse (TestPictures::noise (50, 50, 4, true), 0, d.receiver (1));
    // Waits for the thread to end, since no delivery is expected; the extra 100 ms would let a
    // stray one show.
    MessagePump::runUntil ([&] { return !analyser.isThreadRunning(); }, 10000);
    MessagePump::runFor (100);
    EXPECT_TRUE (d.results.empty());
    EXPECT_EQ (analyser.checks.load(), 10); // stopped at the check that asked it to
    EXPECT_EQ (analyser.progress.load(), 0.05f);
}

TEST (ImageAnalyser, UnknownModeDeliversTheDefaultRecordWithATopology)
{
    for (const int mode : { 4, 17, -1 })
    {
        ImageAnalyser analyser;
        Deliveries d;
        analyser.analyse (TestPictures::gradient (30, 30), mode, d.receiver (mode));
        ASSERT_TRUE (waitForDelivery (d, 1));

        const auto& r = d.results.front();
        const ImageAnalysisResult defaults;
        EXPECT_TRUE (r.valid);
        EXPECT_TRUE (r.hasFeedbackMatrix);
        EXPECT_EQ (r.mode, mode);
        EXPECT_TRUE (r.impulseResponse.empty());
        EXPECT_EQ (r.impulseResponseSampleRate, 44100.0);
        EXPECT_EQ (r.brightness, defaults.brightness);
        EXPECT_EQ (r.featureVector, defaults.featureVector);
        // The other fields checked stay at their defaults, but the matrix is still worked out from
        // the picture.
        EXPECT_NE (r.feedbackMatrix, defaults.feedbackMatrix);
    }
}

TEST (ImageAnalyser, WorksOnItsOwnCopyOfThePicture)
{
    auto picture = TestPictures::noise (48, 48, 6, true);
    const auto original = picture.createCopy();

    GatedAnalyser analyser;
    Deliveries d;
    analyser.analyse (picture, 0, d.receiver (1));
    ASSERT_TRUE (analyser.reachedGate.wait (10000));
    // juce::Image shares its pixels between copies of the handle, so an analyser that kept only
    // the handle would now see white. The gate makes sure that the painting happens while the
    // analysis is still under way.
    picture.clear (picture.getBounds(), juce::Colours::white); // the caller paints over its picture
    analyser.openGate.signal();
    ASSERT_TRUE (waitForDelivery (d, 1));

    ImageAnalysisResult expected;
    ASSERT_TRUE (ImageAnalyser::runStages (original, 0, expected, [] { return false; }));
    EXPECT_EQ (d.results.front().impulseResponse, expected.impulseResponse);
    EXPECT_EQ (d.results.front().lineGains, expected.lineGains);
}

TEST (ImageAnalyser, LetsGoOfThePictureWhenTheAnalysisEnds)
{
    struct Case
    {
        const char* name;
        int cancelAfterChecks; // -1: runs to completion
        size_t deliveries;
    };
    for (const auto& c : { Case { "completed", -1, 1 }, Case { "cancelled inside the stage", 10, 0 } })
    {
        SCOPED_TRACE (c.name);
        GatedAnalyser analyser;
        analyser.cancelAfterChecks = c.cancelAfterChecks;
        Deliveries d;
        analyser.analyse (TestPictures::noise (48, 40, 7, true), 0, d.receiver (1));

        ASSERT_TRUE (analyser.reachedGate.wait (10000));
        // Four bytes a pixel: 48 * 40 * 4 = 7680.
        EXPECT_EQ (analyser.heldPictureBytes(), 48 * 40 * 4); // held while the stages run
        analyser.openGate.signal();
        ASSERT_TRUE (MessagePump::runUntil ([&] { return !analyser.isThreadRunning(); }, 10000));
        MessagePump::runFor (50);

        EXPECT_EQ (d.results.size(), c.deliveries);
        EXPECT_EQ (analyser.heldPictureBytes(), 0);
    }
}
