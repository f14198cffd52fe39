// A small LV2 host made of lilv, loading the built bundle the way hosts do: it reads the
// parameters, their control ports and the presets from the bundle's description, talks to the
// plug-in through those ports and through patch messages on its atom ports, and saves and restores
// its state and loads presets through lilv.

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include "plugin/FactoryPresets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The fixed rate and block size of each run: one block lasts 512 / 48000 s, about 10.7 ms of
// audio.
constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512;
// Size in bytes of the atom input and output buffers alike. The plug-in is told the same number
// through the sequenceSize option, so the two must stay in step.
constexpr uint32_t kAtomCapacity = 65536;

// The parameters as the user meets them: symbol, true default, range, unit ("" for none), the
// atom type a host sends (a choice is an integer, a switch a boolean) and whether the control
// moves logarithmically.
struct ExpectedParameter
{
    // Serves twice: it is the symbol of the control port, and appended to the plug-in's URI after
    // a colon it names the property in patch messages.
    const char* symbol;
    float defaultValue, minimum, maximum;
    const char* unit;
    const char* type = LV2_ATOM__Float;
    // Compared with the port's logarithmic property in both directions, so a port marked
    // logarithmic without this flag fails as well.
    bool logarithmic = false;
};

// The order matters: the port test expects the first row at index 9, right after the wrapper's
// ports, and each later row one further on. The number of rows is also what the tests wait for
// when they collect announcements, so a parameter added to the plug-in needs its row here at the
// matching place.
const ExpectedParameter kParameters[] = {
    { "decayTime", 2.5f, 0.1f, 60.0f, LV2_UNITS__s },
    { "preDelay", 20.0f, 0.0f, 200.0f, LV2_UNITS__ms },
    { "earlyReflMix", 50.0f, 0.0f, 100.0f, LV2_UNITS__pc },
    { "diffusion", 50.0f, 0.0f, 100.0f, LV2_UNITS__pc },
    { "stereoWidth", 100.0f, 0.0f, 100.0f, LV2_UNITS__pc },
    { "hfDamping", 40.0f, 0.0f, 100.0f, LV2_UNITS__pc },
    { "lfDamping", 20.0f, 0.0f, 100.0f, LV2_UNITS__pc },
    { "wetDryMix", 40.0f, 0.0f, 100.0f, LV2_UNITS__pc },
    { "outputGain", 0.0f, -24.0f, 12.0f, LV2_UNITS__db },
    { "imageInfluence", 0.0f, 0.0f, 100.0f, LV2_UNITS__pc },
    { "analysisMode", 0.0f, 0.0f, 3.0f, "", LV2_ATOM__Int },
    { "shimmerAmount", 0.0f, 0.0f, 100.0f, LV2_UNITS__pc },
    { "shimmerPitch", 12.0f, -24.0f, 24.0f, LV2_UNITS__semitone12TET },
    { "shimmerDecay", 1.0f, 0.5f, 2.0f, LV2_UNITS__coef },
    { "shimmerHarmonicLock", 0.0f, 0.0f, 1.0f, "", LV2_ATOM__Bool },
    { "modDepth", 20.0f, 0.0f, 100.0f, LV2_UNITS__pc },
    { "modRate", 0.5f, 0.1f, 10.0f, LV2_UNITS__hz },
    { "lowCut", 20.0f, 20.0f, 1000.0f, LV2_UNITS__hz, LV2_ATOM__Float, true },
    { "highCut", 20000.0f, 1000.0f, 20000.0f, LV2_UNITS__hz, LV2_ATOM__Float, true },
    { "freeze", 0.0f, 0.0f, 1.0f, "", LV2_ATOM__Bool },
    { "duckAmount", 0.0f, 0.0f, 30.0f, LV2_UNITS__db },
    { "duckRelease", 300.0f, 50.0f, 2000.0f, LV2_UNITS__ms, LV2_ATOM__Float, true },
    { "preDelaySync", 0.0f, 0.0f, 7.0f, "", LV2_ATOM__Int },
};

// The wrapper's ports: two audio inputs and outputs, the control input and notify output, latency,
// free-wheeling and enabled; the parameters' ports follow in the table's order.
constexpr uint32_t kWrapperPorts = 9;

// A linear search that returns a reference into the static table. An unknown symbol throws with
// the symbol as its message, so a misspelt name fails the test that used it instead of comparing
// against a made-up default.
const ExpectedParameter& expectedParameter (const std::string& symbol)
{
    for (const auto& expected : kParameters)
        if (symbol == expected.symbol)
            return expected;
    throw std::out_of_range (symbol);
}

// The host's table of URIs and their numbers, shared by the instances, the forges and lilv's state
// functions, so that an id means the same to all of them. A number, once given, is never changed
// or withdrawn. The feature structs hold the object's own address, so it has to stay where it was
// built; the mutex member already rules out copying and moving.
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        // The plug-in may map from its own threads while the test maps from its thread, so lookup
        // and insertion happen under one lock.
        std::lock_guard<std::mutex> lock (mutex);
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        uris.push_back (std::make_unique<std::string> (uri));
        // The string is appended first, so the id is its position counted from one: the first URI
        // gets 1, the second 2. Zero is never handed out, because LV2 reserves it for "no URID".
        return ids[uri] = (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID id)
    {
        std::lock_guard<std::mutex> lock (mutex);
        // The inverse of map: id 1 reads uris[0]. Zero and numbers not yet handed out give null.
        return id >= 1 && id <= uris.size() ? uris[id - 1]->c_str() : nullptr;
    }

    // C callbacks cannot carry an object, so the handle holds this and a lambda without captures,
    // which converts to a plain function pointer, casts it back.
    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                              { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id)
                                  { return static_cast<UridMap*> (h)->unmap (id); } };

private:
    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;
    // Each string sits in its own allocation because callers keep the pointer unmap returned.
    // Strings stored directly in the vector would move when it grows, and short ones would take
    // their characters with them.
    std::vector<std::unique_ptr<std::string>> uris;
};

// Loads the bundle once for the whole suite.
class Lv2World
{
public:
    // Reads the bundles and looks the plug-in up. If the URI is not found, plugin stays null and
    // nothing is thrown, which is why the tests assert on it before they build an instance.
    Lv2World()
    {
        world = lilv_world_new();
        // The system's bundles too, for the LV2 vocabularies (the plug-in classes among them).
        LilvNode* path = lilv_new_string (world, PRISMORA_LV2_PATH ":/usr/lib/lv2");
        // Has to come before lilv_world_load_all, which searches the path as it stands at that
        // moment.
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free (path);
        lilv_world_load_all (world);

        LilvNode* uri = lilv_new_uri (world, PRISMORA_LV2_URI);
        // The plug-in belongs to the world and is not freed on its own; the URI node was only
        // needed for the search.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~Lv2World()
    {
        // The nodes belong to the world's context, so they are freed before it. Left to the
        // members' own destructors they would go after lilv_world_free, since members are
        // destroyed once this body has ended.
        nodes.clear();
        kept.clear();
        lilv_world_free (world);
    }

    // The plug-in's properties listed under a predicate (patch:writable, patch:readable).
    size_t countListed (const char* predicate)
    {
        // Nothing listed can come back as a null collection, which counts as zero.
        LilvNodes* listed = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), node (predicate), nullptr);
        const size_t count = listed != nullptr ? lilv_nodes_size (listed) : 0;
        lilv_nodes_free (listed);
        return count;
    }

    // Makes a URI node and keeps it until the world is destroyed, so callers can pass the result
    // straight into a lilv call and never free it. The pointer stays good when the vector grows,
    // since only the owning unique_ptr moves. Repeated calls with the same URI each add a node.
    LilvNode* node (const char* uri) { return nodes.emplace_back (lilv_new_uri (world, uri), &lilv_node_free).get(); }

    // The parameters the plug-in describes (each "a lv2:Parameter"), by their symbol.
    std::map<std::string, const LilvNode*> describedParameters()
    {
        std::map<std::string, const LilvNode*> result;
        // A null subject is a wildcard: this finds whatever is typed lv2:Parameter in the bundles
        // that were loaded, and the loop narrows it down to the plug-in's own.
        LilvNodes* properties =
            lilv_world_find_nodes (world, nullptr, node (LILV_NS_RDF "type"), node (LV2_CORE_PREFIX "Parameter"));
        LILV_FOREACH (nodes, i, properties)
        {
            // Searching backwards from position 0 can only match at the very start, so this is a
            // prefix test: the URI must begin with the plug-in's URI and a colon.
            const LilvNode* property = lilv_nodes_get (properties, i);
            // Not the LV2 vocabularies' own (the system's bundles are loaded too).
            if (std::string (lilv_node_as_uri (property)).rfind (PRISMORA_LV2_URI ":", 0) != 0)
                continue;
            LilvNode* symbol = lilv_world_get (world, property, node (LV2_CORE__symbol), nullptr);
            // A parameter without a symbol is kept under a key made from its URI rather than
            // dropped, so the description test reports it as one its table does not know.
            const std::string name = symbol != nullptr ? lilv_node_as_string (symbol)
                                                       : std::string ("(no symbol) ") + lilv_node_as_uri (property);
            // The property belongs to the collection freed below, so the result needs a copy. The
            // world keeps that copy in kept, and the returned map merely borrows it.
            result[name] = lilv_node_duplicate (property);
            kept.emplace_back (const_cast<LilvNode*> (result[name]), &lilv_node_free);
            lilv_node_free (symbol);
        }
        lilv_nodes_free (properties);
        return result;
    }

    // Reads one number of a subject. A missing value becomes NAN, which compares equal to nothing,
    // so an absent default or limit fails the caller's comparison instead of passing as zero.
    float numberOf (const LilvNode* subject, const char* predicate)
    {
        LilvNode* value = lilv_world_get (world, subject, node (predicate), nullptr);
        const float result = value != nullptr ? lilv_node_as_float (value) : NAN;
        lilv_node_free (value);
        return result;
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    // One table for the instances made from this world: each takes a reference to it and hands its
    // address to the plug-in, so the world has to outlive them.
    UridMap urids;

private:
    // Both lists own their nodes, with lilv_node_free as the deleter: nodes holds the URIs made by
    // node(), kept the copies made by describedParameters().
    std::vector<std::unique_ptr<LilvNode, void (*) (LilvNode*)>> nodes, kept;
};

Lv2World& sharedWorld()
{
    // Built at the first call and destroyed at program exit, so the bundles are parsed once. What
    // one test loads into the world stays there for those that follow.
    static Lv2World world;
    return world;
}

// One running instance: its ports, the patch messages it has sent and a way to send it some.
class Lv2Instance
{
public:
    // Fills the options, instantiates, connects each port by its symbol, activates, and opens the
    // first input sequence, so that set() and requestValues() can be called at once. The plug-in
    // receives addresses of this object's members (options, buffers, control values), so an
    // instance must not be copied or moved.
    explicit Lv2Instance (Lv2World& w) : world (w), urids (w.urids)
    {
        // An option carries the address of its value, not the value itself, so these point at
        // members that live as long as the instance. Together they promise blocks of 1 to 512
        // frames and sequences of up to 65536 bytes at 48 kHz.
        options[0] = { LV2_OPTIONS_INSTANCE,      0,        urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                       urids.map (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE,      0,        urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
                       urids.map (LV2_ATOM__Int), &minBlock };
        options[2] = { LV2_OPTIONS_INSTANCE,
                       0,
                       urids.map (LV2_BUF_SIZE__sequenceSize),
                       sizeof (int32_t),
                       urids.map (LV2_ATOM__Int),
                       &sequenceSize };
        options[3] = { LV2_OPTIONS_INSTANCE,        0,          urids.map (LV2_PARAMETERS__sampleRate), sizeof (float),
                       urids.map (LV2_ATOM__Float), &sampleRate };
        // An entry with key zero and a null value ends the list; the plug-in is given no count.
        options[4] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        // The forge looks up the ids of the atom types here, so it needs the map first and has to
        // be ready before beginInput writes with it.
        lv2_atom_forge_init (&forge, &urids.mapFeature);
        // On failure the constructor leaves early with no port connected and no sequence open.
        // valid() is then false, and nothing but the destructor may be used.
        instance = lilv_plugin_instantiate (world.plugin, kSampleRate, features);
        if (instance == nullptr)
            return;

        const LilvPlugin* plugin = world.plugin;
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            // The last character picks the channel: for "audio_in_2", '2' - '1' is 1, the second
            // buffer. The buffers are never resized, so the addresses connected here hold for the
            // life of the instance.
            if (symbol == "audio_in_1" || symbol == "audio_in_2")
                lilv_instance_connect_port (instance, i, input[symbol.back() - '1'].data());
            else if (symbol == "audio_out_1" || symbol == "audio_out_2")
                lilv_instance_connect_port (instance, i, output[symbol.back() - '1'].data());
            else if (symbol == "in")
                lilv_instance_connect_port (instance, i, atomIn.data());
            else if (symbol == "out")
                lilv_instance_connect_port (instance, i, atomOut.data());
            else
            {
                // What is neither audio nor atom is treated as a control holding one float, the
                // wrapper's own such ports included. It starts at the default the bundle
                // describes, or at 0 where none is given, so the first block sees the values a
                // fresh host would write.
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
                controls[symbol] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                lilv_node_free (defaultValue);
                // The plug-in reads and writes straight through this address. A std::map never
                // moves its elements when others are added, so the pointer remains good, and a
                // write through port() is seen by the next block without reconnecting.
                lilv_instance_connect_port (instance, i, &controls[symbol]);
            }
        }
        // Comes after the loop, so that the ports are connected before the plug-in is activated.
        lilv_instance_activate (instance);
        beginInput();
    }

    ~Lv2Instance()
    {
        if (instance != nullptr)
        {
            // LV2 requires an activated instance to be deactivated before it is cleaned up. A
            // failed instantiation leaves nothing to do.
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool valid() const { return instance != nullptr; }

    // Queues a patch:Set for the next block, the way a host's control sends a new value.
    void set (const char* symbol, float value)
    {
        // In a sequence each event is its time stamp followed by its body, so the stamp is written
        // first; 0 puts the message on the first frame of the block. Several calls before one
        // run() append several events, which the plug-in gets in that order.
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        // The property is named by the plug-in's URI, a colon and the symbol, the same form
        // readOutput strips again from the answers.
        lv2_atom_forge_urid (&forge, urids.map ((std::string (PRISMORA_LV2_URI) + ":" + symbol).c_str()));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        // The value goes out as a float whatever type the table lists: set ("analysisMode", 3.0f)
        // sends a float 3, not an integer.
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &frame);
    }

    // Queues the patch:Get with which hosts ask for every property's value.
    void requestValues()
    {
        // The message carries no property, which asks for all of them. Nothing is returned here;
        // the answers arrive in announced during later calls of run().
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Get));
        lv2_atom_forge_pop (&forge, &frame);
    }

    // Runs one block of the given input (silence if empty) and collects the patch:Sets sent back.
    void run (const std::vector<float>& left = {}, const std::vector<float>& right = {})
    {
        // Shorter input is padded with zeros and anything beyond 512 samples is ignored. The
        // buffers are refilled completely, so the previous block's input never sounds again.
        for (int i = 0; i < kBlock; ++i)
        {
            input[0][(size_t) i] = i < (int) left.size() ? left[(size_t) i] : 0.0f;
            input[1][(size_t) i] = i < (int) right.size() ? right[(size_t) i] : 0.0f;
        }
        // Closes the sequence that beginInput opened. The messages queued since then go out with
        // this block.
        lv2_atom_forge_pop (&forge, &sequenceFrame);

        // The output atom has to state its room before each run: a chunk whose size is the buffer
        // without its header, 65536 - 8 = 65528 bytes. The plug-in overwrites this header with its
        // sequence, so a value left from the block before would understate the space.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        out->atom.type = urids.map (LV2_ATOM__Chunk);
        out->atom.size = kAtomCapacity - sizeof (LV2_Atom);

        lilv_instance_run (instance, kBlock);
        // The order counts: the output is read before another block can overwrite it, and the
        // input is started afresh so that messages already delivered are not sent a second time.
        readOutput();
        beginInput();
    }

    // Runs silent blocks (the plug-in's message thread goes on meanwhile) until every property has
    // been announced since the last clear, or ten seconds have passed (a loaded machine).
    bool runUntilAnnounced (size_t count)
    {
        // A steady clock, so that a change of the system time neither shortens nor stretches the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        // The map counts different symbols, so a property announced twice counts once. It is not
        // cleared here: when enough values are already present, no block runs and the result is
        // true at once. Callers that want fresh values clear announced first.
        while (announced.size() < count && std::chrono::steady_clock::now() < deadline)
        {
            run();
            // Blocks run faster than real time; the pause gives the plug-in's other threads time
            // to work between them.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return announced.size() >= count;
    }

    // The state gets its port values through portValue, which reads controls, and the plug-in's
    // own data from the plug-in itself. The two may disagree, which several tests rely on. No
    // directories are given, so no files are kept with it. The caller frees the result with
    // lilv_state_free.
    LilvState* saveState()
    {
        return lilv_state_new_from_instance (world.plugin, instance, &urids.mapFeature, nullptr, nullptr, nullptr,
                                             nullptr, &Lv2Instance::portValue, this,
                                             LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
    }

    // Restores a state; a host that writes the state's port values back to its ports, or one that
    // leaves its ports as they are.
    void restoreState (const LilvState* state, bool writePortValues = true)
    {
        // Without a callback lilv skips the port values and restores just the plug-in's own data.
        // With one, setPortValue writes them into controls, where the next block reads them.
        lilv_state_restore (state, instance, writePortValues ? &Lv2Instance::setPortValue : nullptr, this, 0, features);
    }

    // A control input's value as the host holds it (and writes it before every block).
    float& port (const std::string& symbol) { return controls.at (symbol); }

    // Asks for every value and returns them once all have come (empty if they did not).
    std::map<std::string, float> currentValues()
    {
        // Cleared before asking, so values announced earlier cannot be taken for the answer. Since
        // this runs blocks, port changes and queued messages made before the call take effect
        // during it.
        announced.clear();
        requestValues();
        // On a timeout the map is empty: looking a symbol up with [] then gives 0, while at()
        // throws. Tests whose expected value could be 0 therefore check the size or use at().
        return runUntilAnnounced (std::size (kParameters)) ? announced : std::map<std::string, float> {};
    }

    // The last value the plug-in announced for each property, and its atom type, by symbol.
    std::map<std::string, float> announced;
    // Written together with announced under the same key. It keeps the atom type's URI as sent,
    // since the number itself has already been turned into a float.
    std::map<std::string, std::string> announcedType;
    std::array<std::vector<float>, 2> output { std::vector<float> (kBlock), std::vector<float> (kBlock) };

private:
    // Points the forge back at the start of the input buffer and writes the head of an empty
    // sequence whose time unit is frames. The frame is a member because the sequence stays open
    // across calls, until run() closes it.
    void beginInput()
    {
        lv2_atom_forge_set_buffer (&forge, atomIn.data(), atomIn.size());
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    }

    // Goes through the events of the last block and records those that set one of this plug-in's
    // properties to a number. Anything else is passed over without an error, because a notify port
    // may carry other messages too.
    void readOutput()
    {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (atomOut.data());
        const std::string prefix = std::string (PRISMORA_LV2_URI) + ":";
        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            if (event->body.type != urids.map (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != urids.map (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // The argument list ends with 0. A key the object lacks leaves its pointer null, hence
            // the initial values above and the check below.
            lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value),
                                 &value, 0);
            if (property == nullptr || value == nullptr || property->type != urids.map (LV2_ATOM__URID))
                continue;
            float number = NAN;
            // Integers and booleans are widened to float so that one map holds all the values: a
            // choice sent as integer 3 is stored as 3.0. Values of other types are skipped.
            if (value->type == urids.map (LV2_ATOM__Float))
                number = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            else if (value->type == urids.map (LV2_ATOM__Int))
                number = (float) reinterpret_cast<const LV2_Atom_Int*> (value)->body;
            else if (value->type == urids.map (LV2_ATOM__Bool))
                number = (float) reinterpret_cast<const LV2_Atom_Bool*> (value)->body;
            else
                continue;
            const std::string uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
            if (uri.rfind (prefix, 0) == 0)
            {
                // The key is the bare symbol, so the tests can look it up as the table spells it.
                // A later message for the same property overwrites the earlier one, even within a
                // block.
                announced[uri.substr (prefix.size())] = number;
                announcedType[uri.substr (prefix.size())] = urids.unmap (value->type);
            }
        }
    }

    // Called by lilv while it saves, once for each port it wants a value of. The returned pointer
    // leads into controls and is borrowed, not handed over. A symbol that is not among the
    // controls gives null, which means no value.
    static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto& instance = *static_cast<Lv2Instance*> (self);
        const auto found = instance.controls.find (symbol);
        if (found == instance.controls.end())
            return nullptr;
        *size = sizeof (float);
        *type = instance.urids.map (LV2_ATOM__Float);
        return &found->second;
    }

    // Called by lilv for each port value of a state being restored. It changes the host's side
    // alone; the plug-in learns of it in the next block.
    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto& instance = *static_cast<Lv2Instance*> (self);
        // Values that are not floats are ignored. The symbol is checked first because [] would
        // otherwise create an entry for a port that was never connected.
        if (size == sizeof (float) && type == instance.urids.map (LV2_ATOM__Float) &&
            instance.controls.count (symbol) != 0)
            std::memcpy (&instance.controls[symbol], value, sizeof (float));
    }

    // These two references come first because members are initialised in the order of their
    // declaration, and the feature structs below already take addresses through urids.
    Lv2World& world;
    UridMap& urids;
    int32_t maxBlock = kBlock, minBlock = 1, sequenceSize = (int32_t) kAtomCapacity;
    float sampleRate = (float) kSampleRate;
    LV2_Options_Option options[5] {};
    LV2_Feature mapFeature { LV2_URID__map, &urids.mapFeature };
    LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmapFeature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // Ends with a null pointer, as LV2 expects of a feature list. The same list serves
    // instantiation, saving and restoring.
    const LV2_Feature* features[5] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvInstance* instance = nullptr;
    std::array<std::vector<float>, 2> input { std::vector<float> (kBlock), std::vector<float> (kBlock) };
    // Atoms must start on 8-byte boundaries, and these byte arrays are read and written as atom
    // structures, so the arrays are aligned to match.
    alignas (8) std::array<uint8_t, kAtomCapacity> atomIn {};
    alignas (8) std::array<uint8_t, kAtomCapacity> atomOut {};
    std::map<std::string, float> controls;
    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequenceFrame {};
};

// Energy of the output between two times after an impulse at 100 ms (after the fade-in).
double tailEnergy (Lv2Instance& instance, double fromSeconds, double toSeconds)
{
    // At 48 kHz the impulse falls on sample 4800. For a window of 1.5 to 2.5 s the sum covers
    // samples 76800 up to, not including, 124800. The run starts wherever the instance is, so a
    // freshly made one gives comparable results.
    const int impulseAt = (int) (0.1 * kSampleRate);
    const int from = impulseAt + (int) (fromSeconds * kSampleRate);
    const int to = impulseAt + (int) (toSeconds * kSampleRate);
    double energy = 0.0;
    for (int start = 0; start < to; start += kBlock)
    {
        std::vector<float> block (kBlock, 0.0f);
        // The impulse lands in the block that starts at 4608, at offset 192; the other blocks stay
        // silent.
        if (impulseAt >= start && impulseAt < start + kBlock)
            block[(size_t) (impulseAt - start)] = 1.0f;
        instance.run (block, block);
        // The window's ends need not fall on block borders: 124800 / 512 is 243.75, so the last of
        // the 244 blocks counts only in part. The squares of both channels go into one sum.
        for (int i = 0; i < kBlock; ++i)
            if (start + i >= from && start + i < to)
                for (const auto& channel : instance.output)
                    energy += (double) channel[(size_t) i] * channel[(size_t) i];
    }
    return energy;
}
} // namespace

TEST (Lv2Host, DescribesAReverbWhoseParametersHaveSymbolsRangesDefaultsAndUnits)
{
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr) << "no plug-in " PRISMORA_LV2_URI " under " PRISMORA_LV2_PATH;

    const LilvPluginClass* pluginClass = lilv_plugin_get_class (world.plugin);
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (pluginClass)), LV2_CORE__ReverbPlugin);

    LilvNode* email = lilv_plugin_get_author_email (world.plugin);
    ASSERT_NE (email, nullptr);
    EXPECT_EQ (std::string (lilv_node_as_uri (email)).rfind ("mailto:", 0), 0u) << lilv_node_as_uri (email);
    lilv_node_free (email);

    // The ports are the controls: listed as properties too, a host would show each one twice.
    EXPECT_EQ (world.countListed (LV2_PATCH__writable), 0u);
    EXPECT_EQ (world.countListed (LV2_PATCH__readable), 0u);

    // The parameters stay described for the patch messages that name them.
    const auto properties = world.describedParameters();
    // Records which rows were met. The loop checks that each row has a parameter, and the pass
    // over properties afterwards checks the reverse, so an undocumented addition to the plug-in
    // fails too.
    std::map<std::string, bool> seen;
    for (const auto& expected : kParameters)
    {
        SCOPED_TRACE (expected.symbol);
        const auto found = properties.find (expected.symbol);
        ASSERT_NE (found, properties.end()) << "no parameter with this symbol";
        seen[expected.symbol] = true;
        EXPECT_FLOAT_EQ (world.numberOf (found->second, LV2_CORE__default), expected.defaultValue);
        EXPECT_FLOAT_EQ (world.numberOf (found->second, LV2_CORE__minimum), expected.minimum);
        EXPECT_FLOAT_EQ (world.numberOf (found->second, LV2_CORE__maximum), expected.maximum);

        // The range of the property is its atom type. A missing one becomes an empty string, which
        // matches no row, since each row has a type.
        LilvNode* range = lilv_world_get (world.world, found->second, world.node (LILV_NS_RDFS "range"), nullptr);
        EXPECT_EQ (range != nullptr ? std::string (lilv_node_as_uri (range)) : std::string(), expected.type);
        lilv_node_free (range);

        // Here the empty string is meaningful: rows without a unit hold "", so a parameter without
        // one passes for them and fails for the others.
        LilvNode* unit = lilv_world_get (world.world, found->second, world.node (LV2_UNITS__unit), nullptr);
        EXPECT_EQ (unit != nullptr ? std::string (lilv_node_as_uri (unit)) : std::string(), expected.unit);
        lilv_node_free (unit);
    }
    for (const auto& property : properties)
        EXPECT_TRUE (seen.count (property.first)) << "a parameter the table does not know: " << property.first;

    // The choices keep their names as scale points at their own values.
    const std::map<std::string, std::map<float, std::string>> namedValues {
        { "analysisMode",
          { { 0.0f, "Chromatic" }, { 1.0f, "Structural" }, { 2.0f, "Spectral" }, { 3.0f, "Textural" } } },
        { "shimmerHarmonicLock", { { 0.0f, "Off" }, { 1.0f, "On" } } },
    };
    for (const auto& [symbol, expectedPoints] : namedValues)
    {
        SCOPED_TRACE (symbol);
        const auto found = properties.find (symbol);
        ASSERT_NE (found, properties.end());
        // Keyed by value, so the order in which lilv lists the points does not matter. A point
        // without a label is left out and makes the maps differ.
        std::map<float, std::string> points;
        LilvNodes* scalePoints =
            lilv_world_find_nodes (world.world, found->second, world.node (LV2_CORE__scalePoint), nullptr);
        LILV_FOREACH (nodes, i, scalePoints)
        {
            const LilvNode* point = lilv_nodes_get (scalePoints, i);
            LilvNode* label = lilv_world_get (world.world, point, world.node (LILV_NS_RDFS "label"), nullptr);
            const float value = world.numberOf (point, LILV_NS_RDF "value");
            if (label != nullptr)
                points[value] = lilv_node_as_string (label);
            lilv_node_free (label);
        }
        lilv_nodes_free (scalePoints);
        EXPECT_EQ (points, expectedPoints);
    }
}

TEST (Lv2Host, EveryParameterIsAnInputControlPortAfterTheWrappersPortsWithItsDefaultRangeUnitAndKind)
{
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr);
    // 9 wrapper ports and 23 parameters make 32. A port added anywhere fails here first, before
    // the positions are compared one by one.
    ASSERT_EQ (lilv_plugin_get_num_ports (world.plugin), kWrapperPorts + std::size (kParameters));

    // Keeps the property checks below short; node() owns the URI nodes, so nothing has to be
    // freed.
    const auto hasProperty = [&] (const LilvPort* port, const char* property)
    { return lilv_port_has_property (world.plugin, port, world.node (property)); };
    uint32_t index = kWrapperPorts;
    for (const auto& expected : kParameters)
    {
        SCOPED_TRACE (expected.symbol);
        LilvNode* symbol = lilv_new_string (world.world, expected.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol (world.plugin, symbol);
        lilv_node_free (symbol);
        ASSERT_NE (port, nullptr) << "no port with this symbol";
        // Counts up along the table: decayTime has to be port 9, preDelay port 10, and so on.
        // Hosts that address ports by index depend on this order.
        EXPECT_EQ (lilv_port_get_index (world.plugin, port), index++);
        EXPECT_TRUE (lilv_port_is_a (world.plugin, port, world.node (LV2_CORE__InputPort)));
        EXPECT_TRUE (lilv_port_is_a (world.plugin, port, world.node (LV2_CORE__ControlPort)));

        LilvNode* name = lilv_port_get_name (world.plugin, port);
        ASSERT_NE (name, nullptr);
        EXPECT_NE (std::string (lilv_node_as_string (name)), "");
        lilv_node_free (name);

        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        // Each node returned here belongs to the caller, so the three are freed after the
        // comparison.
        lilv_port_get_range (world.plugin, port, &defaultValue, &minimum, &maximum);
        ASSERT_TRUE (defaultValue != nullptr && minimum != nullptr && maximum != nullptr);
        EXPECT_FLOAT_EQ (lilv_node_as_float (defaultValue), expected.defaultValue);
        EXPECT_FLOAT_EQ (lilv_node_as_float (minimum), expected.minimum);
        EXPECT_FLOAT_EQ (lilv_node_as_float (maximum), expected.maximum);
        lilv_node_free (defaultValue);
        lilv_node_free (minimum);
        lilv_node_free (maximum);

        LilvNodes* units = lilv_port_get_value (world.plugin, port, world.node (LV2_UNITS__unit));
        EXPECT_EQ (units != nullptr ? std::string (lilv_node_as_uri (lilv_nodes_get_first (units))) : std::string(),
                   expected.unit);
        lilv_nodes_free (units);

        // Compared as strings, because equal URI literals need not share an address.
        const bool isChoice = std::string (expected.type) == LV2_ATOM__Int;
        const bool isSwitch = std::string (expected.type) == LV2_ATOM__Bool;
        // Equality rather than a plain truth check, so the properties must also be absent where
        // they do not belong: a continuous control marked as an integer would fail.
        EXPECT_EQ (hasProperty (port, LV2_CORE__integer), isChoice);
        EXPECT_EQ (hasProperty (port, LV2_CORE__enumeration), isChoice);
        EXPECT_EQ (hasProperty (port, LV2_CORE__toggled), isSwitch);
        EXPECT_EQ (hasProperty (port, LV2_PORT_PROPS__logarithmic), expected.logarithmic);

        // A choice names every value of its range, from the lowest on.
        LilvScalePoints* points = lilv_port_get_scale_points (world.plugin, port);
        std::vector<float> values;
        LILV_FOREACH (scale_points, i, points)
        {
            const LilvScalePoint* point = lilv_scale_points_get (points, i);
            values.push_back (lilv_node_as_float (lilv_scale_point_get_value (point)));
            EXPECT_NE (std::string (lilv_node_as_string (lilv_scale_point_get_label (point))), "");
        }
        lilv_scale_points_free (points);
        // Scale points come in no promised order, so they are sorted before being compared with
        // the rising list.
        std::sort (values.begin(), values.end());
        std::vector<float> expectedValues;
        // For analysisMode this builds 0, 1, 2, 3. For anything but a choice the condition is
        // false from the start, so the list stays empty and the port must have no scale points,
        // switches included.
        for (float value = expected.minimum; isChoice && value <= expected.maximum; value += 1.0f)
            expectedValues.push_back (value);
        EXPECT_EQ (values, expectedValues);
    }
}

TEST (Lv2Host, AnnouncesEveryParameterAtItsTrueDefaultWhenAsked)
{
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr);
    Lv2Instance instance (world);
    ASSERT_TRUE (instance.valid());

    // Queued before the first block, so the question reaches the plug-in with the very first run.
    instance.requestValues();
    ASSERT_TRUE (instance.runUntilAnnounced (std::size (kParameters)))
        << "announced " << instance.announced.size() << " values";
    for (const auto& expected : kParameters)
    {
        EXPECT_FLOAT_EQ (instance.announced[expected.symbol], expected.defaultValue) << expected.symbol;
        // As the description types it: a host may refuse a value of another type.
        EXPECT_EQ (instance.announcedType[expected.symbol], expected.type) << expected.symbol;
    }
}

TEST (Lv2Host, AnswersAPatchGetLongAfterInstantiationWithTheCurrentValues)
{
    // A host's generic editor opened later asks again; the values it gets are the current ones.
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr);
    Lv2Instance instance (world);
    ASSERT_TRUE (instance.valid());
    // Waits for the first round of values without asking for them, so that it is over before the
    // changes are made.
    ASSERT_TRUE (instance.runUntilAnnounced (std::size (kParameters)));

    instance.set ("decayTime", 6.0f);
    instance.set ("analysisMode", 3.0f);
    // Long enough for anything the construction and the activation asked for to have gone out.
    for (int block = 0; block < 50; ++block)
    {
        instance.run();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    // From here on, what is collected can only come from blocks run after the changes, so a value
    // from the first round cannot satisfy the check.
    instance.announced.clear();

    instance.requestValues();
    ASSERT_TRUE (instance.runUntilAnnounced (std::size (kParameters)))
        << "announced " << instance.announced.size() << " values after the patch:Get";
    for (const auto& expected : kParameters)
    {
        const float value = std::string (expected.symbol) == "decayTime"      ? 6.0f
                            : std::string (expected.symbol) == "analysisMode" ? 3.0f
                                                                              : expected.defaultValue;
        // The tolerance grows with the value, since a float's steps do: 0.00001 up to 1, but 0.2
        // for highCut at 20000.
        EXPECT_NEAR (instance.announced[expected.symbol], value, 1.0e-5f * std::max (1.0f, value)) << expected.symbol;
    }
}

TEST (Lv2Host, AParameterSetByTheHostIsHeardWhetherThroughItsPortOrAPatchSet)
{
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr);
    Lv2Instance reference (world);
    ASSERT_TRUE (reference.valid());
    // The reference is an untouched instance with the default decay of 2.5 s, measured with the
    // same impulse and window as the changed ones.
    const double referenceTail = tailEnergy (reference, 1.5, 2.5);
    // A silent reference would make the comparison below worthless, since any sound at all exceeds
    // a hundred times zero.
    EXPECT_GT (referenceTail, 0.0);

    // A new instance for each way, so that neither the first round's tail nor its setting reaches
    // the second.
    for (const bool throughPort : { true, false })
    {
        SCOPED_TRACE (throughPort ? "port" : "patch:Set");
        Lv2Instance changed (world);
        ASSERT_TRUE (changed.valid());
        if (throughPort)
            changed.port ("decayTime") = 20.0f;
        else
            changed.set ("decayTime", 20.0f);

        // 2.5 s against 20 s of decay: a second and a half after the impulse the longer one is
        // about 40 dB louder; a set the plug-in ignored would leave them equal.
        EXPECT_GT (tailEnergy (changed, 1.5, 2.5), 100.0 * referenceTail);
        // The sound shows that the decay got longer; this shows that it became exactly the value
        // sent.
        EXPECT_NEAR (changed.currentValues()["decayTime"], 20.0f, 1.0e-4f);
    }
}

TEST (Lv2Host, APortValueReachesItsParameterInTheParametersOwnUnits)
{
    // One of each kind: a skewed range, a logarithmic one, a choice, a switch, a negative range.
    const std::map<std::string, float> changes { { "preDelay", 120.0f },    { "lowCut", 500.0f },
                                                 { "analysisMode", 3.0f },  { "freeze", 1.0f },
                                                 { "shimmerPitch", -7.0f }, { "duckRelease", 1000.0f } };
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr);
    Lv2Instance instance (world);
    ASSERT_TRUE (instance.valid());
    // One block with the ports at their defaults, so the writes below are changes made between
    // blocks, as when a user moves controls in a running host.
    instance.run();
    for (const auto& [symbol, value] : changes)
        instance.port (symbol) = value;

    const auto values = instance.currentValues();
    // Checked before the loop: an empty map from a timeout would make at() throw instead of giving
    // a readable failure.
    ASSERT_EQ (values.size(), std::size (kParameters));
    // Goes through the whole table and not just the changes, so a port wired to the wrong
    // parameter shows up in the one it should have left alone.
    for (const auto& expected : kParameters)
    {
        const auto change = changes.find (expected.symbol);
        const float value = change != changes.end() ? change->second : expected.defaultValue;
        EXPECT_NEAR (values.at (expected.symbol), value, 1.0e-4f * std::max (1.0f, std::abs (value)))
            << expected.symbol;
    }
}

TEST (Lv2Host, APortHeldAtAStaleValueDoesNotUndoARestoredStateButAChangedOneApplies)
{
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr);

    // A state whose decay came last by patch:Set: its saved port value, 3, is a stale one.
    std::string saved;
    {
        Lv2Instance original (world);
        ASSERT_TRUE (original.valid());
        // The port is at 3 when the first block runs, then the message sets 12 while the port
        // stays at 3. The saved state thus holds 3 as the port's value and 12 as the plug-in's
        // own.
        original.port ("decayTime") = 3.0f;
        original.run();
        original.set ("decayTime", 12.0f);
        original.run();
        LilvState* state = original.saveState();
        ASSERT_NE (state, nullptr);
        // The state is turned into text with a URI as its subject. The text is allocated by lilv,
        // so it is copied and released with lilv_free.
        char* text = lilv_state_to_string (world.world, &world.urids.mapFeature, &world.urids.unmapFeature, state,
                                           "urn:prismora:test-stale", nullptr);
        ASSERT_NE (text, nullptr);
        saved = text;
        lilv_free (text);
        lilv_state_free (state);
    }

    struct Case
    {
        const char* name;
        bool blocksBefore;    // the instance has run, its ports moved, before the restore
        bool writePortValues; // the host writes the state's port values back to its ports
    };
    const Case cases[] = {
        { "port values restored", true, true },
        { "port kept from before", true, false },
        { "session reopened: restored before the first block", false, true },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        Lv2Instance instance (world);
        ASSERT_TRUE (instance.valid());
        if (test.blocksBefore)
        {
            // Both ports move away from what the state holds, and the call below runs blocks until
            // the plug-in reports them. The restore then has real changes to replace.
            instance.port ("decayTime") = 6.0f;
            instance.port ("stereoWidth") = 30.0f;
            ASSERT_NEAR (instance.currentValues()["decayTime"], 6.0f, 1.0e-4f);
        }

        LilvState* state = lilv_state_new_from_string (world.world, &world.urids.mapFeature, saved.c_str());
        ASSERT_NE (state, nullptr);
        instance.restoreState (state, test.writePortValues);
        lilv_state_free (state);
        // Settles what the host now holds before the plug-in is asked: 3 where the state's port
        // values were written back, still 6 where they were not.
        EXPECT_FLOAT_EQ (instance.port ("decayTime"), test.writePortValues ? 3.0f : 6.0f);

        // The host goes on writing those values every block.
        for (int block = 0; block < 20; ++block)
            instance.run();
        auto values = instance.currentValues();
        // Neither 3 nor 6 may win: the port has not moved since the restore, so the plug-in's own
        // 12 stands.
        EXPECT_NEAR (values["decayTime"], 12.0f, 1.0e-4f);
        // Most telling in the second case, where the port still holds 30 from before the restore
        // while the state says 100.
        EXPECT_NEAR (values["stereoWidth"], expectedParameter ("stereoWidth").defaultValue, 1.0e-4f);

        // The user moves the control afterwards: that applies.
        instance.port ("decayTime") = 9.0f;
        // 9 differs from what the port has held since the restore, so it counts as a move. The
        // width must stay where it is: one port's change must not bring in the stale value of
        // another.
        values = instance.currentValues();
        EXPECT_NEAR (values["decayTime"], 9.0f, 1.0e-4f);
        EXPECT_NEAR (values["stereoWidth"], expectedParameter ("stereoWidth").defaultValue, 1.0e-4f);
    }
}

TEST (Lv2Host, AControlMovedAroundAPresetKeepsItsValueWhereThePresetSetsNone)
{
    // The preset keeps the analysis mode. The host moves that control just before applying the
    // preset: straight into the port, or (hosts that copy their controls to the ports when a block
    // begins) into the port only after the preset is in.
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr);
    LilvNode* uri = lilv_new_uri (world.world, PRISMORA_LV2_URI ":preset2");
    LilvState* preset = lilv_state_new_from_world (world.world, &world.urids.mapFeature, uri);
    lilv_node_free (uri);
    ASSERT_NE (preset, nullptr);
    // The state is chosen by its URI and the expected values by name, so preset2 in the bundle has
    // to be Small Room; otherwise the settings compared below belong to another preset.
    const auto& smallRoom = FactoryPresets::get (FactoryPresets::indexOf ("Small Room"));

    for (const bool portBeforePreset : { true, false })
    {
        SCOPED_TRACE (portBeforePreset ? "port moved before the preset" : "port moved after the preset");
        Lv2Instance instance (world);
        ASSERT_TRUE (instance.valid());
        instance.run();
        if (portBeforePreset)
            instance.port ("analysisMode") = 2.0f;
        // Writes just those ports the preset has values for. It has none for analysisMode, so a 2
        // put there beforehand is still in the port when the next block runs.
        instance.restoreState (preset);
        if (!portBeforePreset)
            instance.port ("analysisMode") = 2.0f;

        // This runs the first block after both steps, so in either order the plug-in meets the
        // moved port and the preset together.
        const auto values = instance.currentValues();
        ASSERT_EQ (values.size(), std::size (kParameters));
        EXPECT_FLOAT_EQ (values.at ("analysisMode"), 2.0f);
        for (const auto& setting : smallRoom.settings)
            EXPECT_NEAR (values.at (setting.id), setting.value, 1.0e-4f * std::max (1.0f, std::abs (setting.value)))
                << setting.id;
    }
    // One state serves both rounds, since restoring does not use it up.
    lilv_state_free (preset);
}

TEST (Lv2Host, PortValuesSetAfterTheDefaultStateAHostRestoresAtStartApply)
{
    // A host's start (jalv's): the plug-in's description as a state (its ports at their defaults,
    // nothing of the plug-in's own), then the values the user asked for, then the first block.
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr);
    Lv2Instance instance (world);
    ASSERT_TRUE (instance.valid());
    // The plug-in's own URI as the subject makes lilv read the port defaults from its description,
    // so this state carries no data saved by the plug-in.
    LilvState* defaults =
        lilv_state_new_from_world (world.world, &world.urids.mapFeature, lilv_plugin_get_uri (world.plugin));
    ASSERT_NE (defaults, nullptr);
    instance.restoreState (defaults);
    lilv_state_free (defaults);
    EXPECT_FLOAT_EQ (instance.port ("decayTime"), 2.5f);

    // No block has run yet: the plug-in sees these values in its first one, right after a restore,
    // and must still treat them as the user's.
    instance.port ("decayTime") = 6.0f;
    instance.port ("lowCut") = 500.0f;
    const auto values = instance.currentValues();
    EXPECT_NEAR (values.at ("decayTime"), 6.0f, 1.0e-4f);
    EXPECT_NEAR (values.at ("lowCut"), 500.0f, 1.0e-3f);
}

TEST (Lv2Host, APortHeldAtAStaleValueDoesNotUndoAPatchSet)
{
    // A host that sends patch:Sets but also writes its ports (all hosts write every port each block).
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr);
    Lv2Instance instance (world);
    ASSERT_TRUE (instance.valid());
    // The port goes to 70 and is taken in by a block; then the message sets 10. During the 20
    // blocks that follow the port still reads 70, and since it did not move, 10 has to remain.
    instance.port ("hfDamping") = 70.0f;
    instance.run();
    instance.set ("hfDamping", 10.0f);
    for (int block = 0; block < 20; ++block)
        instance.run();
    EXPECT_NEAR (instance.currentValues()["hfDamping"], 10.0f, 1.0e-4f);
}

TEST (Lv2Host, ASavedStateRestoresIntoANewInstanceWhichAnnouncesTheRestoredValues)
{
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr);

    const std::map<std::string, float> changes { { "decayTime", 6.0f },
                                                 { "stereoWidth", 35.0f },
                                                 { "analysisMode", 2.0f },
                                                 { "shimmerHarmonicLock", 1.0f },
                                                 { "shimmerDecay", 1.5f } };
    std::string saved;
    {
        Lv2Instance original (world);
        ASSERT_TRUE (original.valid());
        // The messages are all queued into one sequence and reach the plug-in in the single block
        // that follows.
        for (const auto& [symbol, value] : changes)
            original.set (symbol.c_str(), value);
        original.run();

        // Leaving this scope destroys the original, so the text is the only thing that can carry
        // the values over to the new instance.
        LilvState* state = original.saveState();
        ASSERT_NE (state, nullptr);
        // Through text, as a session file keeps it.
        char* text = lilv_state_to_string (world.world, &world.urids.mapFeature, &world.urids.unmapFeature, state,
                                           "urn:prismora:test-session", nullptr);
        ASSERT_NE (text, nullptr);
        saved = text;
        lilv_free (text);
        lilv_state_free (state);
    }

    Lv2Instance reopened (world);
    ASSERT_TRUE (reopened.valid());
    // Lets the new instance announce its starting values first. Otherwise they could arrive after
    // the restore and be counted as its result.
    ASSERT_TRUE (reopened.runUntilAnnounced (std::size (kParameters)));

    LilvState* state = lilv_state_new_from_string (world.world, &world.urids.mapFeature, saved.c_str());
    ASSERT_NE (state, nullptr);
    // Cleared before the restore and with no requestValues() after it: the plug-in has to announce
    // the restored values by itself, as a host's display needs it to.
    reopened.announced.clear();
    reopened.restoreState (state);
    lilv_state_free (state);

    // Every value, changed or not, is told again after the restore.
    ASSERT_TRUE (reopened.runUntilAnnounced (std::size (kParameters)))
        << "announced " << reopened.announced.size() << " values after the restore";
    for (const auto& expected : kParameters)
    {
        // Parameters outside the changes must come back at their defaults, so the check covers the
        // whole table.
        const auto change = changes.find (expected.symbol);
        EXPECT_FLOAT_EQ (reopened.announced[expected.symbol],
                         change != changes.end() ? change->second : expected.defaultValue)
            << expected.symbol;
    }
}

TEST (Lv2Host, ListsTheFactoryPresetsAndLoadingOneSetsItsValuesButKeepsModeAndInfluence)
{
    auto& world = sharedWorld();
    ASSERT_NE (world.plugin, nullptr);

    std::map<std::string, const LilvNode*> presets;
    // The collection owns its nodes and the map of presets just points at them, so it is freed at
    // the very end of the test.
    LilvNodes* related = lilv_plugin_get_related (world.plugin, world.node (LV2_PRESETS__Preset));
    ASSERT_NE (related, nullptr);
    LILV_FOREACH (nodes, i, related)
    {
        const LilvNode* preset = lilv_nodes_get (related, i);
        // A preset's label and values sit in a file the world has merely been told of; they cannot
        // be queried until that resource is loaded.
        lilv_world_load_resource (world.world, preset);
        LilvNode* label = lilv_world_get (world.world, preset, world.node (LILV_NS_RDFS "label"), nullptr);
        ASSERT_NE (label, nullptr) << lilv_node_as_uri (preset);
        presets[lilv_node_as_string (label)] = preset;
        lilv_node_free (label);
    }

    std::map<std::string, bool> expectedNames;
    for (int i = 0; i < FactoryPresets::count(); ++i)
        expectedNames[FactoryPresets::get (i).name] = true;
    std::map<std::string, bool> listedNames;
    for (const auto& entry : presets)
        listedNames[entry.first] = true;
    // Compared as whole maps, so a preset missing from the bundle and one the factory list does
    // not know both fail.
    EXPECT_EQ (listedNames, expectedNames);

    // Two presets in a row, the second over the values of the first, after a mode and an influence
    // of the host's own: one sent as a patch:Set, one moved on its port just before the preset,
    // without a block between.
    Lv2Instance instance (world);
    ASSERT_TRUE (instance.valid());
    // Sent as a message, so the plug-in holds 40 while the port stays at its default of 0. The
    // checks below depend on this difference.
    instance.set ("imageInfluence", 40.0f);
    instance.run();
    instance.port ("analysisMode") = 2.0f;
    for (const char* name : { "Shimmer Pad", "Small Room" })
    {
        SCOPED_TRACE (name);
        const auto found = presets.find (name);
        ASSERT_NE (found, presets.end());
        LilvState* state = lilv_state_new_from_world (world.world, &world.urids.mapFeature, found->second);
        ASSERT_NE (state, nullptr);
        // No values are asked for after the restore, so loading a preset must announce them
        // unprompted.
        instance.announced.clear();
        instance.restoreState (state);
        lilv_state_free (state);

        ASSERT_TRUE (instance.runUntilAnnounced (std::size (kParameters)))
            << "announced " << instance.announced.size() << " values after loading the preset";
        const auto& preset = FactoryPresets::get (FactoryPresets::indexOf (name));
        for (const auto& setting : preset.settings)
        {
            // Relative for large values and absolute below 1, so that a setting of 0 still has
            // some room.
            const float tolerance = 1.0e-4f * std::max (1.0f, std::abs (setting.value));
            EXPECT_NEAR (instance.announced[setting.id], setting.value, tolerance) << setting.id;
            // The host's ports follow the preset, so its controls show what the preset set.
            EXPECT_NEAR (instance.port (setting.id), setting.value, tolerance) << setting.id;
        }
        EXPECT_FLOAT_EQ (instance.announced["analysisMode"], 2.0f);
        EXPECT_FLOAT_EQ (instance.announced["imageInfluence"], 40.0f);
        EXPECT_FLOAT_EQ (instance.port ("analysisMode"), 2.0f);
        // The preset has no value for this port and the message never touched it, so the host
        // still holds 0 while the plug-in is at 40.
        EXPECT_FLOAT_EQ (instance.port ("imageInfluence"), expectedParameter ("imageInfluence").defaultValue);
        // Their values went to the ports, which the plug-in must not take as the user's change.
        for (int block = 0; block < 20; ++block)
            instance.run();
        // After 20 blocks with that port at 0 the influence must still be 40. This asks anew, so a
        // value remembered from the announcements above cannot pass.
        const auto values = instance.currentValues();
        EXPECT_FLOAT_EQ (values.at ("analysisMode"), 2.0f);
        EXPECT_FLOAT_EQ (values.at ("imageInfluence"), 40.0f);
    }
    lilv_nodes_free (related);
}
