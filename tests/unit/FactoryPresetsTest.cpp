/*
 * Checks the table of factory presets by itself and then as the programs that a PrismoraProcessor
 * offers its host. The first tests hold the table against the processor's parameter layout (ids,
 * ranges, grid, defaults) and against relations between presets looked up by name. The
 * ProcessorPrograms tests go through setCurrentProgram and read the parameters back, first without
 * a picture, then with an analysed one that has to survive the switches. Each test that needs a
 * processor builds its own, so no parameter value passes from one test to the next.
 */
#include "plugin/FactoryPresets.h"
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/TestFiles.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace
{
// Searches the settings in order and returns the first match. A missing id is recorded as a
// failure without stopping the test: the caller goes on with 0, so its own comparison may fail as
// well.
float valueOf (const FactoryPresets::Preset& preset, const char* id)
{
    for (const auto& setting : preset.settings)
        if (std::string (setting.id) == id)
            return setting.value;
    ADD_FAILURE() << preset.name << " has no " << id;
    return 0.0f;
}

// An unknown name gives index -1, which is recorded as a failure and replaced by 0, so that get is
// not asked for -1 and the returned reference still refers to a preset.
const FactoryPresets::Preset& named (const char* name)
{
    const int index = FactoryPresets::indexOf (name);
    EXPECT_GE (index, 0) << name;
    return FactoryPresets::get (index < 0 ? 0 : index);
}

// Takes the value in the parameter's own units, such as 70 for the influence, and converts it,
// because setValueNotifyingHost expects the normalised range from 0 to 1. The id has to be one
// from the layout.
void setParameter (PrismoraProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getValueTreeState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

TEST (FactoryPresets, EachSetsEveryParameterButModeAndInfluenceToALegalValue)
{
    PrismoraProcessor processor;
    ASSERT_GE (FactoryPresets::count(), 8);
    ASSERT_LE (FactoryPresets::count(), 12);

    std::set<std::string> names;
    for (int i = 0; i < FactoryPresets::count(); ++i)
    {
        const auto& preset = FactoryPresets::get (i);
        SCOPED_TRACE (preset.name);
        EXPECT_TRUE (names.insert (preset.name).second) << "two programs share a name";
        // Hosts write the name into Turtle and XML as it stands.
        EXPECT_EQ (std::string (preset.name).find_first_of ("\"\\<>&"), std::string::npos);

        // Works as a checklist: each parameter of the processor strikes its id off, so whatever is
        // left at the end names no parameter. Both directions are covered, a parameter the preset
        // forgets and an id the layout lacks.
        std::map<std::string, float> settings;
        for (const auto& setting : preset.settings)
            EXPECT_TRUE (settings.emplace (setting.id, setting.value).second) << "set twice: " << setting.id;

        for (auto* parameter : processor.getParameters())
        {
            // The id is a member of the ranged type, not of the base pointer that getParameters
            // hands out.
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ASSERT_NE (ranged, nullptr);
            const auto id = ranged->paramID.toStdString();
            const auto found = settings.find (id);
            // These two stay as the user set them when a program is chosen, so here being absent
            // from the table is what passes.
            if (id == "analysisMode" || id == "imageInfluence")
            {
                EXPECT_EQ (found, settings.end()) << "a program must not set " << id;
                continue;
            }
            ASSERT_NE (found, settings.end()) << "not set: " << id;
            settings.erase (found);
        }
        for (const auto& unknown : settings)
            ADD_FAILURE() << "sets a parameter that does not exist: " << unknown.first;

        for (const auto& setting : preset.settings)
        {
            auto* parameter = processor.getValueTreeState().getParameter (setting.id);
            ASSERT_NE (parameter, nullptr) << setting.id;
            // The limits are in the parameter's own units, like the table's values, so no
            // conversion is needed before comparing.
            const auto& range = parameter->getNormalisableRange();
            EXPECT_GE (setting.value, range.start) << setting.id;
            EXPECT_LE (setting.value, range.end) << setting.id;
            // On the parameter's grid, so that the value a host reads back is the one in the table.
            EXPECT_FLOAT_EQ (range.snapToLegalValue (setting.value), setting.value) << setting.id;
        }
    }
}

TEST (FactoryPresets, TheFirstIsTheLayoutsDefaultsAndTheNamedRoomsHaveTheirCharacter)
{
    // getDefaultValue returns a normalised number, which has to be converted before it can be held
    // against the table. The loop covers just the ids that preset 0 lists; that the list is
    // complete is checked in the test above.
    PrismoraProcessor fresh;
    for (const auto& setting : FactoryPresets::get (0).settings)
        EXPECT_FLOAT_EQ (setting.value,
                         fresh.getValueTreeState()
                             .getParameter (setting.id)
                             ->convertFrom0to1 (fresh.getValueTreeState().getParameter (setting.id)->getDefaultValue()))
            << setting.id;

    // The comparisons form a strict chain, Small Room < Vocal Plate < Large Hall < Cathedral, so
    // retuning one of these decay times must keep it between its neighbours.
    const auto decay = [] (const char* name) { return valueOf (named (name), "decayTime"); };
    EXPECT_LT (decay ("Small Room"), decay ("Vocal Plate"));
    EXPECT_LT (decay ("Vocal Plate"), decay ("Large Hall"));
    EXPECT_LT (decay ("Large Hall"), decay ("Cathedral"));
    EXPECT_FLOAT_EQ (decay ("Infinite"), 60.0f);
    EXPECT_GT (valueOf (named ("Shimmer Pad"), "shimmerAmount"), 0.0f);
    EXPECT_EQ (valueOf (named ("Shimmer Pad"), "shimmerHarmonicLock"), 1.0f);
    EXPECT_FLOAT_EQ (valueOf (named ("Wide Ambience"), "stereoWidth"), 100.0f);
    // Less than or equal, because the loop also meets Dark Space itself; a lower hfDamping value
    // is what counts as darker here only in the message, so the rule to keep is that no preset
    // exceeds Dark Space's value.
    for (int i = 0; i < FactoryPresets::count(); ++i)
        EXPECT_LE (valueOf (FactoryPresets::get (i), "hfDamping"), valueOf (named ("Dark Space"), "hfDamping"))
            << FactoryPresets::get (i).name << " is darker than Dark Space";
}

TEST (FactoryPresets, EveryNewControlIsUsedAwayFromItsOffValueWhereItMakesSense)
{
    // Each control turned on where a program calls for it; duckRelease only matters with ducking.
    const struct
    {
        const char* program;
        const char* id;
        // The value at which the control counts as unused, written out here instead of being read
        // from the layout.
        float off;
    } cases[] = {
        { "Vocal Plate", "lowCut", 20.0f },      { "Vocal Plate", "duckAmount", 0.0f },
        { "Synced Slap", "preDelaySync", 0.0f }, { "Synced Slap", "lowCut", 20.0f },
        { "Synced Slap", "highCut", 20000.0f },  { "Freeze Pad", "freeze", 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NE (valueOf (named (c.program), c.id), c.off) << c.program << " leaves " << c.id << " off";
    EXPECT_NE (valueOf (named ("Vocal Plate"), "duckRelease"), 300.0f) << "the plate's ducking keeps the default";

    // Every one of them is away from its default in some program, and a program that freezes says so.
    PrismoraProcessor processor;
    for (const char* id : { "lowCut", "highCut", "freeze", "duckAmount", "duckRelease", "preDelaySync" })
    {
        auto* parameter = processor.getValueTreeState().getParameter (id);
        // Read from the layout, so this part follows when a default is changed, unlike the literal
        // numbers above.
        const float defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        int used = 0;
        for (int i = 0; i < FactoryPresets::count(); ++i)
            used += valueOf (FactoryPresets::get (i), id) != defaultValue ? 1 : 0;
        EXPECT_GE (used, 1) << id << " is at its default in every program";
    }
    for (int i = 0; i < FactoryPresets::count(); ++i)
    {
        // Works in one direction only: a program that freezes needs the word in its name. That
        // Freeze Pad does freeze is covered by the table of cases above.
        if (valueOf (FactoryPresets::get (i), "freeze") != 0.0f)
        {
            EXPECT_NE (std::string (FactoryPresets::get (i).name).find ("Freeze"), std::string::npos)
                << FactoryPresets::get (i).name << " freezes without saying so";
        }
    }

    // The synced slap is an eighth note: the choice's name, not just its index.
    auto* sync =
        dynamic_cast<juce::AudioParameterChoice*> (processor.getValueTreeState().getParameter ("preDelaySync"));
    // The cast gives null if the parameter is not a choice, and the next line dereferences it.
    ASSERT_NE (sync, nullptr);
    // The table stores a choice as its index in a float. Looking up the text catches a reordered
    // list of note values, which would leave the index legal but change its meaning.
    EXPECT_EQ (sync->choices[(int) valueOf (named ("Synced Slap"), "preDelaySync")], "1/8");
}

TEST (FactoryPresets, AreFoundByNameInAnyCase)
{
    // A match needs the whole name, with case and surrounding spaces ignored: "  SHIMMER PAD "
    // finds Shimmer Pad, while the beginning "Large" and the longer "Large Hall 2" find nothing.
    const struct
    {
        const char* text;
        const char* expected; // nullptr: no such program
    } cases[] = {
        { "Large Hall", "Large Hall" }, { "large hall", "Large Hall" }, { "  SHIMMER PAD ", "Shimmer Pad" },
        { "Large", nullptr },           { "Large Hall 2", nullptr },    { "", nullptr },
    };
    for (const auto& c : cases)
    {
        const int index = FactoryPresets::indexOf (c.text);
        if (c.expected == nullptr)
            EXPECT_EQ (index, -1) << "'" << c.text << "'";
        else
            EXPECT_STREQ (index >= 0 ? FactoryPresets::get (index).name : "(none)", c.expected) << "'" << c.text << "'";
    }
    EXPECT_EQ (FactoryPresets::indexOf (nullptr), -1);
}

TEST (ProcessorPrograms, TheHostSeesTheFactoryProgramsAndChoosingOneSetsItsValues)
{
    PrismoraProcessor processor;
    ASSERT_EQ (processor.getNumPrograms(), FactoryPresets::count());
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (-1), "");
    EXPECT_EQ (processor.getProgramName (FactoryPresets::count()), "");

    // From the last to the first, so that every program changes values the one before set.
    for (int i = FactoryPresets::count() - 1; i >= 0; --i)
    {
        const auto& preset = FactoryPresets::get (i);
        SCOPED_TRACE (preset.name);
        EXPECT_EQ (processor.getProgramName (i), preset.name);
        processor.setCurrentProgram (i);
        EXPECT_EQ (processor.getCurrentProgram(), i);
        // Values pass through the normalised range and back, so a small rounding error is allowed.
        // It grows with the value: 0.0001 up to a magnitude of 1, and 2 for a setting of 20000.
        for (const auto& setting : preset.settings)
            EXPECT_NEAR (processor.getValueTreeState().getRawParameterValue (setting.id)->load(), setting.value,
                         1.0e-4f * std::max (1.0f, std::abs (setting.value)))
                << setting.id;
    }

    // Out of range, and renaming: nothing changes.
    processor.setCurrentProgram (3);
    // The whole state as text, so one comparison at the end covers every parameter in it, not just
    // those a program sets.
    const auto before = processor.getValueTreeState().copyState().toXmlString();
    // One below the first index, the first one past the last, and one far outside.
    for (int index : { -1, FactoryPresets::count(), 1000 })
        processor.setCurrentProgram (index);
    processor.changeProgramName (3, "Mine");
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    EXPECT_EQ (processor.getProgramName (3), FactoryPresets::get (3).name);
    EXPECT_EQ (processor.getValueTreeState().copyState().toXmlString(), before);
}

TEST (ProcessorPrograms, KeepTheModeTheInfluenceAndThePictureWithItsAnalysis)
{
    prismora::test::TemporaryFolder folder;
    const auto file = folder.file ("stripes.png");
    {
        // The inner block destroys the stream before the picture is loaded, so the file is
        // completely written and closed by then.
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (TestPictures::horizontalStripes (64, 48, 8), stream));
    }

    PrismoraProcessor processor;
    setParameter (processor, "analysisMode", 2.0f);
    setParameter (processor, "imageInfluence", 70.0f);
    processor.loadImage (file);
    // Waits for all three conditions: a valid result alone could be seen while the thread is still
    // finishing, and the loop below would then take that thread for a newly started analysis.
    ASSERT_TRUE (MessagePump::runUntil (
        [&] {
            return processor.getAnalysis().valid && !processor.getAnalyser().isThreadRunning() &&
                   !processor.isResultPending();
        },
        20000));

    // Kept as the baseline that the state after each program is compared with.
    const auto image = processor.getImage();
    const auto result = processor.getAnalysis();
    const auto baseResponse = processor.getEarlyReflections().getBaseResponse();
    ASSERT_EQ (processor.getAnalyser().progress.load(), 1.0f);

    for (int i = 0; i < FactoryPresets::count(); ++i)
    {
        SCOPED_TRACE (FactoryPresets::get (i).name);
        processor.setCurrentProgram (i);
        // Checked at once and again after the wait, since an analysis could be started directly or
        // by a message delivered later.
        EXPECT_FALSE (processor.getAnalyser().isThreadRunning()) << "a program started a new analysis";
        // The condition never holds, so messages are pumped for the full time and anything the
        // program change has posted gets its chance to run.
        MessagePump::runUntil ([] { return false; }, 60);

        EXPECT_EQ (processor.getValueTreeState().getRawParameterValue ("analysisMode")->load(), 2.0f);
        EXPECT_FLOAT_EQ (processor.getValueTreeState().getRawParameterValue ("imageInfluence")->load(), 70.0f);
        EXPECT_EQ (processor.getAnalyser().progress.load(), 1.0f) << "a program started a new analysis";
        EXPECT_FALSE (processor.getAnalyser().isThreadRunning());
        // Images compare equal when they share the same pixel data, not when their pixels look
        // alike, so even reloading the same file would be noticed.
        EXPECT_TRUE (processor.getImage() == image) << "the picture was loaded again";
        EXPECT_EQ (processor.getImageFile(), file);
        EXPECT_TRUE (processor.getAnalysis().valid);
        EXPECT_EQ (processor.getAnalysis().mode, result.mode);
        EXPECT_EQ (processor.getAnalysis().delayTimesMs, result.delayTimesMs);
        EXPECT_EQ (processor.getAnalysis().featureVector, result.featureVector);
        EXPECT_EQ (processor.getEarlyReflections().getBaseResponse(), baseResponse);
    }
}
