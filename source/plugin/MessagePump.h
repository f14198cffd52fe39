#pragma once

#include <functional>

// Runs the message queue from the message thread itself, for command-line tools and tests that
// have no event loop of their own (plug-ins never need it: the host runs the loop).
class MessagePump
{
public:
    // Message thread. Dispatches pending messages until done() holds or timeoutMs has passed;
    // returns done().
    static bool runUntil (const std::function<bool()>& done, int timeoutMs);
    // Message thread. Dispatches whatever arrives during the next milliseconds.
    static void runFor (int milliseconds);
};
