/*
 * Tests the early reflections made by convolution, first inside the whole processor and then on
 * the bare path object. Apart from the latency test, the processor tests feed two instances the
 * same input: with the early mix at zero in one of them, the network's output cancels in the
 * difference and the early part is left alone. Analysis runs in the background, so a processor is
 * handed to a test once its picture has been analysed. The bare path is driven in a fixed order
 * for each block: take over a waiting response, set the mix, render. Building patterns and freeing
 * replaced ones belongs to the message thread's side.
 */
#include "dsp/ConvolutionEarlyReflections.h"
#include "plugin/AnalysisBlend.h"
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/PinkNoise.h"
#include "support/ProcessorTestHelpers.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using prismora::test::TemporaryFolder;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

using testing_helpers::setParameter;
using testing_signals::pinkNoise;

struct Rendered
{
    std::vector<float> left, right;
};

// Prepares the processor again and plays the mono input on both channels, followed by silence.
// Whole blocks are rendered, so the result is rounded up: 24000 samples and 4096 extra make 28096,
// which gives 55 blocks or 28160 samples. Two renders of the same input and extra length can
// therefore be compared index by index.
Rendered render (PrismoraProcessor& processor, const std::vector<float>& input, int extraSamples = 0)
{
    processor.setPlayConfigDetails (2, 2, kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
    Rendered out;
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    const int total = (int) input.size() + extraSamples;
    for (int start = 0; start < total; start += kBlock)
    {
        // processBlock leaves its output in this buffer, so without clearing it the last output
        // would be fed back as input once the input has run out.
        buffer.clear();
        for (int i = 0; i < kBlock && start + i < (int) input.size(); ++i)
            buffer.setSample (0, i, input[(size_t) (start + i)]), buffer.setSample (1, i, input[(size_t) (start + i)]);
        processor.processBlock (buffer, midi);
        out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
        out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + kBlock);
    }
    return out;
}

// Level from sample index from to the end, which lets a caller skip the build-up. The index must
// be below the size: at the size the division is by zero, and beyond it the unsigned difference
// wraps.
double rms (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - from));
}

// googletest makes a new fixture for each test, so the picture is written anew and no processor is
// shared between tests.
class EarlyReflectionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        picture = folder.file ("picture.png");
        ASSERT_TRUE (prismora::test::writePng (prismora::test::makeTestPicture (120, 80, 6), picture));
    }

    std::unique_ptr<PrismoraProcessor> processorWith (int mode, float earlyMix, float influence,
                                                      bool withPicture = true)
    {
        return processorWith (picture, mode, earlyMix, influence, withPicture);
    }

    // Returns a processor that is fully wet and has no pre-delay, so that the dry signal and a
    // shift in time stay out of the comparisons. The parameters are set before the picture is
    // loaded.
    std::unique_ptr<PrismoraProcessor> processorWith (const juce::File& pictureFile, int mode, float earlyMix,
                                                      float influence, bool withPicture = true)
    {
        auto processor = std::make_unique<PrismoraProcessor>();
        setParameter (*processor, "analysisMode", (float) mode);
        setParameter (*processor, "earlyReflMix", earlyMix);
        setParameter (*processor, "imageInfluence", influence);
        setParameter (*processor, "wetDryMix", 100.0f);
        setParameter (*processor, "preDelay", 0.0f);
        if (withPicture)
        {
            processor->loadImage (pictureFile);
            // The analysis finishes on another thread while messages are pumped here. Waiting for
            // the thread to stop as well as for a valid result keeps a test from rendering while
            // the analyser is still at work. EXPECT is used because ASSERT needs a function that
            // returns void.
            EXPECT_TRUE (MessagePump::runUntil (
                [&] { return processor->getAnalysis().valid && !processor->getAnalyser().isThreadRunning(); }, 20000));
        }
        return processor;
    }

    TemporaryFolder folder;
    juce::File picture;
};
} // namespace

TEST_F (EarlyReflectionsTest, SilentPathLeavesTheOutputBitIdentical)
{
    const auto input = pinkNoise (24000, 0.3f, 1);
    struct Case
    {
        float earlyMix, influence;
    };
    // With the mix or the influence at zero the convolution never runs, so a loaded response
    // cannot change a single bit. At influence 0 the picture changes nothing else either.
    for (const auto& c : { Case { 0.0f, 100.0f }, Case { 100.0f, 0.0f }, Case { 50.0f, 0.0f } })
    {
        auto withResponse = processorWith (0, c.earlyMix, c.influence);
        auto reference = processorWith (0, 0.0f, c.influence);
        // At influence 0 the reference has never seen a picture but keeps the same mix, so the
        // loaded picture is the one thing that differs between the two.
        if (c.influence == 0.0f)
            reference = processorWith (0, c.earlyMix, 0.0f, false);
        const auto a = render (*withResponse, input, 4096);
        const auto b = render (*reference, input, 4096);
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 are equal as numbers but
        // not here. Both renders have the same length, so the size of one serves for both.
        EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), a.left.size() * sizeof (float)), 0)
            << "mix " << c.earlyMix << " influence " << c.influence;
        EXPECT_EQ (std::memcmp (a.right.data(), b.right.data(), a.right.size() * sizeof (float)), 0);
    }
}

TEST_F (EarlyReflectionsTest, ImpulseIsHeardAsTheHeardPatternThroughTheWidth)
{
    // What the path adds for an impulse is the pattern its accessor gives (which --export-ir writes),
    // through the output stage's width, after the mix has ramped up and past the fade-in.
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE (mode);
        auto processor = processorWith (mode, 100.0f, 100.0f);
        auto networkOnly = processorWith (mode, 0.0f, 100.0f);
        // The impulse falls on a block boundary after 2048 samples, about 43 ms.
        const int at = 4 * kBlock;
        std::vector<float> impulse ((size_t) at + 1, 0.0f);
        impulse[(size_t) at] = 0.25f;
        // 2049 samples of input and 12000 extra make 28 blocks or 14336 samples, which leaves
        // 12288 after the impulse begins. The pattern must not be longer than that, or the loop
        // below would read past the end.
        const auto withEarly = render (*processor, impulse, 12000);
        const auto without = render (*networkOnly, impulse, 12000);

        const auto heard = processor->getEarlyReflections().getHeardPattern();
        ASSERT_EQ (heard.sampleRate, kRate);
        ASSERT_EQ (heard.left.size(), heard.right.size());
        ASSERT_GT (heard.left.size(), 900u); // at least the 20 ms of the smallest room

        // Starts from the full width of 100 and applies the picture at full influence, as the
        // processors were set, to learn the width the output stage uses.
        BlockParameters blended;
        blended.stereoWidth = 100.0f;
        AnalysisBlend::apply (blended, processor->getAnalysis(), 1.0f);
        const double width = blended.stereoWidth * 0.01;
        for (int c = 0; c < 2; ++c)
        {
            double cross = 0.0, energyHeard = 0.0, energyExpected = 0.0;
            for (size_t i = 0; i < heard.left.size(); ++i)
            {
                // Width scales the side signal alone. With left 1, right 0 and a width of 0.5, mid
                // is 0.5 and side 0.25, so the outputs are 0.75 and 0.25. The factor 0.25 below is
                // the height of the impulse.
                const double mid = 0.5 * (heard.left[i] + heard.right[i]);
                const double side = 0.5 * (heard.left[i] - heard.right[i]) * width;
                const double expected = 0.25 * (c == 0 ? mid + side : mid - side);
                const auto& a = c == 0 ? withEarly.left : withEarly.right;
                const auto& b = c == 0 ? without.left : without.right;
                const double d = (double) a[(size_t) at + i] - b[(size_t) at + i];
                cross += d * expected;
                energyHeard += d * d;
                energyExpected += expected * expected;
            }
            // The normalised correlation judges the shape and ignores the level, so the energy
            // ratio after it is needed to catch a wrong gain.
            EXPECT_GT (cross / std::sqrt (energyHeard * energyExpected), 0.995) << "channel " << c;
            EXPECT_NEAR (10.0 * std::log10 (energyHeard / energyExpected), 0.0, 0.1) << "channel " << c;
        }
    }
}

TEST_F (EarlyReflectionsTest, CalibratedAgainstTheNetworkForPinkNoise)
{
    const auto input = pinkNoise (96000, 0.03f, 2);
    const juce::File demoPicture (PRISMORA_ASSETS_DIR "/demo-picture.png");
    ASSERT_TRUE (demoPicture.existsAsFile());
    for (const auto& file : { picture, demoPicture })
        for (int mode = 0; mode < 4; ++mode)
        {
            auto both = processorWith (file, mode, 100.0f, 100.0f);
            auto networkOnly = processorWith (file, mode, 0.0f, 100.0f);
            const auto a = render (*both, input);
            const auto b = render (*networkOnly, input);

            std::vector<float> earlyPart (a.left.size());
            for (size_t i = 0; i < earlyPart.size(); ++i)
                earlyPart[i] = a.left[i] - b.left[i];
            // The first 24000 samples, half a second, are left out so that the ramps and the
            // build-up of the tail do not weigh on the levels.
            const double ratioDb = 20.0 * std::log10 (rms (earlyPart, 24000) / rms (b.left, 24000));
            // Within 3 dB means that the early part's level lies between about 0.71 and 1.41 times
            // the network's.
            EXPECT_NEAR (ratioDb, 0.0, 3.0) << file.getFileName() << ", mode " << mode;
        }
}

TEST_F (EarlyReflectionsTest, NoLatency)
{
    // An impulse at sample 0 with the wet path off comes out at sample 0.
    auto processor = processorWith (0, 100.0f, 100.0f);
    // The early mix stays at 100, so the early path is still switched on while the output is fully
    // dry.
    setParameter (*processor, "wetDryMix", 0.0f);
    EXPECT_EQ (processor->getLatencySamples(), 0);
    processor->setPlayConfigDetails (2, 2, kRate, kBlock);
    processor->prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < 2; ++b) // past the 10 ms fade-in
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
    }
    buffer.clear();
    buffer.setSample (0, 0, 0.5f);
    buffer.setSample (1, 0, 0.5f);
    processor->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.5f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 0), 0.5f);
    // Exact zeros show that nothing of the wet signal leaks out at a mix of 0 and that the dry
    // impulse is not smeared.
    for (int i = 1; i < kBlock; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.0f) << i;
}

TEST_F (EarlyReflectionsTest, NewResponseCrossfadesInThroughTheHandOff)
{
    // A decay change rebuilds the response on this (the message) thread; the audio thread takes it
    // over at a block's start and crossfades to it. On a low sine the early part moves smoothly from
    // sample to sample, so a switch from one response to the other would show as a jump.
    auto processor = processorWith (0, 100.0f, 100.0f);
    auto networkOnly = processorWith (0, 0.0f, 100.0f);
    std::vector<float> earlyPart;
    juce::AudioBuffer<float> a (2, kBlock), b (2, kBlock);
    juce::MidiBuffer midi;
    // Both instances go through the same preparation, input and decay change. If just one changed
    // its decay, the network's tails would no longer cancel.
    for (auto* p : { processor.get(), networkOnly.get() })
    {
        p->setPlayConfigDetails (2, 2, kRate, kBlock);
        p->prepareToPlay (kRate, kBlock);
    }
    // The phase runs on across blocks, so the sine has no jump of its own at a block's edge.
    int phase = 0;
    const int blocksBefore = 60, blocksAfter = 60;
    for (int block = 0; block < blocksBefore + blocksAfter; ++block)
    {
        if (block == blocksBefore)
            for (auto* p : { processor.get(), networkOnly.get() })
            {
                setParameter (*p, "decayTime", 0.1f); // the window shrinks to a third of it
                p->applyDecayAndReloadIR();
            }
        for (int i = 0; i < kBlock; ++i, ++phase)
        {
            const float x =
                0.05f * std::sin (2.0f * juce::MathConstants<float>::pi * 60.0f * (float) phase / (float) kRate);
            for (int c = 0; c < 2; ++c)
                a.setSample (c, i, x), b.setSample (c, i, x);
        }
        processor->processBlock (a, midi);
        networkOnly->processBlock (b, midi);
        for (int i = 0; i < kBlock; ++i)
            earlyPart.push_back (a.getSample (0, i) - b.getSample (0, i));
    }

    // The response was taken and the old one handed back; the message thread frees it.
    const auto& early = processor->getEarlyReflections();
    EXPECT_FALSE (early.isResponseWaiting());
    EXPECT_FALSE (early.getConvolution (0).isCrossfading());
    EXPECT_FALSE (early.getConvolution (1).isCrossfading());
    // Taking the new response leaves the old one waiting, since the audio thread must not free
    // memory. The timer callback, called by hand here, stands for the message thread's regular
    // visit.
    ASSERT_TRUE (early.isRetiredWaiting());
    processor->timerCallback();
    EXPECT_FALSE (early.isRetiredWaiting());

    auto largestStep = [&] (int from, int to)
    {
        float step = 0.0f;
        for (int n = from + 1; n < to; ++n)
            step = std::max (step, std::abs (earlyPart[(size_t) n] - earlyPart[(size_t) n - 1]));
        return step;
    };
    const int change = blocksBefore * kBlock, end = (int) earlyPart.size();
    // The yardstick is the steepest step in steady sound, before the change and at the end. Twenty
    // blocks are 10240 samples, almost 13 periods of the 60 Hz sine, so both stretches contain its
    // steepest points. The larger is taken because the two responses may differ in level.
    const float steady = std::max (largestStep (change - 20 * kBlock, change), largestStep (end - 20 * kBlock, end));
    ASSERT_GT (steady, 0.0f);
    EXPECT_LT (largestStep (change, end), 1.5f * steady);
    // And the new response is heard: the early part changed.
    double before = 0.0, after = 0.0;
    // Counts backwards from the change and from the end, so both sums cover 20 settled blocks. The
    // new response may be louder or softer, hence the absolute value in the check.
    for (int n = 0; n < 20 * kBlock; ++n)
    {
        before += std::pow ((double) earlyPart[(size_t) (change - 1 - n)], 2.0);
        after += std::pow ((double) earlyPart[(size_t) (end - 1 - n)], 2.0);
    }
    EXPECT_GT (std::abs (10.0 * std::log10 (after / before)), 0.5);
}

// The convolution is not fed while the path is silent, so coming back must not replay what it last
// heard: after loud input, a silent stretch and the mix raised again, silence in gives silence out.
TEST (EarlyReflectionsPath, ComingBackDoesNotReplayOldInput)
{
    ConvolutionEarlyReflections path;
    path.prepare (kRate, kBlock);
    std::vector<float> response (24000);
    // A dense response that decays by a factor e every 4000 samples, about 83 ms, with no zero
    // samples in it.
    for (size_t i = 0; i < response.size(); ++i)
        response[i] = std::exp (-(float) i / 4000.0f) * (i % 7 == 0 ? 1.0f : -0.3f);
    path.setPicture (EarlyPatternBuilder::Picture {}, response, kRate, 2.5f);

    const auto loud = pinkNoise (kBlock, 1.0f, 3);
    const std::vector<float> silence (kBlock, 0.0f);
    std::vector<float> left (kBlock), right (kBlock);

    // Plays one block as the audio thread would and returns false when the path has gone silent.
    // In that case left and right keep their old contents, so they may be read only after a true
    // result.
    const auto block = [&] (float mix, const std::vector<float>& input)
    {
        path.exchangeResponses();
        path.setMix (mix, 1.0f);
        if (!path.isActive())
            return false; // the network leaves the path alone then
        EXPECT_TRUE (path.render (input.data(), input.data(), left.data(), right.data(), kBlock));
        return true;
    };
    for (int b = 0; b < 8; ++b)
        ASSERT_TRUE (block (1.0f, loud));
    int silentBlocks = 0;
    for (int b = 0; b < 40; ++b)
        silentBlocks += block (0.0f, loud) ? 0 : 1;
    // The mix ramps down, so the path may still render for a few of the 40 blocks. More than 30
    // must have been skipped, or the test would not exercise the return from silence.
    ASSERT_GT (silentBlocks, 30);

    float peak = 0.0f;
    for (int b = 0; b < 4; ++b)
    {
        ASSERT_TRUE (block (1.0f, silence));
        for (int k = 0; k < kBlock; ++k)
            peak = std::max ({ peak, std::abs (left[(size_t) k]), std::abs (right[(size_t) k]) });
    }
    // Exactly zero, with no tolerance: any remainder of the loud input in the convolution's
    // history would show here.
    EXPECT_EQ (peak, 0.0f);

    // And it still works: input now is heard.
    ASSERT_TRUE (block (1.0f, loud));
    EXPECT_GT (*std::max_element (left.begin(), left.end()), 0.0f);
}

// The message thread builds patterns while the audio thread plays: every pattern crosses by pointer,
// the replaced ones come back to be freed, and once the builds stop the last one is what is heard.
TEST (EarlyReflectionsPath, PatternsBuiltWhileRenderingEndWithTheLastOneHeard)
{
    ConvolutionEarlyReflections path;
    path.prepare (kRate, kBlock);
    std::vector<float> response (4000);
    for (size_t i = 0; i < response.size(); ++i)
        response[i] = std::exp (-(float) i / 600.0f) * std::sin (0.05f * (float) i);
    EarlyPatternBuilder::Picture picture;
    picture.roomSize = 0.3f;
    path.setPicture (picture, response, kRate, 2.5f);

    std::atomic<bool> stop { false };
    // Plays the message thread's part, building patterns and freeing the replaced ones, while the
    // test's own thread plays the audio thread.
    std::thread messageThread (
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
            {
                path.setDecay (0.1f + 0.05f * (float) (i % 8)); // windows of 33 to 50 ms
                path.collectRetired();
            }
            // Set after the loop, so it is the last build whenever the stop comes. Its window is a
            // third of 0.12 s, 0.04 s, which no decay in the loop gives: 0.1 s gives 33 ms and
            // 0.15 s already 50 ms.
            path.setDecay (0.12f);
        });

    const auto noise = pinkNoise (kBlock, 0.5f, 4);
    std::vector<float> left (kBlock), right (kBlock);
    const auto block = [&] (const float* input)
    {
        path.exchangeResponses();
        path.setMix (1.0f, 1.0f);
        return path.render (input, input, left.data(), right.data(), kBlock);
    };
    for (int b = 0; b < 300; ++b)
        ASSERT_TRUE (block (noise.data()));
    stop.store (true);
    // After the join this thread plays both parts, and the last pattern is certain to have been
    // built.
    messageThread.join();

    // Silence until every crossfade is over, the last pattern taken and the history empty.
    const std::vector<float> silence (kBlock, 0.0f);
    for (int b = 0; b < 40; ++b)
    {
        // The other thread has ended, so the retired patterns have to be collected from here.
        path.collectRetired();
        ASSERT_TRUE (block (silence.data()));
    }
    EXPECT_FALSE (path.isResponseWaiting());

    const auto heard = path.getHeardPattern();
    // Identifies the pattern by its window before the sound is compared with it.
    ASSERT_NEAR (heard.windowSeconds, 0.04f, 1.0e-6f);
    std::vector<float> impulse (kBlock, 0.0f);
    impulse[0] = 1.0f;
    float peak = 0.0f, worst = 0.0f;
    // Plays a single impulse of 1, then silence until the pattern's length is covered. The output
    // must then be the pattern itself, sample for sample.
    for (int b = 0; b * kBlock < (int) heard.left.size(); ++b)
    {
        ASSERT_TRUE (block (b == 0 ? impulse.data() : silence.data()));
        for (int k = 0; k < kBlock && b * kBlock + k < (int) heard.left.size(); ++k)
        {
            const size_t i = (size_t) (b * kBlock + k);
            peak = std::max ({ peak, std::abs (heard.left[i]), std::abs (heard.right[i]) });
            worst = std::max (
                { worst, std::abs (left[(size_t) k] - heard.left[i]), std::abs (right[(size_t) k] - heard.right[i]) });
        }
    }
    ASSERT_GT (peak, 0.0f);
    // The error is measured against the pattern's peak, 80 dB below it, so the limit does not
    // depend on the pattern's level.
    EXPECT_LT (worst, 1.0e-4f * peak);
}
