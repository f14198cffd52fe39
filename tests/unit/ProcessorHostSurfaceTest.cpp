#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout result;
    result.inputBuses.add (input);
    result.outputBuses.add (output);
    return result;
}
} // namespace

TEST (ProcessorHostSurface, AcceptsStereoOutWithStereoOrNoInput)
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
        { Set::mono(), Set::stereo(), false, "mono in" },
        { Set::stereo(), Set::mono(), false, "mono out" },
        { Set::stereo(), Set::create5point1(), false, "surround out" },
        { Set::stereo(), Set::disabled(), false, "no output" },
        { Set::quadraphonic(), Set::stereo(), false, "four channels in" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (processor.isBusesLayoutSupported (layout (row.input, row.output)), row.accepted) << row.what;

    juce::AudioProcessor::BusesLayout noOutputBus;
    noOutputBus.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.isBusesLayoutSupported (noOutputBus));
}

TEST (ProcessorHostSurface, ReportsItsNameAndTail)
{
    PrismoraProcessor processor;
    EXPECT_EQ (processor.getName(), "Prismora");
    EXPECT_EQ (processor.getTailLengthSeconds(), 20.0);
    processor.apvts.getParameter ("decayTime")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (processor.getTailLengthSeconds(), 20.0);

    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
}
