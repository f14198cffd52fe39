// prismora-peer-render URI OUT.wav [--rate HZ] [--seconds S] [--block N] [--time] [SYMBOL=VALUE...]
// Instantiates one LV2 plug-in as a plain host would (URID map, options with the block lengths,
// bounded block length, a worker run in line after each block), feeds an impulse of 0.5 to its first two audio inputs,
// and writes its first two audio outputs as a 32-bit float WAV. Control inputs keep their defaults unless named; event
// inputs get empty sequences.
//
// --time measures instead how fast the plug-in runs: seeded noise at -12 dBFS goes into every block, and after a
// second of warm-up the given seconds of audio are timed on the thread's CPU clock, read once before and once after
// all their blocks (one reading costs about a microsecond, as much as a whole small block). It prints the real-time
// factor; OUT.wav may then be "-" for no file.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
// Numbers URIs for the plug-in and for this host, which share one instance so that the options and
// atoms mean the same to both. A number is the position in names plus one: the first URI gets 1,
// and 0 stays free because LV2 keeps it for "no URID". ids answers text to number, names the way
// back.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names;

    // LV2 calls back through plain C functions, so the object arrives as the handle. Asking again
    // for a known URI gives the number it already has.
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        const auto found = self.ids.find (uri);
        if (found != self.ids.end())
            return found->second;
        // The name goes in first, so that the new size is its number.
        self.names.emplace_back (uri);
        return self.ids[uri] = (LV2_URID) self.names.size();
    }

    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        const auto& self = *static_cast<UridMap*> (handle);
        // Zero and numbers not handed out yet give null.
        return urid >= 1 && urid <= self.names.size() ? self.names[urid - 1].c_str() : nullptr;
    }
};

// Work the plug-in schedules is done after the block that asked for it, on the same thread: offline,
// nothing waits on it.
struct InlineWorker
{
    // Both queues hold copies of the bytes, because the caller's memory need only last for the
    // call.
    std::vector<std::vector<char>> requests, responses;
    // Null for a plug-in without the worker extension; afterRun() then does nothing.
    const LV2_Worker_Interface* interface = nullptr;
    LV2_Handle handle = nullptr;

    // Called from inside the plug-in's run, so it only queues; the work itself waits for
    // afterRun().
    static LV2_Worker_Status schedule (LV2_Worker_Schedule_Handle self, uint32_t size, const void* data)
    {
        const auto* bytes = static_cast<const char*> (data);
        static_cast<InlineWorker*> (self)->requests.emplace_back (bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    // Called from inside work(). The answer is held back until the requests of this round are all
    // worked.
    static LV2_Worker_Status respond (LV2_Worker_Respond_Handle self, uint32_t size, const void* data)
    {
        const auto* bytes = static_cast<const char*> (data);
        static_cast<InlineWorker*> (self)->responses.emplace_back (bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    // Works the queued requests, delivers their answers, and repeats, because a plug-in may
    // schedule more work while it takes an answer. Everything is settled before the next block
    // runs.
    void afterRun()
    {
        if (interface == nullptr)
            return;
        while (!requests.empty())
        {
            // The queue is moved out first: schedule() may add to requests during the round, which
            // would upset a loop running over that same vector. The clear() makes the moved-from
            // vector surely empty.
            auto pending = std::move (requests);
            requests.clear();
            for (const auto& request : pending)
                interface->work (handle, respond, this, (uint32_t) request.size(), request.data());
            for (const auto& response : responses)
                interface->work_response (handle, (uint32_t) response.size(), response.data());
            responses.clear();
        }
        // end_run is optional in the extension. Where present it is called once per block, after
        // the last answer, even if no work was asked for.
        if (interface->end_run != nullptr)
            interface->end_run (handle);
    }
};

// Writes interleaved 32-bit float samples behind a 44-byte header. The first channel sets the
// frame count, so the others must be as long. Numbers go out in the machine's own byte order,
// which is what WAV expects on a little-endian machine.
bool writeWav (const char* path, const std::vector<std::vector<float>>& channels, uint32_t rate)
{
    FILE* file = std::fopen (path, "wb");
    if (file == nullptr)
        return false;
    const uint32_t frames = channels.empty() ? 0 : (uint32_t) channels[0].size();
    const auto count = (uint16_t) channels.size();
    // Two channels of 480000 frames take 480000 * 2 * 4 = 3840000 bytes.
    const uint32_t dataBytes = frames * count * 4;
    auto u32 = [file] (uint32_t v) { std::fwrite (&v, 4, 1, file); };
    auto u16 = [file] (uint16_t v) { std::fwrite (&v, 2, 1, file); };
    std::fwrite ("RIFF", 1, 4, file);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 8 + 16 for the format chunk
    // and 8 for the data chunk's header make 36.
    u32 (36 + dataBytes);
    std::fwrite ("WAVEfmt ", 1, 8, file);
    u32 (16);
    u16 (3); // IEEE float
    u16 (count);
    u32 (rate);
    // Bytes per second, then bytes per frame: 384000 and 8 for stereo at 48 kHz.
    u32 (rate * count * 4);
    u16 ((uint16_t) (count * 4));
    u16 (32);
    std::fwrite ("data", 1, 4, file);
    u32 (dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
        for (const auto& channel : channels)
            std::fwrite (&channel[i], 4, 1, file);
    // Closing writes out what is still buffered, so its result counts towards success.
    return std::fclose (file) == 0;
}

// Returns the exit status, so that main can report and leave in one statement.
int fail (const std::string& message)
{
    std::fprintf (stderr, "prismora-peer-render: error: %s\n", message.c_str());
    return 1;
}
} // namespace

// Reads the arguments, finds the plug-in, prepares the features it may ask for, instantiates it,
// connects its ports, and then runs the blocks between activate and deactivate. That order
// matters: features must exist before instantiation, and ports must be connected before the first
// run. The buffers and feature structs are locals here because the plug-in is given pointers to
// them, and they outlive the instance.
int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fputs ("usage: prismora-peer-render URI OUT.wav [--rate HZ] [--seconds S] [--block N] [--time] "
                    "[SYMBOL=VALUE...]\n",
                    stderr);
        // Wrong usage exits with 2, other failures with 1.
        return 2;
    }
    const std::string uri = argv[1];
    const char* outPath = argv[2];
    double rate = 48000.0, seconds = 10.0;
    int32_t block = 512;
    bool timing = false;
    std::map<std::string, float> controls;
    for (int i = 3; i < argc; ++i)
    {
        // An option left without its value at the end of the line falls through to the last branch
        // and is reported as unreadable.
        const std::string argument = argv[i];
        if (argument == "--time")
            timing = true;
        else if ((argument == "--rate" || argument == "--seconds" || argument == "--block") && i + 1 < argc)
        {
            // atof gives 0 for text that is not a number, which the range check after the loop
            // rejects for all three options.
            const double value = std::atof (argv[++i]);
            if (argument == "--rate")
                rate = value;
            else if (argument == "--seconds")
                seconds = value;
            else
                block = (int32_t) value;
        }
        else if (const auto equals = argument.find ('='); equals != std::string::npos)
            controls[argument.substr (0, equals)] = (float) std::atof (argument.c_str() + equals + 1);
        else
            return fail ("cannot read argument '" + argument + "'");
    }
    // A block below 1 would also keep the render loops from advancing.
    if (rate < 8000.0 || seconds <= 0.0 || seconds > 600.0 || block < 1)
        return fail ("rate, seconds or block out of range");

    LilvWorld* world = lilv_world_new();
    // The installed bundles have to be loaded before the plug-in can be looked up by its URI.
    lilv_world_load_all (world);
    LilvNode* uriNode = lilv_new_uri (world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    if (plugin == nullptr)
        return fail ("no LV2 plug-in '" + uri + "' is installed");

    UridMap urids;
    LV2_URID_Map map { &urids, UridMap::map };
    LV2_URID_Unmap unmap { &urids, UridMap::unmap };
    const LV2_URID atomInt = UridMap::map (&urids, LV2_ATOM__Int);
    const LV2_URID atomFloat = UridMap::map (&urids, LV2_ATOM__Float);
    const float sampleRateValue = (float) rate;
    // The entries point at block and sampleRateValue rather than holding them, so both must stay
    // alive and unchanged while the plug-in can read them. The entry with key 0 and no value ends
    // the list.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt,
          &block },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt,
          &block },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt,
          &block },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, "http://lv2plug.in/ns/lv2core#sampleRate"), sizeof (float),
          atomFloat, &sampleRateValue },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // Created before the instance, since the plug-in receives the schedule function during
    // instantiation. Its other two fields can only be filled in afterwards.
    InlineWorker worker;
    LV2_Worker_Schedule schedule { &worker, InlineWorker::schedule };
    const LV2_Feature workerFeature { LV2_WORKER__schedule, &schedule };
    // LV2 finds the end of this array by the null pointer.
    const LV2_Feature* features[] = { &mapFeature,     &unmapFeature,  &optionsFeature,
                                      &boundedFeature, &workerFeature, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate (plugin, rate, features);
    if (instance == nullptr)
        return fail ("'" + uri + "' would not instantiate");
    // Null when the plug-in has no worker interface.
    worker.interface =
        static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instance, LV2_WORKER__interface));
    worker.handle = lilv_instance_get_handle (instance);

    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);

    const uint32_t portCount = lilv_plugin_get_num_ports (plugin);
    std::vector<float> defaults (portCount, 0.0f), minimum (portCount), maximum (portCount);
    lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());
    // The plug-in keeps pointers into these vectors, so they get their full size here and must not
    // grow or be reassigned once a port is connected.
    std::vector<float> controlValues (portCount, 0.0f);
    std::vector<std::vector<float>> audioBuffers (portCount);
    constexpr size_t kAtomCapacity = 8192;
    // 64-bit elements give the 8-byte alignment atoms need; 8192 bytes make 1024 of them.
    std::vector<std::vector<uint64_t>> atomBuffers (portCount);
    std::vector<uint32_t> audioIns, audioOuts, atomOuts;

    // Connects every port by its class. Audio ports get a block-sized buffer, control ports a
    // single float and atom ports an event buffer; a port of another class is connected to null.
    for (uint32_t p = 0; p < portCount; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool input = lilv_port_is_a (plugin, port, inputClass);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            audioBuffers[p].assign ((size_t) block, 0.0f);
            lilv_instance_connect_port (instance, p, audioBuffers[p].data());
            (input ? audioIns : audioOuts).push_back (p);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            // lilv reports a missing default as NaN, which is replaced by 0.
            controlValues[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
            // A name is crossed off once an input has taken it, so whatever is left after the loop
            // matched nothing. A control output with that symbol does not count.
            if (const auto named = controls.find (symbol); named != controls.end() && input)
            {
                controlValues[p] = named->second;
                controls.erase (named);
            }
            lilv_instance_connect_port (instance, p, &controlValues[p]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            atomBuffers[p].assign (kAtomCapacity / sizeof (uint64_t), 0);
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomBuffers[p].data());
            sequence->atom.type = UridMap::map (&urids, LV2_ATOM__Sequence);
            // The size leaves out the atom header and covers the sequence body alone, which means
            // no events.
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            if (!input)
                atomOuts.push_back (p);
            lilv_instance_connect_port (instance, p, sequence);
        }
        else
            lilv_instance_connect_port (instance, p, nullptr);
    }
    // With several unknown names, the first in alphabetical order is reported.
    if (!controls.empty())
        return fail ("'" + uri + "' has no control input '" + controls.begin()->first + "'");
    if (audioOuts.empty())
        return fail ("'" + uri + "' has no audio output");

    const auto total = (size_t) std::llround (seconds * rate);
    // "-" means no file only together with --time; otherwise it is taken as a file name.
    const bool keepOutput = !(timing && std::strcmp (outPath, "-") == 0);
    // A plug-in with one audio output gives a mono file. Without a file the channels stay empty
    // and runBlock skips the copy.
    std::vector<std::vector<float>> output (std::min<size_t> (2, audioOuts.size()),
                                            std::vector<float> (keepOutput ? total : 0));
    // Timing input: a second of seeded noise, played round and round.
    std::vector<float> noise (timing ? (size_t) rate + (size_t) block : 0);
    // The fixed seed gives the same noise on each run, so that timings can be compared.
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> level (-0.25f, 0.25f);
    for (float& sample : noise)
        sample = level (rng);
    size_t noisePosition = 0;
    const LV2_URID atomChunk = UridMap::map (&urids, LV2_ATOM__Chunk);

    // Runs one block: fills the inputs, resets the event outputs, runs the plug-in and its worker,
    // then keeps the output. position is the block's place in the output and also decides whether
    // the impulse is due.
    const auto runBlock = [&] (size_t position, uint32_t length)
    {
        for (size_t i = 0; i < audioIns.size(); ++i)
        {
            auto& buffer = audioBuffers[audioIns[i]];
            if (timing)
                std::copy_n (noise.begin() + (std::ptrdiff_t) noisePosition, length, buffer.begin());
            else
            {
                // Cleared for each block, so that the impulse sounds once, in the very first
                // sample.
                std::fill (buffer.begin(), buffer.end(), 0.0f);
                if (position == 0 && i < 2)
                    buffer[0] = 0.5f;
            }
        }
        // Moved on after all inputs are filled, so they share the same noise. With 48000 and 512,
        // the position goes back to 0 after 47616, as 48128 would pass one second. The spare block
        // at the end of noise covers the copy that starts at 47616.
        if (timing)
            noisePosition = noisePosition + length > (size_t) rate ? 0 : noisePosition + length;
        for (uint32_t p : atomOuts)
        {
            // An output sequence offers its whole capacity before each run.
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomBuffers[p].data());
            // The plug-in has overwritten the header with its own events, so it is set again: 8192
            // less the 8-byte atom header offers 8184 bytes.
            sequence->atom.type = atomChunk;
            sequence->atom.size = (uint32_t) (kAtomCapacity - sizeof (LV2_Atom));
        }
        lilv_instance_run (instance, length);
        worker.afterRun();
        if (keepOutput)
            for (size_t c = 0; c < output.size(); ++c)
                std::copy_n (audioBuffers[audioOuts[c]].begin(), length, output[c].begin() + (std::ptrdiff_t) position);
    };

    lilv_instance_activate (instance);
    // The warm-up rounds up to whole blocks, 94 of 512 samples at 48 kHz, and keeps first-run
    // costs out of the reading.
    if (timing)
        for (size_t position = 0; position < (size_t) rate; position += (size_t) block)
            runBlock (0, (uint32_t) block);
    const auto cpuSeconds = []
    {
        // This clock counts the CPU time of the calling thread, so waiting, and any threads the
        // plug-in starts, are left out.
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
    };
    const double started = cpuSeconds();
    // The last block may be short: 480000 samples make 937 blocks of 512 and one of 256. The
    // measured time includes the worker, filling the inputs and, if a file is kept, copying the
    // output.
    for (size_t position = 0; position < total; position += (size_t) block)
        runBlock (position, (uint32_t) std::min<size_t> ((size_t) block, total - position));
    const double spent = cpuSeconds() - started;
    // 10 s of audio in 0.05 s of CPU is 200x real time and, over 938 blocks, about 53.3 us a
    // block. The short last block counts as a whole one.
    if (timing)
        std::printf ("%s: %d-sample blocks at %.0f Hz: %.1f s of audio in %.4f s of CPU: %.0fx real time, %.3f us a "
                     "block\n",
                     uri.c_str(), block, rate, seconds, spent, seconds / spent,
                     1.0e6 * spent / std::ceil ((double) total / block));
    // Deactivated before it is freed, to match the activate call.
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);

    // The nodes belong to the world and are freed before it.
    for (auto* node : { audioClass, controlClass, inputClass, atomClass, uriNode })
        lilv_node_free (node);
    lilv_world_free (world);

    // The header stores a whole number of hertz, so a fractional rate is rounded here, though the
    // plug-in ran at the exact one.
    if (keepOutput && !writeWav (outPath, output, (uint32_t) std::lround (rate)))
        return fail (std::string ("cannot write '") + outPath + "'");
    return 0;
}
