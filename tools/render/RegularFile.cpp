/*
 * Reads files in full through POSIX calls, refusing anything but regular files and anything over a
 * size cap. readWhole looks at the path, opens it, looks again at the descriptor, then reads until
 * end of file into a local buffer. That buffer is handed to the caller only at the very end.
 */
#include "RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String describeError (int error)
{
    return error == ENOENT ? juce::String ("no such file") : juce::String (std::strerror (error));
}

// Closes the descriptor on every way out.
struct Descriptor
{
    // A negative value means nothing was opened, so the destructor has nothing to close.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
};
} // namespace

RegularFile::Kind RegularFile::kindOf (const juce::File& file)
{
    struct stat info = {};
    // Any failure counts as missing, including a directory on the way that may not be searched.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return Kind::missing;
    if (S_ISDIR (info.st_mode))
        return Kind::directory;
    return S_ISREG (info.st_mode) ? Kind::regular : Kind::notRegular;
}

juce::String RegularFile::describeSize (size_t numBytes)
{
    constexpr size_t mebibyte = 1024 * 1024;
    // Exact multiples only: 1572864 (1.5 MiB) is given in bytes, and 0 as 0 MiB.
    if (numBytes % mebibyte == 0)
        return juce::String ((juce::int64) (numBytes / mebibyte)) + " MiB";
    return juce::String ((juce::int64) numBytes) + " bytes";
}

juce::String RegularFile::readWhole (const juce::File& file, size_t maxBytes, juce::MemoryBlock& contents)
{
    // Emptied first, so that each early return below leaves it empty.
    contents.reset();
    const auto path = file.getFullPathName();

    // Looked at before opening, so that no device is ever opened...
    struct stat info = {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return describeError (errno);
    if (!S_ISREG (info.st_mode))
        return "not a regular file";

    // ... and checked again on what was opened, without waiting, in case the path changed between.
    Descriptor descriptor { ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) };
    if (descriptor.fd < 0)
        return describeError (errno);

    if (::fstat (descriptor.fd, &info) != 0)
        return describeError (errno);
    if (!S_ISREG (info.st_mode))
        return "not a regular file";

    const auto tooLarge = "larger than " + describeSize (maxBytes);
    if (info.st_size < 0 || (juce::uint64) info.st_size > (juce::uint64) maxBytes)
        return tooLarge;

    // The file may grow while it is read: one byte past the cap is enough to know.
    juce::MemoryBlock data ((size_t) info.st_size + 1);
    size_t numRead = 0;
    for (;;)
    {
        // Starting one byte above the reported size lets an unchanged file finish without growing:
        // 10 bytes go into a buffer of 11, and the next read returns 0.
        if (numRead == data.getSize())
        {
            if (numRead > maxBytes)
                return tooLarge;
            // Here numRead is at most maxBytes, so the buffer always grows, but never beyond one
            // byte past the cap. A full buffer of 11 becomes 4118 if the cap allows.
            data.setSize (juce::jmin (maxBytes + 1, numRead * 2 + 4096));
        }

        const auto chunk =
            ::read (descriptor.fd, static_cast<char*> (data.getData()) + numRead, data.getSize() - numRead);
        if (chunk < 0)
        {
            // A signal interrupted the read before it delivered anything; try again.
            if (errno == EINTR)
                continue;
            return describeError (errno);
        }
        if (chunk == 0)
            break;
        numRead += (size_t) chunk;
    }

    if (numRead > maxBytes)
        return tooLarge;
    data.setSize (numRead);
    contents = std::move (data);
    return {};
}
