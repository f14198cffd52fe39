/*
 * Checks that a processor created as LV2 reports its whole parameter set to its listeners, once
 * after construction and again after a state is restored, while other wrapper types stay silent.
 * The wrapper type is set before construction, a WrapperListener is attached, and messages are
 * pumped until every parameter has been heard or a time limit passes. The restore test empties the
 * record between the two announcements, so values from the first cannot satisfy the second.
 */
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{
// Stands in for a plug-in wrapper: the wrappers hear parameter values as processor listeners.
struct WrapperListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        heard[index] = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // Holds the last normalised value by parameter index. A repeated value overwrites its entry,
    // so the size counts distinct parameters, which is what the tests wait for.
    std::map<int, float> heard;
};

// JUCE reads the type while the AudioProcessor base is constructed, so it must be set before
// make_unique. Resetting it afterwards keeps it from leaking into processors made later.
std::unique_ptr<PrismoraProcessor> makeProcessorFor (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<PrismoraProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}
} // namespace

// Announcing outside LV2 would reach the other wrappers as edits (VST3 hosts record them as the
// user's), so only the LV2 build announces.
TEST (Lv2ParameterAnnouncer, OnlyTheLv2BuildAnnouncesEveryValueAfterConstruction)
{
    const struct
    {
        juce::AudioProcessor::WrapperType type;
        bool announces;
    } cases[] = {
        { juce::AudioProcessor::wrapperType_LV2, true },
        { juce::AudioProcessor::wrapperType_VST3, false },
        { juce::AudioProcessor::wrapperType_Standalone, false },
        { juce::AudioProcessor::wrapperType_Undefined, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (c.type));
        auto processor = makeProcessorFor (c.type);
        WrapperListener wrapper;
        // The listener can only be attached once the constructor has returned, so the test relies
        // on the announcement arriving later, while messages are pumped.
        processor->addListener (&wrapper);
        const int count = processor->getParameters().size();

        if (c.announces)
        {
            EXPECT_TRUE (MessagePump::runUntil ([&] { return (int) wrapper.heard.size() == count; }, 10000));
            for (auto* parameter : processor->getParameters())
                EXPECT_FLOAT_EQ (wrapper.heard[parameter->getParameterIndex()], parameter->getDefaultValue())
                    << parameter->getName (64);
        }
        else
        {
            // Silence cannot be waited for, so a wrong announcement gets 200 ms in which to show
            // itself.
            MessagePump::runFor (200);
            EXPECT_TRUE (wrapper.heard.empty()) << wrapper.heard.size() << " values announced";
        }
        // wrapper is declared after processor and is destroyed first, so it must be removed before
        // the processor is left with a dangling pointer.
        processor->removeListener (&wrapper);
    }
}

TEST (Lv2ParameterAnnouncer, ARestoredStateIsAnnouncedWholeIncludingUnchangedValues)
{
    auto source = makeProcessorFor (juce::AudioProcessor::wrapperType_LV2);
    testing_helpers::setParameter (*source, "decayTime", 6.0f);
    testing_helpers::setParameter (*source, "stereoWidth", 35.0f);
    juce::MemoryBlock state;
    source->getStateInformation (state);

    auto restored = makeProcessorFor (juce::AudioProcessor::wrapperType_LV2);
    WrapperListener wrapper;
    restored->addListener (&wrapper);
    const int count = restored->getParameters().size();
    // The announcement that follows construction has to be complete before the record is cleared;
    // a late value from it would otherwise pass for one of the restore's.
    ASSERT_TRUE (MessagePump::runUntil ([&] { return (int) wrapper.heard.size() == count; }, 10000));

    wrapper.heard.clear();
    restored->setStateInformation (state.getData(), (int) state.getSize());
    // The two changed values are heard at once through the parameters; the rest only if announced.
    EXPECT_TRUE (MessagePump::runUntil ([&] { return (int) wrapper.heard.size() == count; }, 10000))
        << wrapper.heard.size() << " values announced";

    for (auto* parameter : restored->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();
        // Compared in plain units, with a small tolerance for the trip through the normalised
        // range.
        const float expected = id == "decayTime"     ? 6.0f
                               : id == "stereoWidth" ? 35.0f
                                                     : ranged->convertFrom0to1 (ranged->getDefaultValue());
        EXPECT_NEAR (ranged->convertFrom0to1 (wrapper.heard[parameter->getParameterIndex()]), expected, 1e-4f) << id;
    }
    restored->removeListener (&wrapper);
}
