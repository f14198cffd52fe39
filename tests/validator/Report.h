#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

// Collects the validator's failures from any thread and prints each as it happens. After many
// failures of one check only the count goes on, so a broken build does not bury the first message.
class Report
{
public:
    // Any thread.
    void fail (const juce::String& where, const juce::String& what);
    // Any thread: true when the condition holds, otherwise a failure.
    bool expect (bool condition, const juce::String& where, const juce::String& what);

    int failures() const { return count.load(); }

    // Any thread: what was played through the plug-in, for the summary.
    void addAudio (int blocks, double seconds);
    juce::String audioSummary() const;

private:
    std::mutex printing;
    std::atomic<int> count { 0 };
    std::atomic<long long> audioBlocks { 0 };
    std::atomic<long long> audioMicroseconds { 0 };
};
