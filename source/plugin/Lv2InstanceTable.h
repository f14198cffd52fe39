#pragma once

#include "plugin/Lv2ControlPorts.h"

#include <array>
#include <atomic>
#include <cstdint>

class Lv2ParameterAnnouncer;

// What the LV2 entry point keeps beside each of the wrapper's instances, found by the wrapper's
// handle. The handle itself must reach the host unchanged (the wrapper's editor takes the instance
// from it), so nothing can be hung on it; a fixed table is searched instead, without locks or
// allocation, from the audio thread too. Instances beyond its size are left out: they answer no
// patch:Get and send every value as a float, but announce their values after instantiation and
// restores as before.
class Lv2InstanceTable
{
public:
    // The URIDs the control ports' messages are read and written with, in the host's map.
    struct Urids
    {
        uint32_t atomObject = 0, atomBlank = 0, atomFloat = 0, atomInt = 0, atomBool = 0, atomUrid = 0;
        uint32_t patchGet = 0, patchSet = 0, patchProperty = 0, patchValue = 0;
    };

    // A property the description types as an integer or a boolean, which the wrapper sends as a float.
    struct TypedProperty
    {
        uint32_t property = 0, type = 0;
    };

    static constexpr int kMaxTypedProperties = 32;

    struct Fields
    {
        Lv2ParameterAnnouncer* announcer = nullptr;
        // The wrapper's control input; its notify output is the port after it.
        uint32_t controlInputPort = 0;
        Urids urids;
        std::array<TypedProperty, kMaxTypedProperties> typedProperties {};
        int typedPropertyCount = 0;
    };

    struct Entry
    {
        Fields fields;
        // The host's buffers for the control input and the notify output (atom sequences), as
        // last connected.
        std::atomic<const void*> controlInput { nullptr };
        std::atomic<void*> controlOutput { nullptr };
        // The parameters' control ports (attached by the entry point once the entry is added).
        Lv2ControlPorts ports;

    private:
        friend class Lv2InstanceTable;
        std::atomic<bool> claimed { false };
        std::atomic<const void*> handle { nullptr };
    };

    static constexpr int kCapacity = 256;

    // Instantiation thread. Fills an entry for the handle; false when the table is full.
    bool add (const void* handle, const Fields& fields) noexcept;

    // Any thread, the audio thread included: the handle's entry, or nullptr.
    Entry* find (const void* handle) noexcept;

    // Instantiation thread, while no other call is made for this handle.
    void remove (const void* handle) noexcept;

private:
    std::array<Entry, kCapacity> entries;
};
