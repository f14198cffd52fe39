/*
 * Runs the whole processor block by block and checks what reaches the output: fade-in, dry and wet
 * mix, output gain, channel handling and the final limiter. The AnalysisBlend tests instead call
 * the mixing of an image analysis into the block parameters directly. Where the exact output can
 * be predicted, settleDry mutes the wet path and gets past the fade-in first; elsewhere two
 * processors are run on equivalent input and compared sample by sample. prepareToPlay restarts the
 * fade, so any test that expects unscaled output has to skip its first 10 ms or settle before.
 */
#include "support/ProcessorTestHelpers.h"

#include "dsp/BlockParameters.h"
#include "dsp/OutputLimiter.h"
#include "dsp/SoftClip.h"
#include "plugin/AnalysisBlend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testing_helpers;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// A processor whose wet path is muted, settled past the fade-in and the wet ramp, so that its output is
// the dry signal times the gain, then limited.
void settleDry (PrismoraProcessor& processor, float outputGainDb = 0.0f)
{
    setParameter (processor, "wetDryMix", 0.0f);
    setParameter (processor, "outputGain", outputGainDb);
    processor.prepareToPlay (kRate, kBlock);
    // A tenth of a second, ten times the length of the fade-in.
    juce::AudioBuffer<float> silence (2, kRate / 10);
    silence.clear();
    render (processor, silence, kBlock);
}

juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}

// Rises from 0 to 1 for t from 0 to 1, with a flat slope at both ends and 0.5 in the middle.
float smoothstep (float t) { return t * t * (3.0f - 2.0f * t); }
} // namespace

//==============================================================================
TEST (SignalFlow, EmptyBlocksAreLeftAloneAndChangeNothing)
{
    PrismoraProcessor touched, untouched;
    touched.prepareToPlay (kRate, kBlock);
    untouched.prepareToPlay (kRate, kBlock);
    juce::MidiBuffer midi;

    // Neither an empty block nor one without channels may move the fade or any other state. The
    // comparison below would show it, because the fade-in takes up 480 of the next block's 512
    // samples.
    juce::AudioBuffer<float> noSamples (2, 0);
    touched.processBlock (noSamples, midi);
    juce::AudioBuffer<float> noChannels (0, kBlock);
    touched.processBlock (noChannels, midi);

    juce::AudioBuffer<float> a (2, kBlock), b (2, kBlock);
    fillNoise (a, 9, 0.3f);
    // processBlock works in place, so each processor needs its own copy of the input.
    b.makeCopyOf (a);
    touched.processBlock (a, midi);
    untouched.processBlock (b, midi);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kBlock; ++k)
            ASSERT_EQ (a.getSample (c, k), b.getSample (c, k));
}

TEST (SignalFlow, EveryPrepareFadesInAlongASmoothstep)
{
    PrismoraProcessor processor;
    const int fade = (int) (0.01 * kRate);

    // The second round prepares a processor that has just played a second of signal, so it shows
    // that the fade restarts and that no old tail leaks into it.
    for (int round = 0; round < 2; ++round)
    {
        processor.prepareToPlay (kRate, kBlock);
        // The wet signal cannot arrive before the pre-delay, so the first 10 ms are the dry part alone.
        auto out = render (processor, constant (2, kBlock * 2, 0.5f), 128);
        // Runs 20 samples past the fade's 480 to catch a curve that ends late or jumps at its end.
        for (int k = 0; k < fade + 20; ++k)
        {
            const float shape = k < fade ? smoothstep ((float) k / (float) fade) : 1.0f;
            // The default mix of 40 % wet leaves 0.6 for the dry part, so the level settles at
            // 0.3. Halfway through the fade, at sample 240, it is 0.15.
            ASSERT_NEAR (out.getSample (0, k), 0.5f * 0.6f * shape, 1.0e-6f) << "round " << round << ", sample " << k;
            ASSERT_NEAR (out.getSample (1, k), 0.5f * 0.6f * shape, 1.0e-6f);
        }
        // The dry part alone reaches 0.3, so a higher peak means the wet signal has arrived. This
        // also fills the delay lines before the next round.
        auto more = render (processor, constant (2, (int) kRate, 0.5f), kBlock);
        ASSERT_GT (peakOf (more), 0.3f);
    }
}

TEST (SignalFlow, ReleaseThenPrepareStartsFromSilentLines)
{
    PrismoraProcessor processor;
    processor.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> loud (2, (int) kRate);
    fillNoise (loud, 4, 0.5f);
    render (processor, loud, kBlock);

    processor.releaseResources();
    processor.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> silence (2, (int) kRate);
    silence.clear();
    const auto out = render (processor, silence, kBlock);
    // Exactly zero, not just quiet: the smallest remainder of the loud second in the lines would
    // show up here.
    EXPECT_EQ (peakOf (out), 0.0f);
}

TEST (SignalFlow, WetZeroGivesTheDryInputTimesTheGain)
{
    struct Row
    {
        float gainDb, expectedGain;
    };
    // The factors are 10 to the power of dB / 20.
    const Row rows[] = { { 0.0f, 1.0f }, { -24.0f, 0.0630957f }, { 6.0f, 1.9952623f } };
    for (const auto& row : rows)
    {
        PrismoraProcessor processor;
        settleDry (processor, row.gainDb);
        juce::AudioBuffer<float> input (2, kBlock * 4);
        // The level is low enough that +6 dB, which about doubles it, stays under the limiter's
        // threshold of 0.9.
        fillNoise (input, 21, 0.2f);
        const auto out = render (processor, input, kBlock);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < input.getNumSamples(); ++k)
                ASSERT_NEAR (out.getSample (c, k), input.getSample (c, k) * row.expectedGain, 1.0e-6f) << row.gainDb;
    }
}

TEST (SignalFlow, OneChannelBufferUsesTheLeftForBothDryHalves)
{
    PrismoraProcessor mono, stereo;
    mono.prepareToPlay (kRate, kBlock);
    stereo.prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> one (1, (int) kRate / 2);
    fillNoise (one, 31, 0.1f);
    juce::AudioBuffer<float> two (2, one.getNumSamples());
    // Both sides carry the single channel's signal, which is how the processor is expected to
    // treat a one-channel buffer.
    two.copyFrom (0, 0, one, 0, 0, one.getNumSamples());
    two.copyFrom (1, 0, one, 0, 0, one.getNumSamples());

    const auto outOne = render (mono, one, kBlock);
    const auto outTwo = render (stereo, two, kBlock);
    // One limiter gain serves both channels, so a loud right side would also turn down the left
    // one. The one-channel output has no right side to compare, so the limiter must not act at
    // all.
    ASSERT_LT (peakOf (outTwo), 0.9f) << "the limiter must stay out of the comparison";
    for (int k = 0; k < one.getNumSamples(); ++k)
        ASSERT_EQ (outOne.getSample (0, k), outTwo.getSample (0, k)) << k;
}

// A mono track: the host hands a two-channel buffer whose second channel is output only and may
// hold anything (here unrelated noise). The result must be that of the same signal on both sides.
TEST (SignalFlow, MonoInputSoundsLikeTheSameSignalOnBothSides)
{
    const auto monoLayout = []
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        return layout;
    }();

    // A quarter second of noise, then silence for the tail.
    const int burst = (int) kRate / 4, total = (int) kRate * 2;
    juce::AudioBuffer<float> source (1, total);
    source.clear();
    {
        juce::AudioBuffer<float> noise (1, burst);
        fillNoise (noise, 41, 0.2f);
        source.copyFrom (0, 0, noise, 0, 0, burst);
    }
    juce::AudioBuffer<float> fromHost (2, total), bothSides (2, total);
    // Both channels are filled with noise and then only the first is replaced. If the processor
    // read the second channel as input, the two outputs would differ.
    fillNoise (fromHost, 42, 0.7f);
    fromHost.copyFrom (0, 0, source, 0, 0, total);
    bothSides.copyFrom (0, 0, source, 0, 0, total);
    bothSides.copyFrom (1, 0, source, 0, 0, total);

    struct Row
    {
        float wetDryMix;
        const char* what;
    };
    const Row rows[] = { { 0.0f, "dry only" }, { 40.0f, "default mix" }, { 100.0f, "wet only" } };
    for (const auto& row : rows)
    {
        PrismoraProcessor mono, stereo;
        // The layout has to be in place before prepareToPlay, and the test stops if the processor
        // does not accept it.
        ASSERT_TRUE (mono.setBusesLayout (monoLayout));
        for (auto* p : { &mono, &stereo })
        {
            setParameter (*p, "wetDryMix", row.wetDryMix);
            p->prepareToPlay (kRate, kBlock);
        }
        const auto outMono = render (mono, fromHost, kBlock);
        const auto outStereo = render (stereo, bothSides, kBlock);
        ASSERT_LT (peakOf (outStereo), 0.9f) << "the limiter must stay out of the comparison";
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < total; ++k)
                ASSERT_EQ (outMono.getSample (c, k), outStereo.getSample (c, k))
                    << row.what << ", channel " << c << ", sample " << k;

        if (row.wetDryMix == 0.0f)
        {
            // Past the fade-in both sides carry the mono input, unchanged.
            for (int k = (int) (0.01 * kRate); k < burst; ++k)
            {
                ASSERT_NEAR (outMono.getSample (0, k), source.getSample (0, k), 1.0e-6f) << k;
                // The right side is compared with the left and not with the host's second channel,
                // which held unrelated noise.
                ASSERT_EQ (outMono.getSample (1, k), outMono.getSample (0, k)) << k;
            }
        }
        if (row.wetDryMix == 100.0f)
        {
            // The tail after the burst is there on both sides and is a stereo one, not the same
            // signal twice: the two sides are far from fully correlated.
            double ll = 0.0, rr = 0.0, lr = 0.0;
            // Starts at the end of the burst, so the sums cover only the tail.
            for (int k = burst; k < total; ++k)
            {
                const double l = outMono.getSample (0, k), r = outMono.getSample (1, k);
                ll += l * l;
                rr += r * r;
                lr += l * r;
            }
            // Both energies are checked first, because the correlation below divides by them and
            // would mean nothing for a silent tail.
            ASSERT_GT (ll, 1.0);
            ASSERT_GT (rr, 1.0);
            // The normalised correlation is 1 for the same signal on both sides and near 0 for
            // unrelated ones. The absolute value also catches a side that is only an inverted
            // copy.
            EXPECT_LT (std::abs (lr) / std::sqrt (ll * rr), 0.5) << "the wet tail must differ between the sides";
        }
    }
}

TEST (SignalFlow, ChannelsBeyondTheSecondAreSilenced)
{
    PrismoraProcessor processor;
    processor.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> four (4, kBlock * 3);
    // Channels 2 and 3 start with noise, so zeros at the output mean they were cleared and not
    // just left alone.
    fillNoise (four, 3, 0.5f);
    const auto out = render (processor, four, kBlock);
    EXPECT_EQ (out.getMagnitude (2, 0, out.getNumSamples()), 0.0f);
    EXPECT_EQ (out.getMagnitude (3, 0, out.getNumSamples()), 0.0f);
    EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.0f);
}

//==============================================================================
TEST (OutputLimiter, AttacksAtOnceAndReleasesOverAHundredAndFiftyMs)
{
    PrismoraProcessor processor;
    settleDry (processor);

    const int n = (int) (0.3 * kRate);
    auto input = constant (2, n, 0.1f);
    // Only the left channel gets the peak. The right stays at 0.1 and shows whether the gain is
    // shared.
    input.setSample (0, 0, 9.0f);
    const auto out = render (processor, input, kBlock);

    // A peak of 9 is ten times the threshold: gain 0.1 x (1 + 0.2 softClip (9)) at once.
    const float attack = 0.1f * (1.0f + 0.2f * softClip (9.0f));
    EXPECT_NEAR (out.getSample (0, 0), 9.0f * attack, 1.0e-5f);
    // The right channel is turned down by the same gain as the left, although it is far below the
    // threshold. Separate gains would shift the stereo image with each peak.
    EXPECT_NEAR (out.getSample (1, 0), 0.1f * attack, 1.0e-6f);

    // The part of the way to 1 that remains after one sample. The time constant is 0.15 s, or 7200
    // samples at this rate.
    const float release = (float) std::exp (-1.0 / (0.15 * kRate));
    float gain = attack;
    for (int k = 1; k < n; ++k)
    {
        // Moves the gain a fixed fraction of the remaining distance to 1 on each sample, so the
        // gap shrinks exponentially.
        gain += (1.0f - gain) * (1.0f - release);
        ASSERT_NEAR (out.getSample (0, k), 0.1f * gain, 2.0e-6f) << k;
    }
    const int at150ms = (int) (0.15 * kRate);
    // After one time constant the gap to 1 has shrunk to 1/e of what it was. A gain that started
    // at 0.1 would be back at about 0.67.
    EXPECT_NEAR (out.getSample (1, at150ms) / 0.1f, 1.0f - (1.0f - attack) * std::exp (-1.0f), 1.0e-3f);
}

// In float the release's last steps round away, so the gain could settle just short of 1 and stay
// there: a quiet signal would be scaled by it for ever after one limited peak.
TEST (OutputLimiter, ReleaseArrivesAtUnityExactly)
{
    PrismoraProcessor processor;
    settleDry (processor);
    // Four seconds are almost 27 time constants. The gap left in theory is far smaller than the
    // spacing of floats near 1, so only a gain stuck by rounding would keep the output from being
    // exactly 0.1.
    auto input = constant (2, (int) (4.0 * kRate), 0.1f);
    input.setSample (0, 0, 9.0f);
    const auto out = render (processor, input, kBlock);
    EXPECT_EQ (out.getSample (0, out.getNumSamples() - 1), 0.1f);
    EXPECT_EQ (out.getSample (1, out.getNumSamples() - 1), 0.1f);
}

TEST (OutputLimiter, NeverDropsBelowOnePercent)
{
    // A peak of 150 would want a gain of about 0.0072; at the floor it comes out at 1.5, still
    // under the output's ceiling.
    PrismoraProcessor processor;
    settleDry (processor);
    auto input = constant (2, kBlock, 0.0f);
    // The threshold over the peak is 0.9 / 150 = 0.006, and the soft-clip term raises that by up
    // to a fifth, which gives the 0.0072 mentioned above. The floor of 0.01 is higher and wins.
    input.setSample (1, 10, 150.0f);
    const auto out = render (processor, input, kBlock);
    EXPECT_NEAR (out.getSample (1, 10), 150.0f * 0.01f, 1.0e-4f);
}

TEST (OutputLimiter, NothingLeavesAboveTheCeiling)
{
    struct Row
    {
        float input, expected; // one sample through the dry path at 0 dB, or at +12 dB
        float gainDb;
    };
    // At +12 dB the input is multiplied by about 3.98 before the limiter, so the sample of 1e7
    // arrives as roughly 4e7. The floor gain would leave about 400000 of it, and the ceiling cuts
    // that to 2 with the sign kept.
    const Row rows[] = {
        { 150.0f, 1.5f, 0.0f },                             // below the ceiling at the gain floor
        { 5000.0f, 2.0f, 0.0f },                            // the floor alone would let 50 out
        { -5000.0f, -2.0f, 0.0f }, { 1.0e7f, 2.0f, 12.0f }, // +140 dBFS, still taken as audio
        { -9.0e7f, -2.0f, 12.0f },
    };
    for (const auto& row : rows)
    {
        PrismoraProcessor processor;
        settleDry (processor, row.gainDb);
        auto input = constant (2, kBlock, 0.0f);
        input.setSample (0, 10, row.input);
        input.setSample (1, 10, row.input);
        const auto out = render (processor, input, kBlock);
        EXPECT_NEAR (out.getSample (0, 10), row.expected, 1.0e-4f) << row.input;
        EXPECT_NEAR (out.getSample (1, 10), row.expected, 1.0e-4f) << row.input;
        // Checked without a tolerance: the output may touch the ceiling but not pass it by even a
        // rounding step.
        EXPECT_LE (peakOf (out), OutputLimiter::kCeiling) << row.input;
    }
}

//==============================================================================
TEST (AnalysisBlend, ImageCanRaiseDampingByFifteenPointsAndLowerItFreely)
{
    struct Row
    {
        // knob and expected are in percent, while image and influence run from 0 to 1.
        float knob, image, influence, expected;
    };
    // The image value is scaled to percent and the knob moves towards it by the influence. For the
    // second row, 10 + 0.1 x (100 - 10) = 19. Full influence in the first row would reach 100, but
    // the rise stops at 10 + 15. In the last row the image agrees with the knob, so nothing moves.
    const Row rows[] = {
        { 10.0f, 1.0f, 1.0f, 25.0f }, // capped at +15 points, not 100 %
        { 10.0f, 1.0f, 0.1f, 19.0f }, // 9 + 10: below the cap
        { 60.0f, 0.0f, 1.0f, 0.0f },  // lowered freely
        { 40.0f, 0.4f, 0.5f, 40.0f },
    };
    for (const auto& row : rows)
    {
        ImageAnalysisResult r;
        r.valid = true;
        r.hfDamping = row.image;
        r.lfDamping = row.image;
        BlockParameters p;
        p.hfDamping = row.knob;
        p.lfDamping = row.knob;
        AnalysisBlend::apply (p, r, row.influence);
        EXPECT_NEAR (p.hfDamping, row.expected, 1.0e-4f) << row.knob << " / " << row.image;
        EXPECT_NEAR (p.lfDamping, row.expected, 1.0e-4f);
    }
}

TEST (AnalysisBlend, NoRecordTakesTheSettingsOutsideTheirRanges)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 3e38 is close to the largest float, so scaling it to percent overflows to infinity. The list
    // thus covers values that are broken from the start and values that break only during the
    // calculation.
    const float values[] = { 3.0e38f, -3.0e38f, 1.0e6f, -1.0f, nan, inf, -inf };

    // Even at an influence of 0.01 a value such as 1e6 far outweighs the knob, so a small
    // influence gives no protection by itself.
    for (float v : values)
        for (float influence : { 0.01f, 0.5f, 1.0f })
        {
            ImageAnalysisResult r;
            r.valid = true;
            r.hasFeedbackMatrix = true;
            r.diffusion = r.stereoWidth = r.hfDamping = r.lfDamping = r.modDepth = r.modRate = v;
            r.lineGains.fill (v);
            r.delayTimesMs.fill (v);
            r.feedbackMatrix.fill (v);

            // The settings start at their defaults, so a result out of range can only come from
            // the record.
            BlockParameters p;
            AnalysisBlend::apply (p, r, influence);
            const auto where = juce::String (v) + " at influence " + juce::String (influence);
            const std::pair<float, float> knobs[] = { { p.diffusion, 100.0f },
                                                      { p.stereoWidth, 100.0f },
                                                      { p.hfDamping, 100.0f },
                                                      { p.lfDamping, 100.0f },
                                                      { p.modDepth, 100.0f } };
            for (const auto& [value, top] : knobs)
            {
                // A comparison with a NaN is false, so this also fails for a setting that has
                // become a NaN.
                EXPECT_GE (value, 0.0f) << where;
                EXPECT_LE (value, top) << where;
            }
            EXPECT_GE (p.modRate, 0.1f) << where;
            EXPECT_LE (p.modRate, 10.0f) << where;
            for (size_t i = 0; i < 8; ++i)
            {
                EXPECT_GE (p.lineGains[i], ImageAnalysisResult::kMinLineGain) << where;
                EXPECT_LE (p.lineGains[i], ImageAnalysisResult::kMaxLineGain) << where;
                EXPECT_GE (p.delayTimesMs[i], ImageAnalysisResult::kMinDelayMs) << where;
                EXPECT_LE (p.delayTimesMs[i], ImageAnalysisResult::kMaxDelayMs) << where;
                // Written as two comparisons that must both hold, so a NaN entry fails here too.
                for (size_t c = 0; c < 8; ++c)
                    ASSERT_TRUE (p.feedbackMatrix[i][c] >= -1.0f && p.feedbackMatrix[i][c] <= 1.0f) << where;
            }
        }
}

TEST (AnalysisBlend, RecordsInsideTheRangesBlendUnchanged)
{
    // The clamps only catch what an analysis cannot produce.
    ImageAnalysisResult r;
    r.valid = true;
    r.hasFeedbackMatrix = true;
    r.stereoWidth = 0.9f;
    r.diffusion = 0.25f;
    r.modRate = 0.5f;
    r.lineGains.fill (1.4f);
    r.delayTimesMs.fill (200.0f);
    r.feedbackMatrix.fill (-0.3f);

    BlockParameters p;
    p.stereoWidth = 50.0f;
    p.diffusion = 80.0f;
    p.modRate = 1.0f;
    AnalysisBlend::apply (p, r, 0.5f);
    // Halfway from the knob's 50 to the image's 90 percent.
    EXPECT_FLOAT_EQ (p.stereoWidth, 70.0f);
    // Halfway from 80 to 25, so a knob can be pulled down as well as up.
    EXPECT_FLOAT_EQ (p.diffusion, 52.5f);
    // The record's 0.5 stands for a rate of 5, and 3 lies midway between that and the knob's 1.
    EXPECT_FLOAT_EQ (p.modRate, 3.0f);
    // Halfway between a default gain of 1 and the record's 1.4.
    EXPECT_FLOAT_EQ (p.lineGains[3], 1.2f);
    EXPECT_FLOAT_EQ (p.delayTimesMs[0], 111.5f); // halfway from the default 23 ms
    // The entry is expected to be the record's own value even at half influence.
    EXPECT_FLOAT_EQ (p.feedbackMatrix[7][7], -0.3f);
}

//==============================================================================
TEST (PoisonedAudio, BrokenSamplesActAsSilenceAndLeaveNoTrace)
{
    PrismoraProcessor poisoned, clean;
    poisoned.prepareToPlay (kRate, kBlock);
    clean.prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> input (2, (int) kRate);
    fillNoise (input, 77, 0.3f);
    juce::AudioBuffer<float> zeroed (input);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Huge finite values count as broken too. The limiter test sends 9e7 and expects it to be
    // treated as audio, so the border lies somewhere between that and 1e30.
    const float bad[] = { nan, inf, -inf, 1.0e30f, -1.0e30f, std::numeric_limits<float>::max() };
    // These samples are exactly the fifth block. Four good blocks come before it, so the delay
    // lines already hold signal that the bad samples could spoil.
    for (int k = 2048; k < 2048 + kBlock; ++k)
        for (int c = 0; c < 2; ++c)
        {
            // Adding the channel number gives the two sides different kinds of bad value at the
            // same moment.
            input.setSample (c, k, bad[(k + c) % 6]);
            zeroed.setSample (c, k, 0.0f);
        }

    const auto out = render (poisoned, input, kBlock);
    // The rest of the second runs on normal input, so anything a bad sample left in a filter, a
    // delay line or the limiter's gain would still show up later.
    const auto expected = render (clean, zeroed, kBlock);
    EXPECT_TRUE (allFinite (out));
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < out.getNumSamples(); ++k)
            ASSERT_EQ (out.getSample (c, k), expected.getSample (c, k)) << c << ", " << k;
}

//==============================================================================
TEST (HostContract, OddBlockSizesAndSampleRatesGiveFiniteBoundedOutput)
{
    const double rates[] = {
        8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0
    };
    for (double rate : rates)
    {
        PrismoraProcessor processor;
        // Shimmer and full modulation bring the pitch shifter and the moving delays into the test
        // as well.
        setParameter (processor, "shimmerAmount", 60.0f);
        setParameter (processor, "modDepth", 100.0f);
        // Prepared for 64 samples, while some of the blocks below are much longer.
        processor.prepareToPlay (rate, 64);
        juce::MidiBuffer midi;
        int seed = 0;
        // Covers single samples, an odd length, and blocks of 200 and 3000 that exceed the
        // prepared size. The return to 64 at the end checks that a long block leaves the processor
        // usable.
        for (int length : { 64, 1, 1, 200, 64, 3000, 7, 64 })
        {
            juce::AudioBuffer<float> block (2, length);
            fillNoise (block, (unsigned) ++seed, 0.8f);
            processor.processBlock (block, midi);
            ASSERT_TRUE (allFinite (block)) << rate << " Hz, block of " << length;
            // Above the threshold the limiter aims for at most 0.9 x 1.2 = 1.08, which puts 1.1
            // just over what it should let out.
            ASSERT_LE (peakOf (block), 1.1f) << rate << " Hz, block of " << length;
        }
    }
}
