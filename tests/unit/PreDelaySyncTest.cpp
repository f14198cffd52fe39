// A pre-delay in note values at the host's tempo, heard through the whole processor: where the wet
// signal starts, what tempo it follows when the host gives a bad one or none, that a tempo change
// glides, and that states saved before the parameter existed sound as they did.

#include "dsp/PreDelaySync.h"
#include "measure/ClickEnergy.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using testing_helpers::setParameter;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Reports the tempo the test sets, or a position without one.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    // getPosition reads this on each call, so a test can change the tempo between two blocks
    // without installing the play head again.
    std::optional<double> bpm;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        // Without a tempo, setBpm is skipped rather than given a zero. The position is then
        // present and only its tempo is absent, which is a different case from having no play head
        // at all.
        if (bpm.has_value())
            info.setBpm (*bpm);
        return info;
    }
};

// Finds a note by its text in the table of choices, so the tests don't depend on the order of that
// table.
int choiceIndex (const char* name)
{
    for (int i = 0; i < PreDelaySync::kNumChoices; ++i)
        if (juce::String (PreDelaySync::kChoiceNames[(size_t) i]) == name)
            return i;
    // ADD_FAILURE marks the test as failed and carries on. The fatal FAIL would not compile here,
    // because it returns without a value.
    ADD_FAILURE() << "no choice " << name;
    return 0;
}

// Wet only and unmodulated, so that a pre-delay only shifts the response.
std::unique_ptr<PrismoraProcessor> makeWetProcessor (const char* sync, float preDelayMs)
{
    auto processor = std::make_unique<PrismoraProcessor>();
    setParameter (*processor, "wetDryMix", 100.0f);
    setParameter (*processor, "modDepth", 0.0f);
    setParameter (*processor, "preDelay", preDelayMs);
    setParameter (*processor, "preDelaySync", (float) choiceIndex (sync));
    // Preparation comes after the parameters, so it already sees them. The play head is left to
    // the caller.
    processor->prepareToPlay (kRate, kBlock);
    return processor;
}

// Runs whole blocks until at least the given time has passed: 0.3 s is 14400 samples, which takes
// 57 blocks or 14592 samples.
void runSilence (PrismoraProcessor& processor, double seconds)
{
    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;
    for (int done = 0; done < (int) (seconds * kRate); done += kBlock)
    {
        // processBlock writes its output into the same buffer, so the buffer must be cleared
        // before each call or the last output would be fed back in.
        block.clear();
        processor.processBlock (block, midi);
    }
}

// Samples from an impulse to the first wet output, after the settings have settled.
int wetOnset (PrismoraProcessor& processor)
{
    // A tempo set just before this call also takes effect during this silence, so callers can
    // change the play head and measure at once.
    runSilence (processor, 0.3);
    // 1.3 s is 62400 samples. The longest pre-delay of 1000 ms takes 48000 of them, and the rest
    // leaves room for the onset that the reverb has anyway.
    juce::AudioBuffer<float> input (2, (int) (1.3 * kRate));
    input.clear();
    input.setSample (0, 0, 1.0f);
    input.setSample (1, 0, 1.0f);
    const auto output = testing_helpers::render (processor, input, kBlock);
    // The threshold lies 120 dB below the rendered peak, so the onset found doesn't depend on the
    // output level. The comparison is strict, so a silent output never passes it and ends in the
    // failure below.
    const float threshold = 1.0e-6f * testing_helpers::peakOf (output);
    for (int k = 0; k < output.getNumSamples(); ++k)
        if (std::abs (output.getSample (0, k)) > threshold || std::abs (output.getSample (1, k)) > threshold)
            return k;
    ADD_FAILURE() << "no wet output";
    return -1;
}

// The onset with sync off and a pre-delay of 0 ms. The tests subtract it, which leaves the
// pre-delay alone. The local static is measured on the first call and reused by later ones.
int unDelayedOnset()
{
    static const int onset = wetOnset (*makeWetProcessor ("Off", 0.0f));
    return onset;
}
} // namespace

// The knob stands at 150 ms in each case, a value that none of the notes expects, so a delay taken
// from the knob can't pass for one taken from the tempo.
TEST (PreDelaySync, ThePreDelayIsTheNoteAtTheHostsTempoWithinOneSample)
{
    // A quarter note lasts 60000 / bpm ms, so 500 ms at 120 BPM. A triplet is two thirds of its
    // plain note: 1/16T at 120 BPM is 125 * 2 / 3 = 83.33 ms. At 20 BPM a quarter would last 3000
    // ms and is held at 1000.
    const struct
    {
        const char* note;
        double bpm;
        double expectedMs;
    } cases[] = {
        { "1/4", 60.0, 1000.0 },
        { "1/8", 60.0, 500.0 },
        { "1/32", 60.0, 125.0 },
        { "1/4", 120.0, 500.0 },
        { "1/8", 120.0, 250.0 },
        { "1/16T", 120.0, 250.0 / 3.0 },
        { "1/64", 120.0, 31.25 },
        { "1/16", 174.0, 15000.0 / 174.0 },
        { "1/8T", 174.0, 20000.0 / 174.0 },
        { "1/4", 174.0, 60000.0 / 174.0 },
        // Longer than a second: clamped.
        { "1/4", 30.0, 1000.0 },
        { "1/4", 20.0, 1000.0 },
        { "1/8", 20.0, 1000.0 },
        // Off: the knob's own value, which sync never changed.
        { "Off", 174.0, 150.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.note) + " at " + juce::String (c.bpm) + " BPM");
        auto processor = makeWetProcessor (c.note, 150.0f);
        TestPlayHead playHead;
        playHead.bpm = c.bpm;
        // The play head is installed after prepareToPlay, so the processor can learn the tempo
        // only from the blocks that wetOnset runs.
        processor->setPlayHead (&playHead);

        const int delay = wetOnset (*processor) - unDelayedOnset();
        // The onset is a whole sample but the note need not be: 1/16 at 174 BPM is 86.21 ms or
        // 4137.93 samples. Hence the tolerance of one sample.
        EXPECT_NEAR (delay, c.expectedMs * 0.001 * kRate, 1.0);
        EXPECT_NEAR (processor->preDelayInUseMs(), c.expectedMs, 1.0e-4);
        // Sync must leave the parameter itself alone, or switching it off could not bring back the
        // 150 ms.
        EXPECT_FLOAT_EQ (processor->getValueTreeState().getRawParameterValue ("preDelay")->load(), 150.0f);
    }
}

TEST (PreDelaySync, AnUnusableTempoIsIgnoredAndWithoutOneTheLastGoodOneStays)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // The first good tempo, 90, differs from the 120 used when none ever arrived, so a kept tempo
    // can be told from a reset. The limits 20 and 999 are themselves accepted.
    const struct
    {
        const char* name;
        bool withPlayHead;
        std::optional<double> before; // the host's tempo first
        std::optional<double> after;  // then, until the end
        double expectedBpm;
    } cases[] = {
        { "no play head", false, std::nullopt, std::nullopt, 120.0 },
        { "a play head without a tempo", true, std::nullopt, std::nullopt, 120.0 },
        { "the tempo goes missing", true, 90.0, std::nullopt, 90.0 },
        { "NaN", true, 90.0, kNaN, 90.0 },
        { "infinite", true, 90.0, kInfinity, 90.0 },
        { "zero", true, 90.0, 0.0, 90.0 },
        { "negative", true, 90.0, -140.0, 90.0 },
        { "100000", true, 90.0, 100000.0, 90.0 },
        { "just below 20", true, 90.0, 19.99, 90.0 },
        { "just above 999", true, 90.0, 999.01, 90.0 },
        { "NaN from the start", true, kNaN, kNaN, 120.0 },
        { "20", true, 90.0, 20.0, 20.0 },
        { "999", true, 90.0, 999.0, 999.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A sixteenth stays below the one-second clamp even at 20 BPM, where it lasts 750 ms, so a
        // wrong tempo can't hide behind the clamp.
        auto processor = makeWetProcessor ("1/16", 20.0f);
        TestPlayHead playHead;
        if (c.withPlayHead)
            processor->setPlayHead (&playHead);
        playHead.bpm = c.before;
        // The first tempo needs blocks of its own to be seen. Without them it would be replaced
        // before the processor ever asked for it.
        runSilence (*processor, 0.1);
        playHead.bpm = c.after;

        // A sixteenth is a quarter of a beat: at 90 BPM that is 0.25 * 666.67 = 166.67 ms, or 8000
        // samples.
        const double expectedMs = 0.25 * 60000.0 / c.expectedBpm;
        EXPECT_NEAR (wetOnset (*processor) - unDelayedOnset(), expectedMs * 0.001 * kRate, 1.0);
        EXPECT_DOUBLE_EQ (processor->getSyncTempo(), c.expectedBpm);
    }
}

TEST (PreDelaySync, ATempoChangeGlidesWithoutAClick)
{
    const struct
    {
        const char* note;
        double from;
        double to;
    } cases[] = { { "1/16", 120.0, 90.0 }, { "1/8", 174.0, 60.0 }, { "1/4", 60.0, 999.0 }, { "1/64", 20.0, 240.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.note) + ": " + juce::String (c.from) + " to " + juce::String (c.to) + " BPM");
        auto processor = makeWetProcessor (c.note, 20.0f);
        TestPlayHead playHead;
        playHead.bpm = c.from;
        processor->setPlayHead (&playHead);

        // A 230 Hz tone at -12 dBFS; the tempo changes between two blocks at 1.5 s.
        const int length = (int) (2.5 * kRate);
        // Rounded down to the start of a block: 72000 / 256 gives 281 whole blocks, so the jump is
        // at sample 71936. Unrounded, it would never equal start in the loop and the tempo would
        // not change.
        const int jump = (int) (1.5 * kRate) / kBlock * kBlock;
        juce::AudioBuffer<float> buffer (2, length);
        for (int k = 0; k < length; ++k)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (
                    ch, k, (float) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 230.0 * k / kRate)));
        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += kBlock)
        {
            if (start == jump)
                playHead.bpm = c.to;
            // This block refers to the samples of the large buffer, so the output replaces the
            // tone in place. The last block is shorter: 120000 samples are 468 full blocks and 192
            // more.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start,
                                            juce::jmin (kBlock, length - start));
            processor->processBlock (block, midi);
        }
        // Shows that the new tempo was taken up. A processor that ignored it would make no click
        // either and would pass the check below.
        EXPECT_NEAR (processor->preDelayInUseMs(), PreDelaySync::preDelayMs (choiceIndex (c.note), c.to), 1.0e-9);

        for (int ch = 0; ch < 2; ++ch)
        {
            const std::vector<float> channel (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + length);
            const auto click = measure::ClickEnergy::measure (channel, kRate, (size_t) jump);
            EXPECT_LE (click.burstDb, -80.0) << "channel " << ch;
        }
    }
}

TEST (PreDelaySync, AStateFromBeforeTheParameterLoadsItOffAndRendersTheSame)
{
    // A state as saved before the parameter existed: this one's own, without its entry.
    PrismoraProcessor saver;
    setParameter (saver, "preDelay", 75.0f);
    setParameter (saver, "decayTime", 4.0f);
    setParameter (saver, "wetDryMix", 60.0f);
    juce::MemoryBlock saved;
    saver.getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    auto* entry = xml->getChildByAttribute ("id", "preDelaySync");
    // Without this entry nothing could be removed, and the test would load a current state while
    // claiming to load an old one.
    ASSERT_NE (entry, nullptr);
    xml->removeChildElement (entry, true);
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);

    PrismoraProcessor restored;
    // Starts from a synced note, so the 0 read after loading must come from the load and not from
    // the default of a new processor.
    setParameter (restored, "preDelaySync", (float) choiceIndex ("1/4"));
    restored.setStateInformation (old.getData(), (int) old.getSize());
    EXPECT_EQ (restored.getValueTreeState().getRawParameterValue ("preDelaySync")->load(), 0.0f);

    PrismoraProcessor neverSynced;
    setParameter (neverSynced, "preDelay", 75.0f);
    setParameter (neverSynced, "decayTime", 4.0f);
    setParameter (neverSynced, "wetDryMix", 60.0f);

    juce::AudioBuffer<float> input (2, (int) kRate);
    testing_helpers::fillNoise (input, 7, 0.3f);
    TestPlayHead playHead;
    // At this tempo a leftover 1/4 would give 344.83 ms instead of the knob's 75, so a sync that
    // survived the load would change the sound.
    playHead.bpm = 174.0;
    const auto renderWith = [&] (PrismoraProcessor& processor)
    {
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (kRate, kBlock);
        return testing_helpers::render (processor, input, kBlock);
    };
    const auto a = renderWith (restored);
    const auto b = renderWith (neverSynced);
    // The bytes are compared without a tolerance, so the two renders must agree in each bit of
    // each sample.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (
            std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()), 0)
            << "channel " << ch;
}
