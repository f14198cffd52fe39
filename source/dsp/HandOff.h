#pragma once

#include <atomic>
#include <memory>

// Carries whole values from one publisher (the message thread) to one reader (the audio thread) by
// pointer swap. The publisher builds a value completely, off any lock, and publishes it; the reader
// takes it at its next look without waiting, allocating or freeing. A value the reader lets go of
// comes back through a one-place return slot, which the publisher empties (collect, after a publish
// and now and then). While that slot is still full the reader keeps what it has, so a missed hand-off
// leaves the previous value in use and the newer one waiting.
//
// The reader either takes values over (take, retire: for an owner that keeps them a while, such as
// a crossfading convolution) or lets the hand-off keep the one in use (acquire).
template <typename T> class HandOff
{
public:
    HandOff() = default;
    ~HandOff() { clear(); }

    // Publisher. A value published earlier and never taken is freed here; what the reader handed back
    // waits for collect. Null publishes nothing.
    void publish (std::unique_ptr<T> value)
    {
        if (value == nullptr)
            return;
        latest = value.get();
        delete pending.exchange (value.release(), std::memory_order_acq_rel);
    }

    // Publisher, or a thread that excludes publish and clear by a lock of the owner's: the last value
    // published, null before the first or after clear. With acquire it stays alive until the next
    // publish or clear, since the reader hands back only values older than it.
    const T* published() const noexcept { return latest; }

    // Publisher: frees the value the reader has handed back, if any.
    void collect() { delete retired.exchange (nullptr, std::memory_order_acq_rel); }

    // Any thread, for checks: a published value waits for the reader / one waits to be collected.
    bool isWaiting() const noexcept { return pending.load (std::memory_order_acquire) != nullptr; }
    bool hasReturned() const noexcept { return retired.load (std::memory_order_acquire) != nullptr; }

    // Neither publisher nor reader running: frees everything, the value in use included.
    void clear()
    {
        delete pending.exchange (nullptr, std::memory_order_acq_rel);
        collect();
        delete inUse;
        inUse = nullptr;
        latest = nullptr;
    }

    // Reader. The newest published value not yet taken, or empty. The caller owns it from now on and
    // must hand it back with retire, never free it.
    std::unique_ptr<T> take() noexcept
    {
        return std::unique_ptr<T> (pending.exchange (nullptr, std::memory_order_acq_rel));
    }

    // Reader. Hands back a value it no longer uses (moving from it) and returns true; returns false and
    // leaves it while the one handed back before has not been collected.
    bool retire (std::unique_ptr<T>& value) noexcept
    {
        if (value == nullptr)
            return true;
        if (hasReturned())
            return false;
        retired.store (value.release(), std::memory_order_release);
        return true;
    }

    // Reader. The value to use now: a newly published one replaces the one in use, unless the one
    // replaced before has not been collected yet; then the one in use stays for this call. Null before
    // the first publish.
    const T* acquire() noexcept
    {
        if (hasReturned())
            return inUse;
        if (T* next = pending.exchange (nullptr, std::memory_order_acq_rel))
        {
            if (inUse != nullptr)
                retired.store (inUse, std::memory_order_release);
            inUse = next;
        }
        return inUse;
    }

private:
    std::atomic<T*> pending { nullptr };
    std::atomic<T*> retired { nullptr };
    T* inUse = nullptr;        // reader's, after acquire
    const T* latest = nullptr; // publisher's

    HandOff (const HandOff&) = delete;
    HandOff& operator= (const HandOff&) = delete;
};
