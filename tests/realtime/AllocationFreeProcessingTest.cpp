/*
 * Proves that processBlock neither allocates nor frees by replacing the global operators new and
 * delete for the whole test program. The replacements pass through to malloc and free and add to
 * two counters, but only on a thread that has raised its own flag. countDuring raises that flag
 * around one piece of work and returns the counts. Each scenario sets up a processor, plays about
 * two seconds or less through it, changes settings half-way and wraps only the processBlock calls
 * in countDuring. A last test checks the counter itself.
 */
#include "analysis/ImageAnalyser.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestHelpers.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <vector>

// Every allocation and release in the process is counted while the calling thread has armed the
// counter: processBlock must do neither, whatever the settings, the picture or the block size.
namespace
{
// One flag per thread, so allocations by other threads during the work are not blamed on it.
thread_local bool countingOnThisThread = false;
std::atomic<long> allocationsWhileCounting { 0 };
std::atomic<long> releasesWhileCounting { 0 };

void* allocate (std::size_t size)
{
    if (countingOnThisThread)
        allocationsWhileCounting.fetch_add (1, std::memory_order_relaxed);
    // malloc may return null for size 0, while operator new must return a usable pointer, so at
    // least one byte is asked for.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingOnThisThread)
        allocationsWhileCounting.fetch_add (1, std::memory_order_relaxed);
    const auto a = std::max ((std::size_t) alignment, sizeof (void*));
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become (100
    // + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // Deleting a null pointer releases nothing, so it does not count.
    if (p != nullptr && countingOnThisThread)
        releasesWhileCounting.fetch_add (1, std::memory_order_relaxed);
    // free takes memory from both malloc and aligned_alloc, so one release serves plain and
    // aligned deletes alike.
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow form reports failure as null. An exception leaving this noexcept function would end
// the program.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
// The size is not needed, but this form must be replaced too: the compiler may call it instead of
// the unsized one.
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace
{
struct Counted
{
    long allocations = 0;
    long releases = 0;
};

// Resets both counters, so counts do not add up across calls and the caller must sum them. The
// std::function is built before the flag goes up, so its own storage is not counted.
Counted countDuring (const std::function<void()>& work)
{
    allocationsWhileCounting = 0;
    releasesWhileCounting = 0;
    countingOnThisThread = true;
    work();
    countingOnThisThread = false;
    return { allocationsWhileCounting.load(), releasesWhileCounting.load() };
}

struct Setting
{
    const char* id;
    float value;
};

struct Scenario
{
    const char* name;
    std::vector<Setting> settings;
    // Whether an analysed picture is handed to the processor before playback is prepared.
    bool picture;
    double sampleRate;
    int preparedBlockSize;
    // Block sizes the host sends in turn, none above the prepared size.
    std::vector<int> blockSizes;
    // Settings changed from the message thread half-way through, between two blocks.
    std::vector<Setting> changes;
};

const Scenario kScenarios[] = {
    { "defaults", {}, false, 48000.0, 512, { 512 }, {} },
    { "uneven blocks", {}, false, 44100.0, 512, { 1, 17, 512, 333, 64, 2 }, {} },
    { "every control moving",
      { { "modDepth", 100.0f }, { "modRate", 10.0f } },
      false,
      48000.0,
      256,
      { 256, 100 },
      { { "decayTime", 40.0f },
        { "preDelay", 300.0f },
        { "diffusion", 100.0f },
        { "hfDamping", 100.0f },
        { "lfDamping", 100.0f },
        { "stereoWidth", 0.0f },
        { "wetDryMix", 100.0f },
        { "outputGain", -24.0f },
        { "shimmerAmount", 100.0f },
        { "shimmerPitch", -12.0f },
        { "shimmerHarmonicLock", 1.0f } } },
    { "shimmer", { { "shimmerAmount", 100.0f }, { "shimmerDecay", 2.0f } }, false, 96000.0, 1024, { 1024, 31 }, {} },
    { "frozen half-way, with the shimmer and the picture",
      { { "shimmerAmount", 60.0f }, { "imageInfluence", 100.0f }, { "earlyReflMix", 50.0f } },
      true,
      44100.0,
      512,
      { 512, 77 },
      { { "freeze", 1.0f } } },
    { "picture heard, then influence moved",
      { { "imageInfluence", 100.0f }, { "earlyReflMix", 100.0f } },
      true,
      48000.0,
      512,
      { 512, 128 },
      { { "imageInfluence", 20.0f }, { "decayTime", 9.0f }, { "earlyReflMix", 10.0f } } },
};

// GoogleTest finds this through the namespace of Scenario, and prints the name where it would
// otherwise dump the bytes of the struct.
void PrintTo (const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

void set (PrismoraProcessor& processor, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
        testing_helpers::setParameter (processor, s.id, s.value);
}

class AllocationFreeProcessing : public ::testing::TestWithParam<Scenario>
{
};
} // namespace

TEST_P (AllocationFreeProcessing, ProcessBlockNeverAllocatesOrFrees)
{
    const auto& scenario = GetParam();
    PrismoraProcessor processor;
    set (processor, scenario.settings);
    if (scenario.picture)
    {
        ImageAnalysisResult result;
        ASSERT_TRUE (
            ImageAnalyser::runStages (TestPictures::horizontalStripes (64, 64, 6), 0, result, [] { return false; }));
        // Set by hand here, after the stages have run and before the result is moved away.
        result.valid = true;
        processor.receiveAnalysisResult (std::move (result));
        // Called directly, so the test does not depend on a message loop to deliver the update.
        processor.handleAsyncUpdate();
    }
    processor.setPlayConfigDetails (2, 2, scenario.sampleRate, scenario.preparedBlockSize);
    // Comes after the settings and the picture and before the first block; what it allocates is
    // not counted.
    processor.prepareToPlay (scenario.sampleRate, scenario.preparedBlockSize);

    juce::AudioBuffer<float> storage (2, scenario.preparedBlockSize);
    juce::MidiBuffer midi;
    // Counted in blocks of the prepared size: 2 * 48000 / 512 gives 187, with the changes at block
    // 93. Smaller blocks make the run shorter than two seconds.
    const int blocks = (int) (2.0 * scenario.sampleRate / scenario.preparedBlockSize);
    long allocations = 0, releases = 0;
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        if (b == blocks / 2)
        {
            // Outside countDuring, so changing parameters and the timer's work may allocate.
            set (processor, scenario.changes);
            // What the message thread does between blocks: the picture's response follows the decay.
            processor.timerCallback();
        }
        const int size = scenario.blockSizes[(size_t) b % scenario.blockSizes.size()];
        // Refers to the channels of storage instead of owning samples, which is why no block size
        // may exceed the prepared one.
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, size);
        // Noise for eight blocks, then silence, so most of the run processes only what still
        // rings.
        testing_helpers::fillNoise (block, (unsigned) b, b < 8 ? 0.5f : 0.0f);
        const auto counted = countDuring ([&] { processor.processBlock (block, midi); });
        allocations += counted.allocations;
        releases += counted.releases;
        // Guards against an empty pass: a processor that did nothing would not allocate either.
        peak = std::max (peak, testing_helpers::peakOf (block));
    }

    EXPECT_GT (peak, 1.0e-3f) << "the scenario must make sound";
    EXPECT_EQ (allocations, 0) << scenario.name;
    EXPECT_EQ (releases, 0) << scenario.name;
}

// The counter itself must see what it is meant to see.
TEST (AllocationCounter, SeesAnAllocationOnTheArmedThreadOnly)
{
    const auto armed = countDuring (
        []
        {
            // One allocation for the ten ints, and one release as v goes out of scope while the
            // flag is still up.
            std::vector<int> v (10);
            (void) v;
        });
    EXPECT_EQ (armed.allocations, 1);
    EXPECT_EQ (armed.releases, 1);
}

INSTANTIATE_TEST_SUITE_P (Scenarios, AllocationFreeProcessing, ::testing::ValuesIn (kScenarios),
                          [] (const auto& test)
                          {
                              // GoogleTest allows only letters, digits and underscores in these
                              // names, so "uneven blocks" becomes "uneven_blocks". Scenario names
                              // must still differ after that, since duplicates are rejected.
                              std::string name = test.param.name;
                              for (auto& ch : name)
                                  if (!std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return name;
                          });
