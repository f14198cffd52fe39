/*
 * Drives the input stage, the feedback network and the output stage directly, block by block, with
 * noise, silence and impulses. Each case prepares a fresh stage, lets ramped settings settle where
 * they matter, and then measures what the stage's accessors or output buffer hold. Cleared state
 * and unchanged lengths are checked for exact equality, while filtered or scaled sound gets a
 * tolerance for float rounding.
 */
#include "dsp/FeedbackNetwork.h"
#include "dsp/InputStage.h"
#include "dsp/OutputStage.h"
#include "measure/Fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

// Each stage of the engine on its own: what reset clears, and the property each stage exists for.
namespace
{
// The same seed gives the same samples in every run. The left channel is filled before the right,
// so a different length also changes what the right channel holds.
juce::AudioBuffer<float> noise (int numSamples, unsigned seed)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < numSamples; ++k)
            buffer.setSample (c, k, dist (rng));
    return buffer;
}

// The product is taken in double, where even the smallest float has a square above zero. An energy
// of exactly 0.0 therefore means that all the samples were zero.
double energy (const float* samples, int n)
{
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
        sum += (double) samples[k] * samples[k];
    return sum;
}
} // namespace

TEST (InputStage, ResetLeavesNothingInThePreDelayOrTheDiffusers)
{
    // The pre-delay of 50 ms is 2400 samples, more than the 2048 fed before the reset, so the
    // noise is still waiting in the line then. Left uncleared, it would come out 352 samples into
    // the silence.
    InputStage stage;
    stage.prepare (48000.0, 512);
    stage.setDiffusion (80.0f);
    for (int b = 0; b < 4; ++b)
        stage.process (noise (512, (unsigned) b), 512, 50.0f, true);
    stage.reset();

    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    // 40 blocks are 20480 samples, well beyond the pre-delay, so anything left in its line would
    // have time to appear.
    for (int b = 0; b < 40; ++b)
    {
        stage.process (silence, 512, 50.0f, true);
        EXPECT_EQ (energy (stage.diffused(), 512), 0.0) << b;
        EXPECT_EQ (energy (stage.preDelayedLeft(), 512) + energy (stage.preDelayedRight(), 512), 0.0) << b;
    }
}

// The pre-delay moves an impulse by whole samples, the diffusers spread it over many echoes, and the
// dry copy is the input.
TEST (InputStage, DelaysByThePreDelayAndSpreadsAnImpulse)
{
    struct Row
    {
        double sampleRate;
        float preDelayMs;
        float diffusion;
        int expectedDelay;
    };
    // The expected delay is the rate times the pre-delay: 48000 x 0.020 = 960 samples and 96000 x
    // 0.150 = 14400. The row with no pre-delay must give 0, not a minimum of one sample.
    const Row rows[] = { { 48000.0, 20.0f, 0.0f, 960 },
                         { 44100.0, 0.0f, 50.0f, 0 },
                         { 96000.0, 150.0f, 100.0f, 14400 } };
    for (const auto& row : rows)
    {
        InputStage stage;
        const int block = 256;
        stage.prepare (row.sampleRate, block);
        stage.setDiffusion (row.diffusion);
        juce::AudioBuffer<float> in (2, block);
        in.clear();
        // Silence first, until the diffusion has ramped to its target.
        for (int b = 0; b < 20; ++b)
            stage.process (in, block, row.preDelayMs, true);

        const int total = (int) (2.0 * row.sampleRate);
        std::vector<float> diffused, delayed;
        for (int start = 0; start < total; start += block)
        {
            // The impulse belongs to the first block alone, so the buffer is cleared again for
            // each one.
            in.clear();
            if (start == 0)
                in.setSample (0, 0, 1.0f), in.setSample (1, 0, 1.0f);
            stage.process (in, block, row.preDelayMs, true);
            if (start == 0)
            {
                // The dry copy must not pass through the pre-delay: the impulse is at sample 0
                // even in the row with 150 ms.
                EXPECT_EQ (stage.dryLeft()[0], 1.0f);
            }
            diffused.insert (diffused.end(), stage.diffused(), stage.diffused() + block);
            delayed.insert (delayed.end(), stage.preDelayedLeft(), stage.preDelayedLeft() + block);
        }
        // Stays at -1 when nothing comes out, which matches no expected delay and so fails the
        // check.
        int firstNonZero = -1;
        for (size_t k = 0; k < delayed.size() && firstNonZero < 0; ++k)
            if (delayed[k] != 0.0f)
                firstNonZero = (int) k;
        EXPECT_EQ (firstNonZero, row.expectedDelay) << row.sampleRate;
        float largest = 0.0f;
        int echoes = 0;
        for (const float v : diffused)
        {
            largest = std::max (largest, std::abs (v));
            echoes += std::abs (v) > 1.0e-3f ? 1 : 0;
        }
        // No single echo may hold half of the energy. For a total of 1 that keeps the largest
        // sample below about 0.71, so an impulse passed through almost whole would fail.
        EXPECT_LT ((double) largest * largest, 0.5 * energy (diffused.data(), (int) diffused.size())) << row.sampleRate;
        EXPECT_GT (echoes, 100) << row.sampleRate;
    }
}

// The diffusers colour nothing: their chain passes every frequency at the same gain and keeps the
// energy of an impulse, at every diffusion, rate and build.
TEST (InputStage, DiffusersAreAllpass)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const float diffusion : { 0.0f, 50.0f, 100.0f })
            for (const bool wide : { false, true })
            {
                InputStage stage;
                const int block = 512;
                stage.prepare (rate, block);
                stage.setWideVectors (wide);
                stage.setDiffusion (diffusion);
                juce::AudioBuffer<float> in (2, block);
                in.clear();
                // Idle blocks let the diffusion reach its target first. A coefficient still moving
                // during the impulse would make the chain vary in time, and its response would not
                // be that of an allpass.
                for (int b = 0; b < 20; ++b)
                    stage.process (in, block, 0.0f, false);

                // Long enough for the response to fall far below float resolution of its energy.
                const size_t length = 1u << 16;
                // 65536 samples are exactly 128 blocks of 512, so the writes below end at the last
                // element.
                std::vector<std::complex<double>> response (length);
                for (size_t start = 0; start < length; start += block)
                {
                    in.clear();
                    if (start == 0)
                        in.setSample (0, 0, 1.0f), in.setSample (1, 0, 1.0f);
                    stage.process (in, block, 0.0f, false);
                    for (int k = 0; k < block; ++k)
                        response[start + (size_t) k] = stage.diffused()[k];
                }
                const auto what = std::to_string ((int) rate) + " Hz, diffusion " + std::to_string ((int) diffusion) +
                                  (wide ? ", wide" : ", portable");
                double e = 0.0;
                for (const auto& v : response)
                    e += std::norm (v);
                // An impulse of 1 on both sides must come out with an energy of 1, so this checks
                // the overall level, which the spread measured below does not see.
                EXPECT_NEAR (e, 1.0, 1.0e-4) << what;

                measure::Fft::transform (response, false);
                double lowest = 1.0e9, highest = -1.0e9;
                // The response is real, so the bins above the middle mirror those below and need
                // no look.
                for (size_t k = 0; k <= length / 2; ++k)
                {
                    const double db = 10.0 * std::log10 (std::norm (response[k]));
                    lowest = std::min (lowest, db);
                    highest = std::max (highest, db);
                }
                // The difference between the highest and lowest bin is free of any scale factor in
                // the transform. What it measures is how flat the response is.
                EXPECT_LT (highest - lowest, 0.01) << what;
            }
}

TEST (FeedbackNetwork, ResetSilencesTheLinesTheSendAndTheTaps)
{
    FeedbackNetwork network;
    const int block = 512;
    network.prepare (48000.0, block);
    BlockParameters params;
    // With a decay of 20 s the lines would still ring loudly through the silent blocks if the
    // reset missed them.
    params.decayTime = 20.0f;
    network.setTargets (params);
    const auto input = noise (block, 3);
    for (int b = 0; b < 8; ++b)
        network.process (input.getReadPointer (0), nullptr, nullptr, nullptr, block, params, 0.0f);
    // Makes sure that the taps were sounding, as the zeros after the reset would prove nothing
    // otherwise.
    ASSERT_GT (energy (network.tapLeft(), block), 0.0);
    network.reset();

    const std::vector<float> silence ((size_t) block, 0.0f);
    for (int b = 0; b < 20; ++b)
    {
        network.process (silence.data(), nullptr, nullptr, nullptr, block, params, 0.0f);
        EXPECT_EQ (energy (network.tapLeft(), block) + energy (network.tapRight(), block), 0.0) << b;
        EXPECT_EQ (energy (network.send(), block), 0.0) << b;
    }
}

// New lengths reach sounding lines by one crossfade once they have held still: a knob turned over a
// second fades once, from the lengths before to the ones it stopped at, not through the ones it passed.
// Lines that hold nothing take them at once.
TEST (FeedbackNetwork, NewLengthsCrossfadeOnceTheyHoldStill)
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    // Converts the settling time to whole samples and then rounds up to blocks. A time of 0.1 s,
    // for example, would be 4800 samples or 9.4 blocks, so the fade would start in the tenth.
    const int settleBlocks = (int) std::ceil (std::floor (FeedbackNetwork::kLengthSettleSeconds * kRate) / kBlock);
    struct Case
    {
        const char* name;
        int soundingBlocks; // blocks of noise before the lengths move (0: they move in empty lines)
        int movingBlocks;   // blocks that each bring a new set
    };
    // 94 blocks of 512 samples are 48128, about one second at this rate.
    const Case cases[] = {
        { "a jump", 20, 1 },
        { "a turn over a second", 20, 94 },
        { "a turn in empty lines", 0, 94 },
    };
    const auto input = noise (kBlock, 5);
    const std::vector<float> silence ((size_t) kBlock, 0.0f);
    for (const auto& c : cases)
    {
        FeedbackNetwork network;
        network.prepare (kRate, kBlock);
        BlockParameters params;
        params.hasFeedbackMatrix = true;
        // Passes the current lengths on before the block is processed, so a change is seen by the
        // block that brings it.
        const auto run = [&] (bool sound)
        {
            network.setTargets (params);
            network.process (sound ? input.getReadPointer (0) : silence.data(), nullptr, nullptr, nullptr, kBlock,
                             params, 0.0f);
        };
        for (int b = 0; b < c.soundingBlocks; ++b)
            run (true);
        float before[FeedbackNetwork::kNumLines];
        for (int i = 0; i < FeedbackNetwork::kNumLines; ++i)
            before[i] = network.getLineLength (i);

        for (int b = 1; b <= c.movingBlocks; ++b)
        {
            const float towards = (float) b / (float) c.movingBlocks;
            for (int i = 0; i < FeedbackNetwork::kNumLines; ++i)
                params.delayTimesMs[(size_t) i] = BlockParameters::kDefaultDelayTimesMs[(size_t) i] * (1.0f - towards) +
                                                  (97.0f + 19.0f * (float) i) * towards;
            run (c.soundingBlocks > 0);
            // Sounding lines must keep their old lengths as long as new ones keep arriving, while
            // empty lines follow at once because there is nothing to click.
            for (int i = 0; i < FeedbackNetwork::kNumLines; ++i)
            {
                if (c.soundingBlocks == 0)
                    ASSERT_EQ (network.getLineLength (i), network.getLineTarget (i)) << c.name << ", block " << b;
                else
                    ASSERT_EQ (network.getLineLength (i), before[i]) << c.name << ", block " << b;
            }
            ASSERT_FALSE (network.lengthsFading()) << c.name << ", block " << b;
        }
        if (c.soundingBlocks == 0)
            continue;
        // Counts blocks after the last change. With a settling time of ten blocks, nine must pass
        // without a fade and the tenth, run after the loop, must start it.
        for (int b = 1; b < settleBlocks; ++b)
        {
            run (true);
            ASSERT_FALSE (network.lengthsFading()) << c.name << ", " << b << " blocks after the last change";
        }
        run (true);
        EXPECT_TRUE (network.lengthsFading()) << c.name;
        for (int i = 0; i < FeedbackNetwork::kNumLines; ++i)
        {
            EXPECT_NE (network.getLineTarget (i), before[i]) << c.name << ", line " << i;
            // getLineLength already gives the new length once the fade has begun, so it does not
            // tell whether the fade is over; lengthsFading does.
            EXPECT_EQ (network.getLineLength (i), network.getLineTarget (i)) << c.name << ", line " << i;
        }
    }
}

// The output stage holds no signal: fully dry it passes the dry signal at the gain, and at zero width
// both sides carry the same wet signal.
TEST (OutputStage, MixesWidthAndGainWithoutMemory)
{
    struct Row
    {
        float wetPercent;
        float gainDb;
        float widthPercent;
    };
    const Row rows[] = {
        { 0.0f, 0.0f, 100.0f }, { 0.0f, -6.0f, 100.0f }, { 100.0f, 0.0f, 0.0f }, { 40.0f, 3.0f, 0.0f }
    };
    // 203 is 25 groups of eight and three samples over, so a loop that works in groups must also
    // get the remainder right.
    const int n = 203;
    const auto taps = noise (n, 5);
    const auto dry = noise (n, 6);
    for (const auto& row : rows)
    {
        for (const bool wide : { false, true })
        {
            OutputStage stage;
            stage.prepare (48000.0, 512);
            stage.setWideVectors (wide);
            stage.setTargets (row.wetPercent, row.gainDb, row.widthPercent);
            juce::AudioBuffer<float> out (2, n);
            // The ramps (10 ms) have reached their targets after three blocks.
            for (int b = 0; b < 4; ++b)
                stage.process (taps.getReadPointer (0), taps.getReadPointer (1), dry.getReadPointer (0),
                               dry.getReadPointer (1), out, n);
            // Decibels of amplitude, hence the division by 20: -6 dB is a factor of about 0.501.
            const float gain = std::pow (10.0f, row.gainDb / 20.0f);
            for (int k = 0; k < n; ++k)
            {
                if (row.wetPercent == 0.0f)
                {
                    EXPECT_NEAR (out.getSample (0, k), dry.getSample (0, k) * gain, 1.0e-6f);
                    EXPECT_NEAR (out.getSample (1, k), dry.getSample (1, k) * gain, 1.0e-6f);
                }
                // The sides can match exactly only when fully wet, because the dry channels carry
                // different noise.
                if (row.widthPercent == 0.0f && row.wetPercent == 100.0f)
                {
                    EXPECT_EQ (out.getSample (0, k), out.getSample (1, k));
                }
            }
        }
    }
}
