/*
 * Each replaced function forwards to its glibc `__libc_` counterpart and books the block in two
 * process-wide atomics, the bytes in use and their peak. A new block is measured after the call
 * that made it, an old one before the call that may release it. The static getters read the same
 * atomics.
 */
#include "CountingAllocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <malloc.h>
#include <unistd.h>

// The C allocation functions of this executable, replaced (as glibc allows) by ones that count the
// usable size of every block in use and the highest count reached. Everything allocates through
// them: operator new, the framework's heap blocks, libpng, libjpeg and stb, on every thread.

extern "C"
{
    void* __libc_malloc (size_t);
    void __libc_free (void*);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
}

namespace
{
// Constant-initialised, so allocations made by static constructors before main are counted too.
std::atomic<long long> bytesInUse { 0 };
std::atomic<long long> peakBytes { 0 };

void counted (void* block)
{
    if (block == nullptr)
        return;
    const auto now =
        bytesInUse.fetch_add ((long long) malloc_usable_size (block)) + (long long) malloc_usable_size (block);
    // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
    // another has stored one at least as high.
    auto peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak (peak, now))
    {
    }
}

void uncounted (void* block)
{
    if (block != nullptr)
        bytesInUse.fetch_sub ((long long) malloc_usable_size (block));
}
} // namespace

extern "C"
{
    void* malloc (size_t size)
    {
        auto* block = __libc_malloc (size);
        counted (block);
        return block;
    }

    void free (void* block)
    {
        // Must come before the release: the size of a freed block can no longer be asked for.
        uncounted (block);
        __libc_free (block);
    }

    void* calloc (size_t count, size_t size)
    {
        auto* block = __libc_calloc (count, size);
        counted (block);
        return block;
    }

    void* realloc (void* block, size_t size)
    {
        const auto before = block != nullptr ? (long long) malloc_usable_size (block) : 0;
        auto* moved = __libc_realloc (block, size);
        // A failed realloc to a nonzero size leaves the old block alive, so its count stays.
        if (moved != nullptr || size == 0)
        {
            bytesInUse.fetch_sub (before);
            counted (moved);
        }
        return moved;
    }

    void* memalign (size_t alignment, size_t size)
    {
        auto* block = __libc_memalign (alignment, size);
        counted (block);
        return block;
    }

    // memalign does the counting, so the wrappers around it must not count again.
    void* aligned_alloc (size_t alignment, size_t size) { return memalign (alignment, size); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        auto* block = memalign (alignment, size);
        if (block == nullptr)
            return ENOMEM;
        *result = block;
        return 0;
    }

    void* valloc (size_t size) { return memalign ((size_t) sysconf (_SC_PAGESIZE), size); }

    void* pvalloc (size_t size)
    {
        const auto page = (size_t) sysconf (_SC_PAGESIZE);
        // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
        return memalign (page, (size + page - 1) / page * page);
    }
}

long long CountingAllocator::bytesInUse() { return ::bytesInUse.load(); }

long long CountingAllocator::peakBytes() { return ::peakBytes.load(); }

void CountingAllocator::resetPeak() { ::peakBytes.store (::bytesInUse.load()); }
