/*
 * Checks what the processor tells a host about itself: the channel layouts it takes, its name, its
 * tail length, its MIDI flags and whether it has an editor. One test also plays audio, to show
 * that a layout without an input ignores whatever the buffer held. Each test builds its own
 * processor, so no layout or parameter carries over to the next.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout result;
    // A disabled set still adds a bus, only one without channels. A layout that lacks the bus
    // altogether has to be built by hand, as the first test does.
    result.inputBuses.add (input);
    result.outputBuses.add (output);
    return result;
}
} // namespace

TEST (ProcessorHostSurface, AcceptsStereoOutWithStereoMonoOrNoInput)
{
    PrismoraProcessor processor;
    using Set = juce::AudioChannelSet;
    struct Row
    {
        Set input, output;
        bool accepted;
        const char* what;
    };
    const Row rows[] = {
        { Set::stereo(), Set::stereo(), true, "stereo in, stereo out" },
        { Set::disabled(), Set::stereo(), true, "no input, stereo out" },
        { Set::mono(), Set::stereo(), true, "mono in, stereo out" },
        { Set::mono(), Set::mono(), false, "mono in, mono out" },
        { Set::stereo(), Set::mono(), false, "mono out" },
        { Set::stereo(), Set::create5point1(), false, "surround out" },
        { Set::stereo(), Set::disabled(), false, "no output" },
        { Set::quadraphonic(), Set::stereo(), false, "four channels in" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (processor.isBusesLayoutSupported (layout (row.input, row.output)), row.accepted) << row.what;

    // Here the list of output buses is empty, so the processor must refuse the layout without
    // relying on a first output being there.
    juce::AudioProcessor::BusesLayout noOutputBus;
    noOutputBus.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.isBusesLayoutSupported (noOutputBus));

    // What a host does with the answer: the processor takes the layout and reports its channels.
    ASSERT_TRUE (processor.setBusesLayout (layout (Set::mono(), Set::stereo())));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (processor.setBusesLayout (layout (Set::mono(), Set::mono())));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1) << "a refused layout leaves the accepted one";
}

// With no input bus the host's buffer holds output channels only, whose contents are left over from
// elsewhere: the reverb must hear silence, not them.
TEST (ProcessorHostSurface, WithoutAnInputWhateverTheBufferHeldIsNotHeard)
{
    PrismoraProcessor processor;
    ASSERT_TRUE (
        processor.setBusesLayout (layout (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo())));
    // The layout is settled before preparation, so the processor is prepared for the channels it
    // will really get.
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    // 40 blocks of 512 samples are about 0.43 s, which gives sound that leaked into the reverb
    // time to come out again.
    for (int block = 0; block < 40; ++block)
    {
        // processBlock leaves its output in the buffer, so the sine is written afresh before each
        // block. Counting 512 * block into the phase makes it run on smoothly from one block to
        // the next.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 512; ++k)
                buffer.setSample (c, k, 0.5f * std::sin (0.01f * (float) (k + 512 * block + 100 * c)));
        processor.processBlock (buffer, midi);
        peak = std::max ({ peak, buffer.getMagnitude (0, 0, 512), buffer.getMagnitude (1, 0, 512) });
    }
    // The peak must be exactly zero, so even a very faint trace of the sine fails the test.
    EXPECT_EQ (peak, 0.0f);
}

TEST (ProcessorHostSurface, ReportsItsNameAndTail)
{
    PrismoraProcessor processor;
    EXPECT_EQ (processor.getName(), "Prismora");
    // At least 20 s, and as long as a 60 dB fall takes (the longest decay, its pre-delay, the
    // diffusers and early reflections).
    EXPECT_EQ (processor.getTailLengthSeconds(), 20.0);
    // setValueNotifyingHost takes a normalised value, so 1.0 selects the longest decay, 60 s.
    processor.getValueTreeState().getParameter ("decayTime")->setValueNotifyingHost (1.0f);
    // The sum is 60.27 s, well above the floor of 20 s, so here the tail follows the decay.
    EXPECT_NEAR (processor.getTailLengthSeconds(), 60.0 + 0.02 + 0.25, 1.0e-3);

    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
}
