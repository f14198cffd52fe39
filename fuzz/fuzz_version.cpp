// Feeds arbitrary bytes to the version file reader, as the check thread would receive them, and to
// the address rules, and compares the two halves of the input as version strings.

#include "plugin/UpdatePageAddress.h"
#include "plugin/VersionChecker.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const juce::String& what)
{
    std::fprintf (stderr, "fuzz_version: %s\n", what.toRawUTF8());
    std::abort();
}

// The check thread turns the response into text this way.
juce::String asResponseText (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream stream (data, size, false);
    return stream.readEntireStreamAsString();
}

// What an update page may look like once normalised: https, only the kept characters and
// upper-case escapes, and unchanged by a second pass.
void checkNormalisedPage (const juce::String& page)
{
    if (page.isEmpty())
        return;
    if (!page.startsWith ("https://"))
        fail ("a normalised page that is not https: " + page);
    if (page.length() > UpdatePageAddress::kMaxLength)
        fail ("a normalised page over the length limit");
    const std::string s (page.toRawUTF8());
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const char c = s[i];
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string ("-._~:/?#[]@&=+,").find (c) != std::string::npos;
        const auto upperHex = [] (char h) { return (h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'); };
        if (c == '%' && i + 2 < s.size() && upperHex (s[i + 1]) && upperHex (s[i + 2]))
            i += 2;
        else if (!kept)
            fail ("a normalised page with byte " + juce::String ((int) (unsigned char) c) + ": " + page);
    }
    if (UpdatePageAddress::normalise (page) != page)
        fail ("normalising twice changes the page: " + page);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    VersionChecker::disableChecks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = asResponseText (data, size);

    VersionChecker::Outcome outcome;
    if (VersionChecker::interpretVersionFile (text, outcome))
    {
        if (outcome.status != VersionChecker::UpToDate && outcome.status != VersionChecker::UpdateAvailable &&
            outcome.status != VersionChecker::UpdateRequired)
            fail ("status out of range: " + juce::String ((int) outcome.status));
        if (outcome.updateUrl.isNotEmpty() && !VersionChecker::isOpenableUpdatePage (outcome.updateUrl))
            fail ("an update page that may not be opened got through: " + outcome.updateUrl);
        if (UpdatePageAddress::normalise (outcome.updateUrl) != outcome.updateUrl)
            fail ("an update page kept unnormalised: " + outcome.updateUrl);
    }

    checkNormalisedPage (UpdatePageAddress::normalise (text));

    // The update address comes from the same file.
    if (VersionChecker::isOpenableUpdatePage (text) && !text.startsWithIgnoreCase ("https://"))
        fail ("an update page that is not https: " + text);
    VersionChecker::isFetchableAddress (text);

    const auto half = size / 2;
    const auto a = asResponseText (data, half);
    const auto b = asResponseText (data + half, size - half);

    const int ab = VersionChecker::compareVersions (a, b);
    const int ba = VersionChecker::compareVersions (b, a);
    if (ab < -1 || ab > 1)
        fail ("comparison outside -1..1: " + juce::String (ab));
    if (ab != -ba)
        fail ("comparison not antisymmetric: '" + a + "' vs '" + b + "' gives " + juce::String (ab) + " and " +
              juce::String (ba));
    if (VersionChecker::compareVersions (a, a) != 0)
        fail ("a version differs from itself: '" + a + "'");

    return 0;
}
