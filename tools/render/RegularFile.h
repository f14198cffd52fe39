#pragma once

#include <juce_core/juce_core.h>

// The tool reads only regular files from its command line: a device can deliver bytes for ever
// and opening a pipe waits for a writer that may never come. Any thread.
class RegularFile
{
public:
    enum class Kind
    {
        missing,
        directory,
        notRegular, // a pipe, a socket or a device
        regular
    };

    // What the path names, following links, without opening it.
    static Kind kindOf (const juce::File& file);

    // Reads the whole of a regular file of at most maxBytes into contents. Returns an empty string
    // on success, otherwise the reason in a few words ("not a regular file", "larger than 64 MiB",
    // ...); contents is then empty. Never blocks on a pipe, even one put in the file's place after
    // it was looked at.
    static juce::String readWhole (const juce::File& file, size_t maxBytes, juce::MemoryBlock& contents);

    // "64 MiB" for 64 << 20; other sizes in bytes.
    static juce::String describeSize (size_t numBytes);
};
