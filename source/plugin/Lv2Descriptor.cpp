// The LV2 entry point. JUCE's wrapper is compiled with its lv2_descriptor renamed to
// juce_lv2_descriptor (see CMakeLists.txt); this one hands out the same descriptor with run,
// connect_port, instantiate and cleanup passed through a thin layer that notices the host's
// patch:Get, which the wrapper ignores, and asks the instance's announcer to tell every value;
// that sends the values of integer and boolean properties with those types (the wrapper sends
// floats only); and that serves the parameters' control ports (Lv2ControlPorts), numbered after
// the wrapper's own, which the wrapper does not know.
// The build's description step goes through here too: the wrapper writes the description and
// Lv2TurtleCompletion adds each parameter's symbol, unit and port, and the presets' port values.
// Everything else, the handle included, is the wrapper's own. Built into the LV2 format only.

#include "plugin/Lv2ControlPorts.h"
#include "plugin/Lv2InstanceTable.h"
#include "plugin/Lv2ParameterAnnouncer.h"
#include "plugin/Lv2TurtleCompletion.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);

namespace
{
Lv2InstanceTable& instances()
{
    static Lv2InstanceTable table;
    return table;
}

const LV2_Descriptor& framework() { return *juce_lv2_descriptor (0); }

// The wrapper numbers the audio ports first, then its control input, notify output, latency,
// free-wheeling and enabled ports; the parameters' ports follow those.
constexpr int kWrapperPortsAfterAudio = 5;

uint32_t firstParameterPort (int audioChannels) noexcept
{
    return (uint32_t) (audioChannels + kWrapperPortsAfterAudio);
}

// The first parameter port of the instances made so far (all have the same channels): an instance
// the table has no room for must not pass those ports to the wrapper, which knows none of them.
std::atomic<uint32_t> parameterPortsFrom { UINT32_MAX };

const LV2_URID_Map* findUridMap (const LV2_Feature* const* features) noexcept
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*> ((*feature)->data);
    return nullptr;
}

// The description types choices as integers and switches as booleans (PrismoraLv2Description.cmake),
// while the wrapper sends every value as a float; these are the properties to send typed.
void findTypedProperties (const juce::AudioProcessor& processor, const LV2_URID_Map& map,
                          Lv2InstanceTable::Fields& fields)
{
    for (auto* parameter : processor.getParameters())
    {
        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        const bool isChoice = dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr;
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        if ((!isSwitch && !isChoice) || withId == nullptr ||
            fields.typedPropertyCount == Lv2InstanceTable::kMaxTypedProperties)
            continue;
        const auto uri = juce::String (JucePlugin_LV2URI) + ":" + withId->paramID;
        fields.typedProperties[(size_t) fields.typedPropertyCount++] = { map.map (map.handle, uri.toRawUTF8()),
                                                                         isSwitch ? fields.urids.atomBool
                                                                                  : fields.urids.atomInt };
    }
}

// Instantiation thread.
LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    LV2_Handle handle = framework().instantiate (&framework(), sampleRate, bundlePath, features);
    auto* announcer = Lv2ParameterAnnouncer::takeConstructedOnThisThread();
    const auto* map = findUridMap (features);
    if (handle == nullptr || announcer == nullptr || map == nullptr)
        return handle;

    const auto urid = [map] (const char* uri) { return map->map (map->handle, uri); };
    Lv2InstanceTable::Fields fields;
    fields.announcer = announcer;
    // The wrapper numbers the audio ports first, then its control input and notify output.
    fields.controlInputPort = (uint32_t) announcer->audioChannelCount();
    fields.urids = { urid (LV2_ATOM__Object),    urid (LV2_ATOM__Blank), urid (LV2_ATOM__Float), urid (LV2_ATOM__Int),
                     urid (LV2_ATOM__Bool),      urid (LV2_ATOM__URID),  urid (LV2_PATCH__Get),  urid (LV2_PATCH__Set),
                     urid (LV2_PATCH__property), urid (LV2_PATCH__value) };
    findTypedProperties (announcer->getProcessor(), *map, fields);
    const auto firstPort = firstParameterPort (announcer->audioChannelCount());
    parameterPortsFrom.store (firstPort, std::memory_order_relaxed);
    if (instances().add (handle, fields))
        if (auto* entry = instances().find (handle))
            entry->ports.attach (announcer->getProcessor().getParameters(), firstPort);
    return handle;
}

// Audio thread (or the instantiation thread, before the first run).
void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    if (auto* entry = instances().find (handle))
    {
        if (entry->ports.connect (port, data))
            return;
        if (port == entry->fields.controlInputPort)
            entry->controlInput.store (data, std::memory_order_relaxed);
        else if (port == entry->fields.controlInputPort + 1)
            entry->controlOutput.store (data, std::memory_order_relaxed);
    }
    else if (port >= parameterPortsFrom.load (std::memory_order_relaxed))
        return;
    framework().connect_port (handle, port, data);
}

// The sequence's events and an object's properties by hand: the atom utilities' loops do not
// compile cleanly with our warnings. Atoms are 64-bit aligned.
constexpr uint32_t padded (uint32_t size) noexcept { return (size + 7u) & ~7u; }

template <typename Atom, typename Visit> void forEachEvent (Atom& sequence, Visit&& visit) noexcept
{
    auto* body = reinterpret_cast<std::conditional_t<std::is_const_v<Atom>, const uint8_t, uint8_t>*> (&sequence.body);
    const auto* end = body + sequence.atom.size;
    for (auto* at = body + sizeof (LV2_Atom_Sequence_Body); at + sizeof (LV2_Atom_Event) <= end;)
    {
        auto* event =
            reinterpret_cast<std::conditional_t<std::is_const_v<Atom>, const LV2_Atom_Event, LV2_Atom_Event>*> (at);
        if (at + sizeof (LV2_Atom_Event) + event->body.size > end)
            return;
        visit (*event);
        at += sizeof (LV2_Atom_Event) + padded (event->body.size);
    }
}

bool isObject (const LV2_Atom& atom, const Lv2InstanceTable::Urids& urids) noexcept
{
    return (atom.type == urids.atomObject || atom.type == urids.atomBlank) &&
           atom.size >= sizeof (LV2_Atom_Object_Body);
}

bool asksForValues (const LV2_Atom_Sequence& sequence, const Lv2InstanceTable::Urids& urids) noexcept
{
    bool asks = false;
    forEachEvent (sequence,
                  [&] (const LV2_Atom_Event& event)
                  {
                      if (isObject (event.body, urids) &&
                          reinterpret_cast<const LV2_Atom_Object&> (event.body).body.otype == urids.patchGet)
                          asks = true;
                  });
    return asks;
}

// A float value of a patch:Set for an integer or boolean property becomes that type, in place
// (all three are four bytes).
void typeAnnouncedValues (LV2_Atom_Sequence& sequence, const Lv2InstanceTable::Fields& fields) noexcept
{
    const auto& urids = fields.urids;
    forEachEvent (sequence,
                  [&] (LV2_Atom_Event& event)
                  {
                      if (!isObject (event.body, urids) ||
                          reinterpret_cast<LV2_Atom_Object&> (event.body).body.otype != urids.patchSet)
                          return;
                      auto* at = reinterpret_cast<uint8_t*> (&event.body + 1) + sizeof (LV2_Atom_Object_Body);
                      const auto* end = reinterpret_cast<uint8_t*> (&event.body + 1) + event.body.size;
                      uint32_t property = 0;
                      LV2_Atom* value = nullptr;
                      while (at + sizeof (LV2_Atom_Property_Body) <= end)
                      {
                          auto* entry = reinterpret_cast<LV2_Atom_Property_Body*> (at);
                          if (at + sizeof (LV2_Atom_Property_Body) + entry->value.size > end)
                              return;
                          if (entry->key == urids.patchProperty && entry->value.type == urids.atomUrid &&
                              entry->value.size == sizeof (LV2_URID))
                              property = reinterpret_cast<LV2_Atom_URID*> (&entry->value)->body;
                          else if (entry->key == urids.patchValue)
                              value = &entry->value;
                          at += sizeof (LV2_Atom_Property_Body) + padded (entry->value.size);
                      }
                      if (value == nullptr || value->type != urids.atomFloat || value->size != sizeof (float))
                          return;
                      for (int i = 0; i < fields.typedPropertyCount; ++i)
                      {
                          const auto& typed = fields.typedProperties[(size_t) i];
                          if (typed.property != property)
                              continue;
                          auto* number = reinterpret_cast<LV2_Atom_Float*> (value);
                          const float plain = number->body;
                          const int32_t typedValue =
                              typed.type == urids.atomBool ? (plain >= 0.5f ? 1 : 0) : (int32_t) std::lround (plain);
                          value->type = typed.type;
                          std::memcpy (&number->body, &typedValue, sizeof (typedValue));
                          return;
                      }
                  });
}

// Audio thread, before the wrapper's block: the control ports the host changed set their parameters.
void applyControlPorts (Lv2InstanceTable::Entry& entry) noexcept { entry.ports.applyChangedValues(); }

// Audio thread. A patch:Get for one property is answered with all of them, which hosts accept.
void run (LV2_Handle handle, uint32_t sampleCount)
{
    auto* entry = instances().find (handle);
    if (entry != nullptr)
    {
        applyControlPorts (*entry);
        const auto* input =
            static_cast<const LV2_Atom_Sequence*> (entry->controlInput.load (std::memory_order_relaxed));
        if (input != nullptr && asksForValues (*input, entry->fields.urids))
            entry->fields.announcer->requestAnnouncement();
    }
    framework().run (handle, sampleCount);
    if (entry != nullptr)
        if (auto* output = static_cast<LV2_Atom_Sequence*> (entry->controlOutput.load (std::memory_order_relaxed)))
            typeAnnouncedValues (*output, entry->fields);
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

// The wrapper's name for the preset of a program (its manifest lists them so).
juce::String presetUri (int program)
{
    return juce::String (JucePlugin_LV2URI) + ":preset" + juce::String (program + 1);
}

// The values a program sets, found by choosing it twice, once over every parameter at its lowest
// and once at its highest: the parameters it leaves alone end up apart, the ones it sets together.
std::vector<Lv2TurtleCompletion::PortValue> portValuesOfProgram (juce::AudioProcessor& processor, int program)
{
    const auto valuesAfterChoosingFrom = [&] (float normalised)
    {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (normalised);
        processor.setCurrentProgram (program);
        std::vector<float> values;
        for (auto* parameter : processor.getParameters())
            values.push_back (parameter->getValue());
        return values;
    };
    const auto fromLowest = valuesAfterChoosingFrom (0.0f);
    const auto fromHighest = valuesAfterChoosingFrom (1.0f);

    std::vector<Lv2TurtleCompletion::PortValue> result;
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameters[i]);
        if (ranged != nullptr && fromLowest[(size_t) i] == fromHighest[(size_t) i])
            result.emplace_back (ranged->paramID, ranged->convertFrom0to1 (fromLowest[(size_t) i]));
    }
    return result;
}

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
    const auto& parameters = processor->getParameters();
    const auto withSymbols = Lv2TurtleCompletion::addSymbolsAndUnits (dsp.loadFileAsString(), parameters);
    const auto completed = Lv2TurtleCompletion::addControlPorts (
        withSymbols, parameters,
        (int) firstParameterPort (processor->getTotalNumInputChannels() + processor->getTotalNumOutputChannels()));
    if (completed.isEmpty() || !dsp.replaceWithText (completed, false, false, "\n"))
        return 1;

    const auto manifest = library.getSiblingFile ("manifest.ttl");
    auto presets = manifest.loadFileAsString();
    for (int program = 0; program < processor->getNumPrograms(); ++program)
        presets = Lv2TurtleCompletion::addPresetPortValues (presets, presetUri (program),
                                                            portValuesOfProgram (*processor, program));
    return manifest.replaceWithText (presets, false, false, "\n") ? 0 : 1;
}

const LV2_State_Interface* frameworkState()
{
    return static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
}

// The host's restoring thread (never beside run). The ports are told before and after
// (Lv2ControlPorts says why). A state without the plug-in's own (a host's "default state" made of
// the ports' defaults) restores nothing, and values the host sets after it still apply.
LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                               uint32_t flags, const LV2_Feature* const* features)
{
    const auto* wrapped = frameworkState();
    if (wrapped == nullptr || wrapped->restore == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    auto* entry = instances().find (handle);
    if (entry != nullptr)
        entry->ports.prepareForRestore();
    const auto status = wrapped->restore (handle, retrieve, state, flags, features);
    if (status == LV2_STATE_SUCCESS && entry != nullptr)
        entry->ports.restored();
    return status;
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                            const LV2_Feature* const* features)
{
    const auto* wrapped = frameworkState();
    if (wrapped == nullptr || wrapped->save == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    return wrapped->save (handle, store, state, flags, features);
}

// Any thread (hosts ask while instantiating).
const void* extensionData (const char* uri)
{
    static const TurtleRecall turtleRecall { &recallTurtle };
    static const LV2_State_Interface state { &saveState, &restoreState };
    if (std::strcmp (uri, kTurtleRecallUri) == 0)
        return &turtleRecall;
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return frameworkState() != nullptr ? &state : nullptr;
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
