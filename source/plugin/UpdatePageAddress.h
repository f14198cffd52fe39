#pragma once

#include <juce_core/juce_core.h>

// The one rule for what may be handed to the browser as the update page. Pure: any thread.
//
// Only an absolute https address with a plain host (letters, digits, dots and hyphens, or a
// bracketed IPv6 literal), an optional port and no user information is accepted. Its path, query
// and fragment keep RFC 3986's unreserved characters, the delimiters : / ? # [ ] @ & = + , and
// well-formed %XX escapes; every other byte is percent-encoded, so no quote, backtick, $, ;, (, ),
// !, *, space or non-ASCII byte is passed on as it is. Control characters anywhere refuse the
// address, as does anything else in the scheme or host.
class UpdatePageAddress
{
public:
    // Longer normalised addresses are refused: no update page needs one, and a process argument
    // has a length limit of its own.
    static constexpr int kMaxLength = 8192;

    // The address in the form it may be opened in (scheme and host in lower case, escapes in upper
    // case, everything outside the set above encoded), or an empty string when it must not be
    // opened at all. Normalising a normalised address gives it back unchanged.
    static juce::String normalise (const juce::String& address);

    static bool isOpenable (const juce::String& address) { return normalise (address).isNotEmpty(); }
};
