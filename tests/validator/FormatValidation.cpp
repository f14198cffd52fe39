#include "FormatValidation.h"

#include "InputSignal.h"
#include "ParameterTable.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

namespace
{
constexpr double kSampleRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
constexpr int kBlockSizes[] = { 1, 32, 333, 512, 4096 };
// The output limiter keeps sane signals near full scale; anything past this is a fault.
constexpr float kOutputBound = 2.0f;

float uniform (std::mt19937& random) { return (float) ((double) random() * (1.0 / 4294967296.0)); }

int below (std::mt19937& random, int n) { return n <= 1 ? 0 : (int) (random() % (std::uint32_t) n); }

void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

bool outputIsSane (const juce::AudioBuffer<float>& buffer, int numSamples, Report& report, const juce::String& where)
{
    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = buffer.getSample (ch, i);
            if (!std::isfinite (x) || std::abs (x) > kOutputBound)
            {
                report.fail (where, "output sample " + juce::String (i) + " of channel " + juce::String (ch) + " is " +
                                        juce::String (x));
                return false;
            }
        }
    return true;
}

void setRandomValue (juce::AudioProcessorParameter& parameter, std::mt19937& random)
{
    // Now and then an end of the range, where skewed and stepped mappings are least forgiving.
    const int pick = below (random, 8);
    parameter.setValue (pick == 0 ? 0.0f : pick == 1 ? 1.0f : uniform (random));
}

// Runs totalSamples of input through the plug-in in host blocks of blockSize. With automation the
// host moves parameters inside its blocks, as hosts do: it splits a block where a change falls and
// sets the value between the two parts. Stops at the first bad output sample. Any one thread.
bool processAudio (HostedPlugin& hosted, int blockSize, int totalSamples, bool automate, std::mt19937& random,
                   InputSignal& input, Report& report, const juce::String& where, float* peak = nullptr)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto& parameters = hosted.parameters();
    int blocks = 0;
    const double sampleRate = hosted.instance().getSampleRate();
    const juce::ScopeGuard count { [&]
                                   { report.addAudio (blocks, sampleRate > 0.0 ? totalSamples / sampleRate : 0.0); } };

    for (int done = 0; done < totalSamples;)
    {
        const int hostBlock = juce::jmin (blockSize, totalSamples - done);
        for (int position = 0; position < hostBlock;)
        {
            int length = hostBlock - position;
            if (automate && below (random, 3) == 0)
            {
                if (length > 1)
                    length = 1 + below (random, length - 1);
                for (int changes = 1 + below (random, 3); changes > 0; --changes)
                    if (auto* parameter = parameters[(size_t) below (random, (int) parameters.size())])
                        setRandomValue (*parameter, random);
            }

            buffer.setSize (2, length, false, false, true);
            input.fill (buffer, length);
            hosted.instance().processBlock (buffer, midi);
            ++blocks;
            midi.clear();
            if (!outputIsSane (buffer, length, report, where + ", at sample " + juce::String (done + position)))
                return false;
            if (peak != nullptr)
                *peak = juce::jmax (*peak, buffer.getMagnitude (0, length)); // every channel
            position += length;
        }
        done += hostBlock;
    }
    return true;
}

std::vector<float> savedValues (HostedPlugin& hosted, Report& report, const juce::String& where,
                                juce::MemoryBlock* stateOut = nullptr)
{
    juce::MemoryBlock state;
    hosted.instance().getStateInformation (state);
    juce::String error;
    auto values = HostedPlugin::pluginValuesInState (state, hosted.isLv2(), error);
    report.expect (!values.empty(), where, "cannot read the saved state: " + error);
    if (stateOut != nullptr)
        *stateOut = std::move (state);
    return values;
}

// After a restore the host must read exactly what the plug-in holds. Before one, a host-set value
// only has to land on the plug-in's value (a stepped parameter's host value may sit between steps).
void expectHostSees (HostedPlugin& hosted, const std::vector<float>& pluginValues, bool exactly, Report& report,
                     const juce::String& where)
{
    if (pluginValues.size() != kNumParameters)
        return;
    // An LV2 host owns the values of its control ports and the plug-in cannot write them back, so
    // there a value the plug-in snapped to its grid only has to be the one the host's value lands on.
    exactly = exactly && !hosted.isLv2();

    for (size_t i = 0; i < kNumParameters; ++i)
    {
        const auto& row = kParameterTable[i];
        auto* parameter = hosted.parameters()[i];
        if (parameter == nullptr)
            continue; // reported when loaded

        const float hostValue = parameter->getValue();
        const float expected = row.toHost (pluginValues[i], hosted.isLv2());
        const bool same =
            exactly ? std::abs (hostValue - expected) <= (row.isStepped() ? 1.0e-6f : 1.0e-5f)
                    : std::abs (row.fromHost (hostValue, hosted.isLv2()) - pluginValues[i]) <= row.tolerance();
        if (!same)
            report.fail (where, juce::String (row.id) + ": the host reads " + juce::String (hostValue, 6) +
                                    ", the plug-in holds " + juce::String (pluginValues[i], 6) + " (host value " +
                                    juce::String (expected, 6) + ")");
    }
}

void expectSameValues (const std::vector<float>& actual, const std::vector<float>& expected, Report& report,
                       const juce::String& where)
{
    if (actual.size() != kNumParameters || expected.size() != kNumParameters)
        return;
    for (size_t i = 0; i < kNumParameters; ++i)
        if (std::abs (actual[i] - expected[i]) > kParameterTable[i].tolerance())
            report.fail (where, juce::String (kParameterTable[i].id) + " is " + juce::String (actual[i], 6) +
                                    ", expected " + juce::String (expected[i], 6));
}

// Plays the plug-in on a thread of its own, about five times faster than real time, so that the
// message thread keeps its share of the machine.
class BackgroundAudio
{
public:
    BackgroundAudio (HostedPlugin& h, int block, Report& r, juce::String w)
        : hosted (h), blockSize (block), report (r), where (std::move (w))
    {
    }
    ~BackgroundAudio() { stop(); }

    // Message thread.
    void start (std::uint32_t seed, bool automate)
    {
        stop();
        stopping.store (false);
        thread = std::thread (
            [this, seed, automate]
            {
                std::mt19937 random (seed);
                InputSignal input (seed + 1);
                while (!stopping.load())
                {
                    if (!processAudio (hosted, blockSize, blockSize, automate, random, input, report, where))
                        return;
                    ++processed;
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });
    }

    // Message thread.
    void stop()
    {
        stopping.store (true);
        if (thread.joinable())
            thread.join();
    }

    int blocks() const { return processed.load(); }

private:
    HostedPlugin& hosted;
    const int blockSize;
    Report& report;
    const juce::String where;
    std::atomic<bool> stopping { false };
    std::atomic<int> processed { 0 };
    std::thread thread;
};

// Plays a quarter second of noise into the first channel, then silence, with the parameters where
// they stand and no automation; the second channel carries unrelated noise, as an output-only host
// channel may. Returns both output channels; empty (reported) when an output sample is bad.
juce::AudioBuffer<float> renderBurst (HostedPlugin& hosted, bool sameOnBothSides, Report& report,
                                      const juce::String& where)
{
    constexpr int kBlock = 512;
    auto& plugin = hosted.instance();
    const int burst = (int) (0.25 * plugin.getSampleRate()), total = (int) (2.0 * plugin.getSampleRate());
    std::mt19937 noise (20261231u), garbage (7u);
    juce::AudioBuffer<float> out (2, total), block (2, kBlock);
    juce::MidiBuffer midi;
    for (int done = 0; done < total; done += kBlock)
    {
        const int length = juce::jmin (kBlock, total - done);
        block.setSize (2, length, false, false, true);
        for (int i = 0; i < length; ++i)
        {
            const float x = done + i < burst ? 0.4f * (uniform (noise) - 0.5f) : 0.0f;
            const float other = 0.8f * (uniform (garbage) - 0.5f);
            block.setSample (0, i, x);
            block.setSample (1, i, sameOnBothSides ? x : other);
        }
        plugin.processBlock (block, midi);
        if (!outputIsSane (block, length, report, where + ", at sample " + juce::String (done)))
            return {};
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, done, block, ch, 0, length);
    }
    return out;
}

// A mono input must feed both sides: the output is the one the same signal on both sides of a
// stereo input gives, and its tail after the input stops is on both channels and not the same twice.
void expectMonoFeedsBothSides (HostedPlugin& hosted, const juce::AudioProcessor::BusesLayout& monoLayout,
                               Report& report, const juce::String& where)
{
    auto& plugin = hosted.instance();
    for (auto* parameter : hosted.parameters())
        if (parameter != nullptr)
            parameter->setValue (parameter->getDefaultValue());

    plugin.prepareToPlay (48000.0, 512);
    const auto fromMono = renderBurst (hosted, false, report, where + ", mono burst");
    plugin.releaseResources();

    juce::AudioProcessor::BusesLayout stereoLayout;
    stereoLayout.inputBuses.add (juce::AudioChannelSet::stereo());
    stereoLayout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (!report.expect (plugin.setBusesLayout (stereoLayout), where, "refuses stereo in and out afterwards"))
        return;
    plugin.setRateAndBufferSizeDetails (48000.0, 512);
    plugin.prepareToPlay (48000.0, 512);
    const auto fromStereo = renderBurst (hosted, true, report, where + ", the same burst in stereo");
    plugin.releaseResources();
    report.expect (plugin.setBusesLayout (monoLayout), where, "refuses mono in again");
    if (fromMono.getNumSamples() == 0 || fromStereo.getNumSamples() == 0)
        return;

    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < fromMono.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (fromMono.getSample (ch, i) - fromStereo.getSample (ch, i)));
    report.expect (worst <= 1.0e-6f, where,
                   "differs from the same signal in stereo by up to " + juce::String (worst, 7) +
                       " (the second host channel reached the sound, or the first did not feed both sides)");

    // The burst carries an energy of about 160; at the default settings each side's tail keeps
    // about 0.38 of it.
    double ll = 0.0, rr = 0.0, lr = 0.0;
    for (int i = (int) (0.25 * 48000.0); i < fromMono.getNumSamples(); ++i)
    {
        const double l = fromMono.getSample (0, i), r = fromMono.getSample (1, i);
        ll += l * l;
        rr += r * r;
        lr += l * r;
    }
    if (report.expect (ll > 0.1 && rr > 0.1, where,
                       "no reverb tail on both sides (energy " + juce::String (ll, 6) + " left, " +
                           juce::String (rr, 6) + " right)"))
        report.expect (std::abs (lr) < 0.5 * std::sqrt (ll * rr), where,
                       "the tail is the same signal on both sides (correlation " +
                           juce::String (lr / std::sqrt (ll * rr), 3) + ")");
}

juce::String describe (double sampleRate, int blockSize)
{
    return juce::String (sampleRate / 1000.0, 1) + " kHz, block " + juce::String (blockSize);
}
} // namespace

FormatValidation::FormatValidation (juce::String name, std::uint32_t seed, ValidationSizes sizesToUse, Report& r)
    : formatName (std::move (name)), lv2 (formatName == "LV2"),
      // One generator per format, so that a run of one format replays the same as in a full run.
      random (seed ^ (lv2 ? 0x4c563200u : 0x56535433u)), sizes (sizesToUse), report (r)
{
}

void FormatValidation::run (bool withEditor)
{
    const auto timed = [this] (const char* name, auto check)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const int before = report.failures();
        (this->*check)();
        std::printf ("prismora-validate: %s %s: %s (%.1f s)\n", formatName.toRawUTF8(), name,
                     report.failures() == before ? "ok" : "FAILED",
                     (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
        std::fflush (stdout);
    };
    timed ("bus layouts", &FormatValidation::checkBusLayouts);
    timed ("sample rates and block sizes", &FormatValidation::checkRatesAndBlockSizes);
    timed ("save and restore", &FormatValidation::checkSaveAndRestore);
    timed ("several instances", &FormatValidation::checkSeveralInstances);
    if (withEditor)
        timed ("editor while audio runs", &FormatValidation::checkEditorWhileAudioRuns);
}

std::unique_ptr<HostedPlugin> FormatValidation::load (double sampleRate, int blockSize)
{
    juce::String error;
    auto hosted = HostedPlugin::load (formatName, sampleRate, blockSize, error);
    if (!report.expect (hosted != nullptr, formatName, "cannot load the plug-in: " + error))
        return nullptr;

    for (size_t i = 0; i < kNumParameters; ++i)
        report.expect (hosted->parameters()[i] != nullptr, formatName,
                       juce::String ("the host does not see ") + kParameterTable[i].id);
    report.expect (hosted->numUnexpectedParameters() == 0, formatName,
                   "the host lists " + juce::String (hosted->numUnexpectedParameters()) +
                       " parameters the plug-in does not have");
    return hosted;
}

bool FormatValidation::prepare (HostedPlugin& hosted, double sampleRate, int blockSize)
{
    auto& plugin = hosted.instance();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    plugin.releaseResources();
    if (!report.expect (plugin.setBusesLayout (layout), formatName + ", " + describe (sampleRate, blockSize),
                        "the plug-in refuses the layout it should accept"))
        return false;
    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
    return true;
}

void FormatValidation::restoreAndCheck (HostedPlugin& hosted, const juce::MemoryBlock& state,
                                        const std::vector<float>& values, int blockSize, InputSignal& input,
                                        const juce::String& where)
{
    hosted.instance().setStateInformation (state.getData(), (int) state.getSize());
    pump (1);
    // A VST3 host reads the values back as part of the restore; an LV2 plug-in can only tell its host
    // from its next block on.
    if (!lv2)
        expectHostSees (hosted, values, true, report, where + " (after the restore)");
    processAudio (hosted, blockSize, blockSize, false, random, input, report, where);
    expectHostSees (hosted, values, true, report, where + " (after the first block after the restore)");
    expectSameValues (savedValues (hosted, report, where), values, report, where + " (saved again after the restore)");
}

void FormatValidation::checkBusLayouts()
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto surround = juce::AudioChannelSet::create5point1();
    const auto none = juce::AudioChannelSet::disabled();

    struct Case
    {
        const char* name;
        juce::AudioChannelSet input, output;
        bool accepted;
    };
    // An LV2 plug-in's ports are fixed, so its host can leave no bus out nor narrow one. A VST3 host
    // may switch any bus off (the format lets the plug-in refuse only channel arrangements), so there
    // a missing output is accepted and simply plays nothing; a mono input feeds both sides.
    const Case cases[] = {
        { "stereo in, stereo out", stereo, stereo, true }, { "no input, stereo out", none, stereo, !lv2 },
        { "stereo in, no output", stereo, none, !lv2 },    { "mono in, stereo out", mono, stereo, !lv2 },
        { "mono in, mono out", mono, mono, false },        { "stereo in, mono out", stereo, mono, false },
        { "5.1 in, 5.1 out", surround, surround, false },  { "stereo in, 5.1 out", stereo, surround, false },
        { "5.1 in, stereo out", surround, stereo, false },
    };

    auto hosted = load (48000.0, 512);
    if (hosted == nullptr)
        return;
    auto& plugin = hosted->instance();
    InputSignal input (random());

    for (const auto& c : cases)
    {
        const auto where = formatName + ", layout " + c.name;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);

        const auto before = plugin.getBusesLayout();
        const bool applied = plugin.setBusesLayout (layout);
        if (!report.expect (applied == c.accepted, where, c.accepted ? "refused" : "accepted"))
            continue;

        if (!applied)
        {
            report.expect (plugin.getBusesLayout() == before, where, "a refused layout changed the buses");
            continue;
        }

        // An accepted layout must also play.
        report.expect (plugin.getMainBusNumInputChannels() == c.input.size() &&
                           plugin.getMainBusNumOutputChannels() == c.output.size(),
                       where, "the buses do not show the layout that was accepted");
        plugin.setRateAndBufferSizeDetails (48000.0, 512);
        plugin.prepareToPlay (48000.0, 512);
        processAudio (*hosted, 512, 24000, true, random, input, report, where);
        plugin.releaseResources();
        if (c.input == mono && c.output == stereo)
            expectMonoFeedsBothSides (*hosted, layout, report, where);
    }
}

void FormatValidation::checkRatesAndBlockSizes()
{
    auto hosted = load (44100.0, 512);
    if (hosted == nullptr)
        return;
    InputSignal input (random());

    for (double sampleRate : kSampleRates)
        for (int blockSize : kBlockSizes)
        {
            const auto where = formatName + ", " + describe (sampleRate, blockSize);
            if (!prepare (*hosted, sampleRate, blockSize))
                return;
            for (auto* parameter : hosted->parameters())
                if (parameter != nullptr)
                    setRandomValue (*parameter, random);
            float peak = 0.0f;
            if (processAudio (*hosted, blockSize, (int) (sizes.secondsPerConfiguration * sampleRate), true, random,
                              input, report, where, &peak))
                report.expect (peak > 1.0e-4f, where, "the output stayed silent (peak " + juce::String (peak) + ")");
        }
    hosted->instance().releaseResources();
}

void FormatValidation::checkSaveAndRestore()
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    auto hosted = load (kRate, kBlock);
    if (hosted == nullptr || !prepare (*hosted, kRate, kBlock))
        return;
    InputSignal input (random());

    struct Saved
    {
        juce::MemoryBlock state;
        std::vector<float> values;
    };
    std::vector<Saved> saved;

    for (int step = 0; step < sizes.stateSteps; ++step)
    {
        const auto where = formatName + ", state step " + juce::String (step);
        const int action = step == 0 ? 1 : below (random, 3);

        if (action == 0)
        {
            // The host moves some or all parameters, then plays a little so the plug-in hears of it.
            const bool all = below (random, 2) == 0;
            for (auto* parameter : hosted->parameters())
                if (parameter != nullptr && (all || below (random, 3) == 0))
                    setRandomValue (*parameter, random);
            processAudio (*hosted, kBlock, 2 * kBlock, below (random, 2) == 0, random, input, report, where);
            pump (1);
        }
        else if (action == 1 || saved.empty())
        {
            Saved entry;
            entry.values = savedValues (*hosted, report, where + " (save)", &entry.state);
            expectHostSees (*hosted, entry.values, false, report, where + " (save)");
            if (!entry.values.empty())
                saved.push_back (std::move (entry));
        }
        else
        {
            const auto& entry = saved[(size_t) below (random, (int) saved.size())];
            restoreAndCheck (*hosted, entry.state, entry.values, kBlock, input, where);
            // Playing on must not move anything the restore set.
            processAudio (*hosted, kBlock, 2 * kBlock, false, random, input, report, where);
            expectHostSees (*hosted, entry.values, true, report, where + " (played on after the restore)");
        }
    }
    hosted->instance().releaseResources();
}

void FormatValidation::checkSeveralInstances()
{
    std::vector<std::unique_ptr<HostedPlugin>> hosts;
    std::vector<std::pair<double, int>> configurations;
    for (int i = 0; i < sizes.instances; ++i)
    {
        const double sampleRate = kSampleRates[below (random, 5)];
        const int blockSize = kBlockSizes[1 + below (random, 3)];
        auto hosted = load (sampleRate, blockSize);
        if (hosted == nullptr || !prepare (*hosted, sampleRate, blockSize))
            return;
        for (auto* parameter : hosted->parameters())
            if (parameter != nullptr)
                setRandomValue (*parameter, random);
        hosts.push_back (std::move (hosted));
        configurations.emplace_back (sampleRate, blockSize);
    }

    // Each instance plays on a thread of its own with the host automating it; the message thread
    // keeps serving the formats' timers meanwhile.
    std::atomic<int> running { (int) hosts.size() };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < hosts.size(); ++i)
    {
        const std::uint32_t seed = random();
        threads.emplace_back (
            [&, i, seed]
            {
                std::mt19937 own (seed);
                InputSignal input (seed + 1);
                const auto [sampleRate, blockSize] = configurations[i];
                processAudio (*hosts[i], blockSize, (int) (sizes.secondsPerInstance * sampleRate), true, own, input,
                              report,
                              formatName + ", instance " + juce::String ((int) i) + " of " +
                                  juce::String ((int) hosts.size()) + " at " + describe (sampleRate, blockSize));
                --running;
            });
    }
    while (running.load() > 0)
        pump (5);
    for (auto& thread : threads)
        thread.join();
    pump (20);

    // No instance took another's values: each holds what its own host set last.
    std::vector<std::vector<float>> values;
    std::vector<juce::MemoryBlock> states;
    for (size_t i = 0; i < hosts.size(); ++i)
    {
        const auto where = formatName + ", instance " + juce::String ((int) i);
        InputSignal input (random());
        processAudio (*hosts[i], configurations[i].second, configurations[i].second, false, random, input, report,
                      where);
        states.emplace_back();
        values.push_back (savedValues (*hosts[i], report, where, &states.back()));
        expectHostSees (*hosts[i], values.back(), false, report, where + " after playing alongside the others");
    }

    // One instance's state restored into another changes that one only.
    if (hosts.size() >= 3)
    {
        InputSignal input (random());
        restoreAndCheck (*hosts[1], states[0], values[0], configurations[1].second, input,
                         formatName + ", instance 1 given instance 0's state");
        expectSameValues (savedValues (*hosts[2], report, formatName), values[2], report,
                          formatName + ", instance 2 after instance 1 was restored");
    }
    for (auto& hosted : hosts)
        hosted->instance().releaseResources();
}

void FormatValidation::checkEditorWhileAudioRuns()
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    auto hosted = load (kRate, kBlock);
    if (hosted == nullptr || !prepare (*hosted, kRate, kBlock))
        return;
    auto& plugin = hosted->instance();

    juce::MemoryBlock firstState;
    const auto firstValues = savedValues (*hosted, report, formatName + ", editor", &firstState);
    BackgroundAudio audio (*hosted, kBlock, report, formatName + ", audio beside the editor");

    for (int cycle = 0; cycle < sizes.editorCycles; ++cycle)
    {
        const auto where = formatName + ", editor cycle " + juce::String (cycle);
        audio.start (random(), true);

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        if (!report.expect (editor != nullptr, where, "no editor"))
            break;
        juce::DocumentWindow window ("Prismora validator", juce::Colours::black, 0, true);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);

        const int blocksAtOpen = audio.blocks();
        pump (150 + below (random, 250));
        report.expect (editor->getWidth() == 1100 && editor->getHeight() == 720, where,
                       "the editor is " + juce::String (editor->getWidth()) + " x " +
                           juce::String (editor->getHeight()));
        report.expect (audio.blocks() > blocksAtOpen, where, "no audio was processed while the editor opened");

        // A restore while the editor shows and audio plays (the host no longer automating) must
        // reach the host just the same.
        audio.stop();
        audio.start (random(), false);
        plugin.setStateInformation (firstState.getData(), (int) firstState.getSize());
        pump (20 + below (random, 100));
        expectHostSees (*hosted, firstValues, true, report, where + " (restored with the editor open)");

        window.clearContentComponent();
        editor.reset();
        pump (20 + below (random, 50));
        audio.stop();
    }
    plugin.releaseResources();
}
