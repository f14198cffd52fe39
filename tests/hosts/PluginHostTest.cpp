// The built LV2 and VST3 plug-ins as a host sees them, loaded through JUCE's own hosting code.
// Paths come from the build; PRISMORA_LV2_SEARCH_PATH and PRISMORA_VST3_BUNDLE in the environment
// override them (for trying an installed copy).

#include <juce_audio_processors/juce_audio_processors.h>

#include "support/ExpectedParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace juce
{
// The framework's own message dispatch, for waiting on the message thread without a modal loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

juce::String fromEnvironment (const char* name, const char* fallback)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (name, {});
    return value.isNotEmpty() ? value : juce::String (fallback);
}

// One plug-in format and the instance it created; the format outlives the instance.
struct Hosted
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;

    ~Hosted() { instance.reset(); }
};

std::unique_ptr<Hosted> load (const juce::String& formatName)
{
    auto hosted = std::make_unique<Hosted>();
    juce::String identifier;

    if (formatName == "LV2")
    {
        hosted->format = std::make_unique<juce::LV2PluginFormat>();
        // JUCE's LV2 world looks in the standard places only; the build's bundle directory is added here.
        const juce::File searchPath (fromEnvironment ("PRISMORA_LV2_SEARCH_PATH", PRISMORA_LV2_SEARCH_PATH));
        hosted->format->searchPathsForPlugins (juce::FileSearchPath (searchPath.getFullPathName()), false, false);
        identifier = PRISMORA_LV2_URI;
    }
    else
    {
        hosted->format = std::make_unique<juce::VST3PluginFormat>();
        identifier = fromEnvironment ("PRISMORA_VST3_BUNDLE", PRISMORA_VST3_BUNDLE);
    }

    juce::OwnedArray<juce::PluginDescription> types;
    hosted->format->findAllTypesForFile (types, identifier);
    if (types.isEmpty())
    {
        hosted->error = "no plug-in found for " + identifier;
        return hosted;
    }

    // On the message thread both formats create the instance synchronously.
    hosted->instance = hosted->format->createInstanceFromDescription (*types[0], kRate, kBlock, hosted->error);
    return hosted;
}

void prepareStereo (juce::AudioPluginInstance& plugin)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (plugin.setBusesLayout (layout));
    plugin.setRateAndBufferSizeDetails (kRate, kBlock);
    plugin.prepareToPlay (kRate, kBlock);
}

// Runs input, followed by silence up to totalSamples, through the plug-in in host-sized blocks.
juce::AudioBuffer<float> run (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                              int totalSamples)
{
    juce::AudioBuffer<float> output (2, totalSamples);
    output.clear();
    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;

    for (int start = 0; start < totalSamples; start += kBlock)
    {
        const int length = juce::jmin (kBlock, totalSamples - start);
        block.setSize (2, length, false, false, true);
        block.clear();
        const int fromInput = juce::jlimit (0, length, input.getNumSamples() - start);
        for (int ch = 0; ch < 2; ++ch)
            if (fromInput > 0)
                block.copyFrom (ch, 0, input, ch, start, fromInput);

        plugin.processBlock (block, midi);
        midi.clear();

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, length);
    }
    return output;
}

// Decaying tone bursts, a different pitch per side, below the limiter's threshold.
juce::AudioBuffer<float> makeSignal (int samples)
{
    juce::AudioBuffer<float> buffer (2, samples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
        {
            const double t = std::fmod ((double) i, 0.125 * kRate) / kRate;
            buffer.setSample (
                ch, i,
                (float) (0.5 * std::exp (-t * 20.0) *
                         std::sin (2.0 * juce::MathConstants<double>::pi * (330.0 + 110.0 * ch) * i / kRate)));
        }
    return buffer;
}

double rms (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
            sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
    return std::sqrt (sum / juce::jmax (1, length * buffer.getNumChannels()));
}

// Creation order, as every host must list them.
constexpr auto& kParameters = ExpectedParameters::kRows;
constexpr size_t kAnalysisModeIndex = 10;
constexpr size_t kHarmonicLockIndex = 14;
constexpr size_t kWetDryIndex = 7;
// Where a parameter sits in the table (and so in the host's list).
constexpr size_t indexOf (std::string_view id)
{
    size_t i = 0;
    while (i < std::size (kParameters) && id != kParameters[i].id)
        ++i;
    return i;
}
constexpr size_t kFreezeIndex = indexOf ("freeze");
constexpr size_t kPreDelaySyncIndex = indexOf ("preDelaySync");

class PluginInHost : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        // The loaded plug-in would ask the maker's site for updates; tests never make that request.
        ::setenv ("PRISMORA_UPDATE_URL", "off", 1);
        hosted = load (GetParam());
        ASSERT_NE (hosted->instance, nullptr) << hosted->error;
    }

    void TearDown() override { hosted.reset(); }

    bool isLv2() const { return juce::String (GetParam()) == "LV2"; }
    juce::AudioPluginInstance& plugin() { return *hosted->instance; }

    // The VST3 wrapper's parameter through which a host changes programs.
    juce::AudioProcessorParameter* programParameter()
    {
        if (isLv2())
            return nullptr;
        for (auto* parameter : plugin().getParameters())
            if (parameter->getName (100) == "Program")
                return parameter;
        return nullptr;
    }

    // The plug-in's own parameters in creation order, without the bypass switch a format adds and
    // the VST3 program change. A VST3 host lists them in that order; an LV2 host lists properties by
    // their address, so they are looked up by ID there (null when missing). Anything else the host
    // lists is a failure.
    std::vector<juce::AudioProcessorParameter*> pluginParameters()
    {
        std::vector<juce::AudioProcessorParameter*> own;
        auto* program = programParameter();
        for (auto* parameter : plugin().getParameters())
            if (parameter != plugin().getBypassParameter() && parameter != program)
                own.push_back (parameter);

        if (!isLv2())
            return own;

        std::vector<juce::AudioProcessorParameter*> byId;
        for (const auto& row : kParameters)
        {
            const auto suffix = juce::String (":") + row.id;
            auto found = std::find_if (
                own.begin(), own.end(),
                [&suffix] (juce::AudioProcessorParameter* p)
                {
                    auto* hostedParameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
                    return hostedParameter != nullptr && hostedParameter->getParameterID().endsWith (suffix);
                });
            byId.push_back (found != own.end() ? *found : nullptr);
        }
        EXPECT_EQ (own.size(), byId.size()) << "the host lists parameters the plug-in does not have";
        return byId;
    }

    std::unique_ptr<Hosted> hosted;
};
} // namespace

TEST_P (PluginInHost, IdentifiesItselfAsAStereoEffect)
{
    EXPECT_EQ (plugin().getName(), "Prismora");
    EXPECT_FALSE (plugin().acceptsMidi());
    EXPECT_FALSE (plugin().producesMidi());
    EXPECT_EQ (plugin().getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin().getMainBusNumOutputChannels(), 2);
}

TEST_P (PluginInHost, LeavesAReverbTailAfterTheInputStops)
{
    prepareStereo (plugin());
    const int inputLength = (int) (0.5 * kRate);
    const auto output = run (plugin(), makeSignal (inputLength), (int) (2.5 * kRate));

    const double duringInput = rms (output, (int) (0.1 * kRate), inputLength - (int) (0.1 * kRate));
    const double earlyTail = rms (output, inputLength + (int) (0.05 * kRate), (int) (0.4 * kRate));
    const double lateTail = rms (output, output.getNumSamples() - (int) (0.4 * kRate), (int) (0.4 * kRate));

    EXPECT_GT (duringInput, 1.0e-3);
    EXPECT_GT (earlyTail, duringInput * 1.0e-3) << "no energy after the input stopped";
    EXPECT_LT (lateTail, earlyTail) << "the tail does not decay";
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (ch, i))) << "channel " << ch << " sample " << i;
}

TEST_P (PluginInHost, ShowsTheParametersWithTheirNamesRangesAndDefaults)
{
    const auto parameters = pluginParameters();
    ASSERT_EQ (parameters.size(), std::size (kParameters));

    for (size_t i = 0; i < std::size (kParameters); ++i)
    {
        const auto& row = kParameters[i];
        const auto* parameter = parameters[i];
        SCOPED_TRACE (row.id);
        ASSERT_NE (parameter, nullptr) << "the host does not see " << row.id;

        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_TRUE (parameter->isAutomatable());

        // LV2 hosts scale a parameter linearly between its minimum and maximum; VST3 hosts keep the
        // plug-in's own (skewed) normalisation.
        const float expectedDefault =
            isLv2() ? (row.defaultValue - row.start) / (row.end - row.start) : row.normalisedDefault;
        EXPECT_NEAR (parameter->getDefaultValue(), expectedDefault, 1.0e-4f);
        EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1.0e-6f)
            << "a fresh instance starts at its default";

        if (i == kAnalysisModeIndex || i == kHarmonicLockIndex || i == kFreezeIndex || i == kPreDelaySyncIndex)
            continue; // their texts are names, checked below

        // The host's text at the ends and at the default is the plain value in the parameter's units.
        EXPECT_NEAR (parameter->getText (0.0f, 100).getFloatValue(), row.start, 1.0e-4f);
        EXPECT_NEAR (parameter->getText (1.0f, 100).getFloatValue(), row.end, 1.0e-4f);
        EXPECT_NEAR (parameter->getText (parameter->getDefaultValue(), 100).getFloatValue(), row.defaultValue, 1.0e-3f);
        if (!isLv2()) // JUCE's LV2 hosting shows no units
        {
            EXPECT_EQ (parameter->getLabel(), row.label);
            // A host that shows the text alone, without the label, still reads the unit.
            const juce::String suffix =
                juce::String (row.label) == "x" ? juce::String::fromUTF8 ("\xc3\x97") : " " + juce::String (row.label);
            for (const float value : { 0.0f, parameter->getDefaultValue(), 1.0f })
                EXPECT_TRUE (parameter->getText (value, 100).endsWith (suffix))
                    << parameter->getText (value, 100) << " at " << value;
        }
    }

    const auto* mode = parameters[kAnalysisModeIndex];
    const char* const modeNames[] = { "Chromatic", "Structural", "Spectral", "Textural" };
    EXPECT_EQ (mode->getNumSteps(), 4);
    // JUCE's LV2 hosting names a choice from its port's lv2:enumeration and scale points.
    for (int index = 0; index < 4; ++index)
        EXPECT_EQ (mode->getText ((float) index / 3.0f, 100), juce::String (modeNames[index])) << "mode " << index;

    for (const size_t index : { kHarmonicLockIndex, kFreezeIndex })
    {
        const auto* toggle = parameters[index];
        EXPECT_EQ (toggle->getNumSteps(), 2) << kParameters[index].id;
        EXPECT_EQ (toggle->getText (0.0f, 100), "Off") << kParameters[index].id;
        EXPECT_EQ (toggle->getText (1.0f, 100), "On") << kParameters[index].id;
    }
    const auto* sync = parameters[kPreDelaySyncIndex];
    EXPECT_EQ (sync->getNumSteps(), 8);
    EXPECT_EQ (sync->getText (0.0f, 100), "Off");
    EXPECT_EQ (sync->getText (1.0f, 100), "1/4");
}

TEST_P (PluginInHost, WetDrySetByTheHostToZeroGivesTheDrySignalBack)
{
    auto* wetDry = pluginParameters()[kWetDryIndex];
    ASSERT_NE (wetDry, nullptr);
    ASSERT_EQ (wetDry->getName (100), "Wet/Dry");
    // Set once the host has prepared the plug-in: JUCE's LV2 hosting makes a new instance in
    // prepareToPlay from a state that holds the control ports' values as last run, which a value set
    // before any block has not reached yet.
    prepareStereo (plugin());
    wetDry->setValueNotifyingHost (0.0f);
    EXPECT_NEAR (wetDry->getText (wetDry->getValue(), 100).getFloatValue(), 0.0f, 1.0e-4f);
    const int inputLength = (int) (0.5 * kRate);
    const auto input = makeSignal (inputLength);
    const auto output = run (plugin(), input, inputLength + 4 * kBlock);

    // After the 10 ms fade-in the output is the input; the limiter stays idle below 0.9.
    const int fadeLength = (int) (0.01 * kRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        float worst = 0.0f;
        for (int i = fadeLength; i < inputLength; ++i)
            worst = juce::jmax (worst, std::abs (output.getSample (ch, i) - input.getSample (ch, i)));
        EXPECT_LT (worst, 1.0e-5f) << "channel " << ch;
        EXPECT_LT (output.getMagnitude (ch, inputLength, 4 * kBlock), 1.0e-6f) << "a tail came through at wetDryMix 0";
    }
}

TEST_P (PluginInHost, OffersTheFactoryProgramsAndChoosingOneSetsItsValues)
{
    // The names as a user reads them in the host's preset list.
    const juce::StringArray expected { "Default",   "Small Room",  "Vocal Plate", "Large Hall",
                                       "Cathedral", "Shimmer Pad", "Dark Space",  "Wide Ambience",
                                       "Sub Drone", "Infinite",    "Synced Slap", "Freeze Pad" };
    juce::StringArray names;
    for (int i = 0; i < plugin().getNumPrograms(); ++i)
        names.add (plugin().getProgramName (i));
    juce::StringArray sorted (names), sortedExpected (expected);
    sorted.sort (false);
    sortedExpected.sort (false);
    EXPECT_EQ (sorted, sortedExpected) << names.joinIntoString (", ");
    if (!isLv2())
        EXPECT_NE (programParameter(), nullptr) << "no program change for a VST3 host";

    auto* decay = pluginParameters()[0];
    auto* mode = pluginParameters()[kAnalysisModeIndex];
    ASSERT_NE (decay, nullptr);
    ASSERT_NE (mode, nullptr);
    prepareStereo (plugin());           // before any value is set (see the wet/dry test)
    mode->setValueNotifyingHost (1.0f); // Textural: a program keeps it
    // JUCE's LV2 hosting writes a value to its control port with the next block and, after a
    // program's state, reads every value back from the ports: a value not yet run would be lost.
    run (plugin(), {}, kBlock);

    // Heard: a second after an impulse Cathedral (8 s) is far louder than Small Room (0.6 s).
    auto lateTailAfter = [this, &names] (const char* program)
    {
        plugin().setCurrentProgram (names.indexOf (program));
        // The host hands the change on from its message thread.
        for (int i = 0; i < 20; ++i)
            if (!juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
        run (plugin(), {}, (int) (3.0 * kRate)); // the earlier program's tail dies away
        juce::AudioBuffer<float> impulse (2, 1);
        impulse.setSample (0, 0, 0.5f);
        impulse.setSample (1, 0, 0.5f);
        const auto output = run (plugin(), impulse, (int) (1.5 * kRate));
        return rms (output, (int) (1.0 * kRate), (int) (0.5 * kRate));
    };
    ASSERT_GE (names.indexOf ("Small Room"), 0);
    ASSERT_GE (names.indexOf ("Cathedral"), 0);
    const double room = lateTailAfter ("Small Room");
    const double cathedral = lateTailAfter ("Cathedral");
    EXPECT_GT (cathedral, 100.0 * room) << "room " << room << ", cathedral " << cathedral;
    EXPECT_EQ (plugin().getCurrentProgram(), names.indexOf ("Cathedral"));

    EXPECT_NEAR (mode->getValue(), 1.0f, 1.0e-6f) << "a program changed the analysis mode";

    // The host reads the program's values, not those from before the change.
    auto decaySeconds = [decay] { return decay->getText (decay->getValue(), 100).getFloatValue(); };
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (std::abs (decaySeconds() - 8.0f) > 1.0e-3f && juce::Time::getMillisecondCounter() < deadline)
    {
        run (plugin(), {}, kBlock);
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
    EXPECT_NEAR (decaySeconds(), 8.0f, 1.0e-3f);
    EXPECT_NEAR (mode->getValue(), 1.0f, 1.0e-6f) << "a program changed the analysis mode";
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginInHost, ::testing::Values ("LV2", "VST3"),
                          [] (const ::testing::TestParamInfo<const char*>& info) { return std::string (info.param); });
