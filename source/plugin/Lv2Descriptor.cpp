// The LV2 entry point. JUCE's wrapper is compiled with its lv2_descriptor renamed to
// juce_lv2_descriptor (see CMakeLists.txt); this one hands out the same descriptor with run,
// connect_port, instantiate and cleanup passed through a thin layer that notices the host's
// patch:Get, which the wrapper ignores, and asks the instance's announcer to tell every value.
// The build's description step goes through here too: the wrapper writes the description and
// Lv2TurtleCompletion adds each parameter's symbol and unit. Everything else, the handle
// included, is the wrapper's own. Built into the LV2 format only.

#include "plugin/Lv2InstanceTable.h"
#include "plugin/Lv2ParameterAnnouncer.h"
#include "plugin/Lv2TurtleCompletion.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <memory>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);

namespace
{
Lv2InstanceTable& instances()
{
    static Lv2InstanceTable table;
    return table;
}

const LV2_Descriptor& framework() { return *juce_lv2_descriptor (0); }

const LV2_URID_Map* findUridMap (const LV2_Feature* const* features) noexcept
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*> ((*feature)->data);
    return nullptr;
}

// Instantiation thread.
LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    LV2_Handle handle = framework().instantiate (&framework(), sampleRate, bundlePath, features);
    auto* announcer = Lv2ParameterAnnouncer::takeConstructedOnThisThread();
    const auto* map = findUridMap (features);
    if (handle != nullptr && announcer != nullptr && map != nullptr)
    {
        // The wrapper numbers the audio ports first, then its control input.
        instances().add (handle, announcer, (uint32_t) announcer->audioChannelCount(),
                         map->map (map->handle, LV2_ATOM__Object), map->map (map->handle, LV2_ATOM__Blank),
                         map->map (map->handle, LV2_PATCH__Get));
    }
    return handle;
}

// Audio thread (or the instantiation thread, before the first run).
void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    if (auto* entry = instances().find (handle); entry != nullptr && port == entry->controlInputPort)
        entry->controlInput.store (data, std::memory_order_relaxed);
    framework().connect_port (handle, port, data);
}

// The sequence's events by hand: the atom utilities' loops do not compile cleanly with our warnings.
bool asksForValues (const LV2_Atom_Sequence& sequence, const Lv2InstanceTable::Entry& entry) noexcept
{
    const auto* body = reinterpret_cast<const uint8_t*> (&sequence.body);
    const auto* end = body + sequence.atom.size;
    for (const auto* at = body + sizeof (LV2_Atom_Sequence_Body); at + sizeof (LV2_Atom_Event) <= end;)
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*> (at);
        const auto type = event->body.type;
        if ((type == entry.atomObject || type == entry.atomBlank) &&
            event->body.size >= sizeof (LV2_Atom_Object_Body) &&
            reinterpret_cast<const LV2_Atom_Object*> (&event->body)->body.otype == entry.patchGet)
            return true;
        // Events are 64-bit aligned.
        at += sizeof (LV2_Atom_Event) + ((event->body.size + 7u) & ~7u);
    }
    return false;
}

// Audio thread. A patch:Get for one property is answered with all of them, which hosts accept.
void run (LV2_Handle handle, uint32_t sampleCount)
{
    if (auto* entry = instances().find (handle))
    {
        const auto* sequence =
            static_cast<const LV2_Atom_Sequence*> (entry->controlInput.load (std::memory_order_relaxed));
        if (sequence != nullptr && asksForValues (*sequence, *entry))
            entry->announcer->requestAnnouncement();
    }
    framework().run (handle, sampleCount);
}

// Instantiation thread.
void cleanup (LV2_Handle handle)
{
    instances().remove (handle);
    framework().cleanup (handle);
}

// The wrapper's extension that the build's description step calls (JUCE's juce_lv2_helper).
constexpr const char* kTurtleRecallUri = "https://lv2-extensions.juce.com/turtle_recall";

struct TurtleRecall
{
    int (*doRecall) (const char*);
};

// The build's description step: the wrapper writes the bundle's description next to the library,
// then every parameter's symbol and unit go into it.
int recallTurtle (const char* libraryPath)
{
    const auto* recall = static_cast<const TurtleRecall*> (framework().extension_data (kTurtleRecallUri));
    if (recall == nullptr || recall->doRecall == nullptr)
        return 1;
    if (const int result = recall->doRecall (libraryPath); result != 0)
        return result;

    const juce::ScopedJuceInitialiser_GUI scope;
    const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    const juce::String path { juce::CharPointer_UTF8 { libraryPath } };
    const auto library = juce::File::isAbsolutePath (path)
                             ? juce::File (path)
                             : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    const auto dsp = library.getSiblingFile ("dsp.ttl");
    const auto completed = Lv2TurtleCompletion::addSymbolsAndUnits (dsp.loadFileAsString(), processor->getParameters());
    return dsp.replaceWithText (completed, false, false, "\n") ? 0 : 1;
}

// Any thread (hosts ask while instantiating).
const void* extensionData (const char* uri)
{
    static const TurtleRecall turtleRecall { &recallTurtle };
    if (std::strcmp (uri, kTurtleRecallUri) == 0)
        return &turtleRecall;
    return framework().extension_data (uri);
}
} // namespace

// LV2_SYMBOL_EXPORT carries the C linkage.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor descriptor {
        framework().URI,        &instantiate, &connectPort,  framework().activate, &run,
        framework().deactivate, &cleanup,     &extensionData
    };
    return &descriptor;
}
