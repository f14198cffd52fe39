#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// JUCE's LV2 wrapper tells the host a parameter's value (a patch:Set on the notify port) only when
// the value changes after the wrapper has started listening. It never answers the host's patch:Get
// and says nothing after instantiation or after a restored state, so hosts show every parameter
// at 0. This announces every value to the processor's listeners (the wrapper among them) once
// after construction, once after each restore and whenever the host asks (the LV2 entry point,
// Lv2Descriptor.cpp, sees the patch:Get); the wrapper sends them with its next block.
// It does nothing outside the LV2 build.
class Lv2ParameterAnnouncer : private juce::Timer
{
public:
    // Message thread (the host's instantiating thread). Asks for the first announcement.
    explicit Lv2ParameterAnnouncer (juce::AudioProcessor& processor);
    ~Lv2ParameterAnnouncer() override;

    // Any thread but the audio thread: the next tick of the message thread announces every value.
    void requestAnnouncement() noexcept;

    // Message thread: announces every value now.
    void announceNow();

    // The LV2 entry point's thread, right after the wrapper built an instance: the announcer that
    // instance's processor made on this thread (nullptr if none), so that the entry point can pass
    // the host's requests on. Each one is handed out once.
    static Lv2ParameterAnnouncer* takeConstructedOnThisThread() noexcept;

    // Any thread: the processor's audio channels, in and out (the LV2 ports before the others).
    int audioChannelCount() const noexcept;

    const juce::AudioProcessor& getProcessor() const noexcept { return processor; }

private:
    void timerCallback() override;

    juce::AudioProcessor& processor;
    std::atomic<bool> pending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lv2ParameterAnnouncer)
};
