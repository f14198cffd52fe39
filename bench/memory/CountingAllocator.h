#pragma once

// Heap bytes in use in this process, counted by the allocation functions the memory benchmark
// replaces (see CountingAllocator.cpp). Any thread.
class CountingAllocator
{
public:
    static long long bytesInUse();
    // The most bytes in use at once since the last resetPeak().
    static long long peakBytes();
    static void resetPeak();
};
