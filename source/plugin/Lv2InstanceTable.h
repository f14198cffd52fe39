#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class Lv2ParameterAnnouncer;

// What the LV2 entry point keeps beside each of the wrapper's instances, found by the wrapper's
// handle. The handle itself must reach the host unchanged (the wrapper's editor takes the instance
// from it), so nothing can be hung on it; a fixed table is searched instead, without locks or
// allocation, from the audio thread too. Instances beyond its size are left out: they answer no
// patch:Get but announce their values after instantiation and restores as before.
class Lv2InstanceTable
{
public:
    struct Entry
    {
        Lv2ParameterAnnouncer* announcer = nullptr;
        uint32_t controlInputPort = 0;
        // The URIDs the control input is read with, in the host's map.
        uint32_t atomObject = 0, atomBlank = 0, patchGet = 0;
        // The host's control input buffer (an atom sequence), as last connected.
        std::atomic<const void*> controlInput { nullptr };

    private:
        friend class Lv2InstanceTable;
        std::atomic<bool> claimed { false };
        std::atomic<const void*> handle { nullptr };
    };

    static constexpr int kCapacity = 256;

    // Instantiation thread. Fills an entry for the handle with a copy of the given fields; false
    // when the table is full.
    bool add (const void* handle, Lv2ParameterAnnouncer* announcer, uint32_t controlInputPort, uint32_t atomObject,
              uint32_t atomBlank, uint32_t patchGet) noexcept;

    // Any thread, the audio thread included: the handle's entry, or nullptr.
    Entry* find (const void* handle) noexcept;

    // Instantiation thread, while no other call is made for this handle.
    void remove (const void* handle) noexcept;

private:
    std::array<Entry, kCapacity> entries;
};
