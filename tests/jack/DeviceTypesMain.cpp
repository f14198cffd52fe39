// Lists the audio device types that the plug-in's shared code offers, the very code the Standalone
// links, with each type's output devices, then opens the JACK one and waits for its audio callback.
// Exit code 0 when JACK is offered, finds the running server's ports and plays; 1 otherwise.
//   prismora_jack_device_types
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>

namespace
{
// Plays silence and counts the blocks it was asked for. The audio thread adds to the count while
// main polls it, so the counter is atomic.
class CountingCallback : public juce::AudioIODeviceCallback
{
public:
    // Audio thread.
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // An output channel pointer can be null, and the buffers are not cleared beforehand, so
        // each live channel is zeroed; otherwise whatever was in memory would be played.
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outputs[ch], numSamples);
        blocks.fetch_add (1);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<int> blocks { 0 };
};
} // namespace

int main()
{
    // Declared before the manager, so JUCE's message system is up when the manager is built and is
    // torn down after it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::AudioDeviceManager manager;

    // Points into the list the manager owns, so it is valid while the manager lives and is not
    // deleted here.
    juce::AudioIODeviceType* jack = nullptr;
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        const auto outputs = type->getDeviceNames (false);
        std::printf ("device type %s: %s\n", type->getTypeName().toRawUTF8(),
                     outputs.isEmpty() ? "(no devices)" : outputs.joinIntoString (", ").toRawUTF8());
        if (type->getTypeName() == "JACK")
            jack = type;
    }
    if (jack == nullptr)
    {
        std::printf ("JACK is not among the device types\n");
        return 1;
    }
    if (jack->getDeviceNames (false).isEmpty())
    {
        std::printf ("JACK finds no server's ports\n");
        return 1;
    }

    manager.setCurrentAudioDeviceType ("JACK", true);
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = jack->getDeviceNames (false)[0];
    // Indexing a StringArray out of range gives an empty string, so a server without capture ports
    // leaves the input name empty.
    setup.inputDeviceName = jack->getDeviceNames (true)[0];
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
    const auto error = manager.setAudioDeviceSetup (setup, true);
    auto* device = manager.getCurrentAudioDevice();
    if (error.isNotEmpty() || device == nullptr)
    {
        std::printf ("the JACK device does not open: %s\n", error.toRawUTF8());
        return 1;
    }

    CountingCallback callback;
    manager.addAudioCallback (&callback);
    const auto started = juce::Time::getMillisecondCounter();
    // Four blocks are enough; after ten seconds the wait gives up and the exit code reports the
    // failure.
    while (callback.blocks.load() < 4 && juce::Time::getMillisecondCounter() - started < 10000)
        juce::Thread::sleep (10);
    // Removed before the count is printed and before the callback goes out of scope, so the device
    // cannot call a dead object.
    manager.removeAudioCallback (&callback);

    std::printf ("JACK device '%s' at %.0f Hz, block %d: %d callbacks\n", device->getName().toRawUTF8(),
                 device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples(), callback.blocks.load());
    manager.closeAudioDevice();
    return callback.blocks.load() >= 4 ? 0 : 1;
}
