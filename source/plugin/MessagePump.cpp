/*
 * Drains the JUCE message queue from the calling thread by polling, testing a condition before
 * each message; running for a set time is the same loop with a condition that never holds.
 */
#include "plugin/MessagePump.h"

#include <juce_events/juce_events.h>

namespace juce
{
#if JUCE_MAJOR_VERSION >= 8
namespace detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
using detail::dispatchNextMessageOnSystemQueue;
#else
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
#endif
} // namespace juce

bool MessagePump::runUntil (const std::function<bool()>& done, int timeoutMs)
{
    jassert (juce::MessageManager::existsAndIsCurrentThread());
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return done();

        // True makes an empty queue return at once, so done() and the deadline are looked at again
        // after a short sleep.
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

void MessagePump::runFor (int milliseconds)
{
    runUntil ([] { return false; }, milliseconds);
}
