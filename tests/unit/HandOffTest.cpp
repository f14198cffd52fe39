#include "dsp/HandOff.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
// A value that knows whether it is still whole and where it died.
struct Tracked
{
    static constexpr std::uint32_t kAlive = 0x600dcafe;

    explicit Tracked (int sequenceToUse) : sequence (sequenceToUse)
    {
        payload.fill (sequenceToUse);
        ++live;
    }
    ~Tracked()
    {
        if (std::this_thread::get_id() == readerThread.load())
            ++freedByReader;
        magic = 0;
        --live;
    }
    bool isWhole() const
    {
        if (magic != kAlive)
            return false;
        for (int v : payload)
            if (v != sequence)
                return false;
        return true;
    }

    int sequence;
    std::uint32_t magic = kAlive;
    std::array<int, 32> payload {};

    static inline std::atomic<int> live { 0 };
    static inline std::atomic<int> freedByReader { 0 };
    static inline std::atomic<std::thread::id> readerThread {};
};

class HandOffTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tracked::live = 0;
        Tracked::freedByReader = 0;
        Tracked::readerThread = std::thread::id();
    }
    void TearDown() override { EXPECT_EQ (Tracked::live.load(), 0) << "a value leaked"; }

    static std::unique_ptr<Tracked> value (int sequence) { return std::make_unique<Tracked> (sequence); }
};
} // namespace

TEST_F (HandOffTest, AcquireUsesTheNewestAndAMissedHandOffKeepsThePrevious)
{
    HandOff<const Tracked> handOff;
    EXPECT_EQ (handOff.acquire(), nullptr);
    EXPECT_EQ (handOff.published(), nullptr);

    // Two publishes before the reader looks: the first is never seen and is freed by the second.
    handOff.publish (value (1));
    handOff.publish (value (2));
    EXPECT_EQ (Tracked::live.load(), 1);
    EXPECT_EQ (handOff.published()->sequence, 2);
    ASSERT_NE (handOff.acquire(), nullptr);
    EXPECT_EQ (handOff.acquire()->sequence, 2);
    EXPECT_FALSE (handOff.hasReturned()); // nothing was in use before

    handOff.publish (value (3));
    EXPECT_EQ (handOff.acquire()->sequence, 3);
    EXPECT_TRUE (handOff.hasReturned()); // 2 waits for the publisher

    // The return slot is full: the reader keeps 3 and 4 waits, published all the same.
    handOff.publish (value (4));
    EXPECT_EQ (handOff.published()->sequence, 4);
    EXPECT_EQ (handOff.acquire()->sequence, 3);
    EXPECT_TRUE (handOff.isWaiting());

    handOff.collect();
    EXPECT_EQ (handOff.acquire()->sequence, 4);
    EXPECT_FALSE (handOff.isWaiting());
    handOff.collect();
    EXPECT_EQ (Tracked::live.load(), 1); // only the one in use

    handOff.publish (nullptr); // publishes nothing
    EXPECT_EQ (handOff.published()->sequence, 4);
    EXPECT_FALSE (handOff.isWaiting());

    handOff.clear();
    EXPECT_EQ (handOff.acquire(), nullptr);
    EXPECT_EQ (handOff.published(), nullptr);
    EXPECT_EQ (Tracked::live.load(), 0);
}

TEST_F (HandOffTest, TakenValuesComeBackOneAtATime)
{
    HandOff<Tracked> handOff;
    EXPECT_EQ (handOff.take(), nullptr);

    handOff.publish (value (1));
    auto first = handOff.take();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->sequence, 1);
    EXPECT_EQ (handOff.take(), nullptr); // taken once only

    handOff.publish (value (2));
    auto second = handOff.take();
    ASSERT_NE (second, nullptr);

    EXPECT_TRUE (handOff.retire (first));
    EXPECT_EQ (first, nullptr);
    EXPECT_FALSE (handOff.retire (second)) << "the slot still holds the first";
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->sequence, 2);

    handOff.collect();
    EXPECT_EQ (Tracked::live.load(), 1);
    EXPECT_TRUE (handOff.retire (second));

    std::unique_ptr<Tracked> none;
    EXPECT_TRUE (handOff.retire (none)); // nothing to hand back
    // The destructor frees what is left in the slots.
}

// A publisher and a reader at full speed: every value the reader sees is whole, newer than or the same
// as the one before, and nothing is freed by the reader; once the publisher stops, the reader reaches
// its last value. Run under the thread sanitizer too.
TEST_F (HandOffTest, PublisherAndReaderRunConcurrently)
{
    constexpr int kValues = 20000, kSeenEnough = 100;
    for (const bool takesOver : { false, true })
    {
        SCOPED_TRACE (takesOver ? "take and retire" : "acquire");
        Tracked::freedByReader = 0;
        {
            HandOff<Tracked> handOff;
            std::atomic<bool> publisherDone { false };
            std::atomic<bool> readerStarted { false }, readerDone { false };
            std::atomic<int> broken { 0 }, wentBack { 0 }, distinct { 0 }, finalSequence { 0 };

            std::thread reader (
                [&]
                {
                    Tracked::readerThread = std::this_thread::get_id();
                    readerStarted = true;
                    // Take and retire as the convolution does: the value in use, and the one let go of
                    // until the return slot has room for it.
                    std::unique_ptr<Tracked> held, returning;
                    int previous = 0;
                    for (;;)
                    {
                        const Tracked* current = nullptr;
                        if (takesOver)
                        {
                            handOff.retire (returning);
                            if (returning == nullptr)
                                if (auto next = handOff.take())
                                {
                                    returning = std::move (held);
                                    held = std::move (next);
                                    handOff.retire (returning);
                                }
                            current = held.get();
                        }
                        else
                        {
                            current = handOff.acquire();
                        }

                        if (current != nullptr)
                        {
                            if (!current->isWhole())
                                ++broken;
                            if (current->sequence < previous)
                                ++wentBack;
                            if (current->sequence != previous)
                                ++distinct;
                            previous = current->sequence;
                        }
                        if (publisherDone.load() && previous == finalSequence.load())
                            break;
                    }
                    // Whatever the reader owns goes back to be freed by the publisher.
                    while (!handOff.retire (returning) || !handOff.retire (held))
                        std::this_thread::yield();
                    readerDone = true;
                });

            while (!readerStarted.load())
                std::this_thread::yield();
            // On a busy machine the reader may start late or share a core with the publisher: publishing
            // goes on, making room for the reader now and then, until it has seen many (or for at most
            // half a minute, a bound against a reader that never runs, not a measure of speed).
            int sequence = 0;
            const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            while (sequence < kValues || (distinct.load() < kSeenEnough && std::chrono::steady_clock::now() < giveUpAt))
            {
                handOff.publish (value (++sequence));
                handOff.collect();
                if (sequence % 256 == 0)
                    std::this_thread::yield();
            }
            finalSequence = sequence;
            publisherDone = true;
            // The reader may have missed the last hand-off; the publisher keeps emptying the slot.
            while (!readerDone.load())
            {
                handOff.collect();
                std::this_thread::yield();
            }
            reader.join();
            handOff.collect();
            Tracked::readerThread = std::thread::id();

            EXPECT_EQ (broken.load(), 0);
            EXPECT_EQ (wentBack.load(), 0);
            EXPECT_GE (distinct.load(), kSeenEnough);
            EXPECT_EQ (Tracked::freedByReader.load(), 0);
        }
        EXPECT_EQ (Tracked::live.load(), 0);
    }
}
