#include "AudioFileLength.h"

#include <cstring>

namespace
{
bool hasTag (const char* bytes, const char* tag) { return std::memcmp (bytes, tag, 4) == 0; }

// Walks the chunks after a 12-byte RIFF or FORM header to the one named dataTag; returns the
// offset of its body, or -1.
juce::int64 findChunk (juce::FileInputStream& stream, const char* dataTag, bool bigEndian)
{
    juce::int64 position = 12;
    const auto total = stream.getTotalLength();
    while (position + 8 <= total)
    {
        char id[4];
        if (!stream.setPosition (position) || stream.read (id, 4) != 4)
            return -1;
        const auto size = (juce::uint32) (bigEndian ? stream.readIntBigEndian() : stream.readInt());
        if (hasTag (id, dataTag))
            return position + 8;
        position += 8 + (juce::int64) size + (size & 1);
    }
    return -1;
}
} // namespace

std::optional<juce::int64> AudioFileLength::framesPresent (const juce::File& file, int bytesPerFrame)
{
    if (bytesPerFrame <= 0)
        return std::nullopt;

    juce::FileInputStream stream (file);
    if (!stream.openedOk())
        return std::nullopt;

    char header[12];
    if (stream.read (header, 12) != 12)
        return std::nullopt;

    juce::int64 dataStart = -1;
    if (hasTag (header, "RIFF") && hasTag (header + 8, "WAVE"))
    {
        dataStart = findChunk (stream, "data", false);
    }
    else if (hasTag (header, "FORM") && (hasTag (header + 8, "AIFF") || hasTag (header + 8, "AIFC")))
    {
        // The sound data chunk starts with its own offset and block size.
        const auto chunk = findChunk (stream, "SSND", true);
        if (chunk >= 0 && stream.setPosition (chunk))
            dataStart = chunk + 8 + (juce::uint32) stream.readIntBigEndian();
    }

    if (dataStart < 0)
        return std::nullopt;
    return juce::jmax ((juce::int64) 0, stream.getTotalLength() - dataStart) / bytesPerFrame;
}
