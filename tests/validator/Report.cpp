/*
 * Counts failures and audio from several threads. A failed `expect` goes through `fail`, which
 * always raises the count but prints only the first forty messages of the whole run.
 */
#include "Report.h"

#include <cstdio>

namespace
{
constexpr int kPrintedFailures = 40;
}

void Report::fail (const juce::String& where, const juce::String& what)
{
    // Numbered before the lock, so one thread alone draws 41 and the notice appears once.
    const int number = ++count;
    const std::lock_guard<std::mutex> lock (printing);
    if (number <= kPrintedFailures)
        std::fprintf (stderr, "FAIL [%s] %s\n", where.toRawUTF8(), what.toRawUTF8());
    else if (number == kPrintedFailures + 1)
        std::fprintf (stderr, "FAIL ... further failures are counted, not printed\n");
}

bool Report::expect (bool condition, const juce::String& where, const juce::String& what)
{
    if (!condition)
        fail (where, what);
    return condition;
}

void Report::addAudio (int blocks, double seconds)
{
    audioBlocks += blocks;
    audioMicroseconds += (long long) (seconds * 1.0e6);
}

juce::String Report::audioSummary() const
{
    return juce::String (audioBlocks.load()) + " blocks, " +
           juce::String ((double) audioMicroseconds.load() * 1.0e-6, 1) + " s of audio";
}
