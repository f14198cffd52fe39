/*
 * Keeps one record per plugin instance in a fixed array that is searched linearly, with two
 * atomics per slot. Claimed reserves a slot for one adder, and handle makes it visible to
 * searches. Removal clears the handle first, so a slot is reusable only once new searches no
 * longer match it.
 */
#include "plugin/Lv2InstanceTable.h"

bool Lv2InstanceTable::add (const void* handle, const Fields& fields) noexcept
{
    if (handle == nullptr)
        return false;

    for (auto& entry : entries)
    {
        bool expected = false;
        if (!entry.claimed.compare_exchange_strong (expected, true, std::memory_order_acq_rel))
            continue;
        entry.fields = fields;
        entry.controlInput.store (nullptr, std::memory_order_relaxed);
        entry.controlOutput.store (nullptr, std::memory_order_relaxed);
        // Published last: a search that finds the handle sees the fields above.
        entry.handle.store (handle, std::memory_order_release);
        return true;
    }
    return false;
}

Lv2InstanceTable::Entry* Lv2InstanceTable::find (const void* handle) noexcept
{
    // Free slots hold a null handle, so searching for null would return one of them.
    if (handle == nullptr)
        return nullptr;
    for (auto& entry : entries)
        if (entry.handle.load (std::memory_order_acquire) == handle)
            return &entry;
    return nullptr;
}

void Lv2InstanceTable::remove (const void* handle) noexcept
{
    if (auto* entry = find (handle))
    {
        entry->handle.store (nullptr, std::memory_order_release);
        entry->claimed.store (false, std::memory_order_release);
    }
}
