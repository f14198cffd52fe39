/*
 * Turns an address into the one spelling that may be opened, or into an empty string. The scheme
 * is matched without regard to case, control characters are refused anywhere, and the text up to
 * the first slash, question mark or hash must pass as host and optional port. Only then is the
 * rest copied byte by byte, escaping what is not kept. The helpers append to one output string,
 * which is dropped whole on any refusal.
 */
#include "plugin/UpdatePageAddress.h"

#include <cstring>
#include <string>

namespace
{
bool isAlnum (unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHexDigit (unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isControl (unsigned char c) { return c < 0x20 || c == 0x7f; }

char toLower (unsigned char c) { return (char) (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

char toUpper (unsigned char c) { return (char) (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

// What may stay as it is after the host: the unreserved characters and the delimiters a web
// address needs. Nothing here means anything to a shell that could run a command.
bool isKeptAsIs (unsigned char c) { return isAlnum (c) || (c != 0 && std::strchr ("-._~:/?#[]@&=+,", c) != nullptr); }

// The high four bits pick the first digit and the low four the second, so a space (0x20) becomes
// %20 and a two-byte UTF-8 character becomes two escapes.
void appendEscape (std::string& out, unsigned char c)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0x0f];
}

// "host" or "host:port" with host a name of letters, digits, dots and hyphens or "[IPv6]". Appends
// it in lower case; false when it is anything else (user information, escapes, other characters).
bool appendAuthority (std::string& out, const std::string& authority)
{
    size_t hostEnd = 0;
    if (!authority.empty() && authority[0] == '[')
    {
        hostEnd = authority.find (']');
        // A closing bracket at index 1 means "[]", an empty literal.
        if (hostEnd == std::string::npos || hostEnd < 2)
            return false;
        for (size_t i = 1; i < hostEnd; ++i)
        {
            const auto c = (unsigned char) authority[i];
            if (!isHexDigit (c) && c != ':' && c != '.')
                return false;
        }
        // Steps past the bracket, so that in both branches hostEnd is where a port's colon would
        // stand.
        ++hostEnd;
    }
    else
    {
        while (hostEnd < authority.size() && authority[hostEnd] != ':')
        {
            const auto c = (unsigned char) authority[hostEnd];
            if (!isAlnum (c) && c != '.' && c != '-')
                return false;
            ++hostEnd;
        }
        // Refuses an empty host, as in ":443", and one starting with a dot or hyphen.
        if (hostEnd == 0 || !isAlnum ((unsigned char) authority[0]))
            return false;
    }

    if (hostEnd < authority.size())
    {
        // ":" and one to five digits.
        const auto port = authority.substr (hostEnd + 1);
        if (authority[hostEnd] != ':' || port.empty() || port.size() > 5)
            return false;
        for (const char c : port)
            if (c < '0' || c > '9')
                return false;
    }

    for (const char c : authority)
        out += toLower ((unsigned char) c);
    return true;
}
} // namespace

juce::String UpdatePageAddress::normalise (const juce::String& address)
{
    const std::string in (address.toRawUTF8());
    static constexpr char scheme[] = "https://";
    constexpr size_t schemeLength = sizeof (scheme) - 1;

    if (in.size() < schemeLength)
        return {};
    for (size_t i = 0; i < schemeLength; ++i)
        if (toLower ((unsigned char) in[i]) != scheme[i])
            return {};

    // Must come before the encoding below, which would otherwise turn a tab into %09 and let it
    // through.
    for (const char c : in)
        if (isControl ((unsigned char) c))
            return {};

    const auto authorityEnd = in.find_first_of ("/?#", schemeLength);
    const auto authority =
        in.substr (schemeLength, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - schemeLength);
    std::string out (scheme);
    if (!appendAuthority (out, authority))
        return {};

    for (size_t i = schemeLength + authority.size(); i < in.size(); ++i)
    {
        const auto c = (unsigned char) in[i];
        // A percent sign without two hex digits after it falls through to appendEscape: "%2f"
        // becomes "%2F", but "5%" becomes "5%25".
        if (c == '%' && i + 2 < in.size() && isHexDigit ((unsigned char) in[i + 1]) &&
            isHexDigit ((unsigned char) in[i + 2]))
        {
            out += '%';
            out += toUpper ((unsigned char) in[i + 1]);
            out += toUpper ((unsigned char) in[i + 2]);
            i += 2;
        }
        else if (isKeptAsIs (c))
            out += (char) c;
        else
            appendEscape (out, c);

        // Checked on each pass, so an overlong input stops early.
        if (out.size() > (size_t) kMaxLength)
            return {};
    }

    // Still needed for an address that ends with its host, where the loop never runs.
    if (out.size() > (size_t) kMaxLength)
        return {};
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
