#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

// The plug-in's parameters as LV2 input control ports, which JUCE 7.0.5's wrapper does not make:
// hosts that keep a value of their own for each property (and show it) read ports instead. The
// description step numbers them after the wrapper's last port (Lv2TurtleCompletion); the LV2 entry
// point connects them here and applies them before each of the wrapper's blocks.
// A port's value reaches its parameter only when the host changes it: a host that goes on writing
// the value it last wrote must not undo a restored state, a program or an editor move. Nor do the
// port values a host writes with a state (possibly stale ones): the block after a restore applies
// only the ports of parameters the state left as they were (a program keeps some; a host may set
// a value between restoring a state and the first block).
class Lv2ControlPorts
{
public:
    static constexpr int kMaxPorts = 64;

    // Instantiation thread, before the first block: port firstPort + i controls parameters[i]
    // (beyond kMaxPorts they have no port). Every port starts unconnected and at its parameter's
    // value, so a host that writes the defaults changes nothing.
    void attach (const juce::Array<juce::AudioProcessorParameter*>& parameters, uint32_t firstPort) noexcept;

    // The host's connecting thread (the audio thread or the instantiation thread, never beside a
    // block): false for a port that is not one of these.
    bool connect (uint32_t port, void* data) noexcept;

    // Audio thread, before the wrapper's block: every port whose value changed since the last block
    // sets its parameter. No allocation, no lock of its own (the parameters' listeners are called
    // as for the host's patch:Set).
    void applyChangedValues() noexcept;

    // The restoring thread (never beside a block), before a restore: a port moved since the last
    // block is applied now, so that the state comes after it; the parameters' values are kept to
    // tell afterwards which ones the state set.
    void prepareForRestore() noexcept;

    // The restoring thread, after a restore that succeeded: the next block takes the ports as
    // described above.
    void restored() noexcept { rebaseline.store (true, std::memory_order_release); }

    int portCount() const noexcept { return count; }

private:
    void findContiguousValues() noexcept;
    bool anyChanged() const noexcept;
    void applyChanges() noexcept;

    std::array<juce::RangedAudioParameter*, kMaxPorts> parameters {};
    // The host's values; connect and run are never called at once (LV2's audio threading class).
    std::array<const float*, kMaxPorts> buffers {};
    // The value each port had at the last block (audio thread only after attach).
    std::array<float, kMaxPorts> lastSeen {};
    // The parameters' normalised values before the last restore.
    std::array<float, kMaxPorts> beforeRestore {};
    // The first port's value when the host's values for all of them follow one another, or nullptr.
    const float* contiguous = nullptr;
    uint32_t first = 0;
    int count = 0;
    std::atomic<bool> rebaseline { false };
};
