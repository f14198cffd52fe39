#include "plugin/StateSanitiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace
{
constexpr juce::uint32 kBinaryXmlMagic = 0x21324356; // what copyXmlToBinary writes first

bool isContinuation (juce::uint8 byte) noexcept { return (byte & 0xc0) == 0x80; }

// A single pass over the text that follows the framework's reader through the well-formed part
// of XML it accepts, without building anything and without recursion. It is stricter than that
// reader (outside text and attribute values only ASCII, spaces and names; only predefined and
// numeric references): wherever the two could part ways, the text is refused instead, so the depth
// counted here is the depth the reader will reach.
class PlainXmlScanner
{
public:
    PlainXmlScanner (const char* text, size_t numBytes, int maxDepthToAllow)
        : p (text), end (text + numBytes), maxDepth (maxDepthToAllow)
    {
    }

    bool scanDocument()
    {
        if (!skipSpacesCommentsAndInstructions() || atEnd() || *p != '<' || startsWith ("<!"))
            return false;

        int depth = 0;
        for (;;)
        {
            bool selfClosing = false;
            if (!scanStartTag (selfClosing))
                return false;

            if (selfClosing)
            {
                if (depth == 0)
                    return true;
            }
            else if (++depth > maxDepth)
            {
                return false;
            }

            // The content of the innermost open element, up to its next child or its end.
            for (;;)
            {
                if (atEnd())
                    return false;

                if (*p == '&')
                {
                    if (!scanReference())
                        return false;
                    continue;
                }

                if (*p != '<')
                {
                    ++p;
                    continue;
                }

                if (startsWith ("</"))
                {
                    const auto* close = std::find (p, end, '>');
                    if (close == end)
                        return false;
                    p = close + 1;
                    if (--depth == 0)
                        return true; // whatever follows the root is never read
                    continue;
                }

                if (startsWith ("<!--"))
                {
                    if (!skipPast (4, "-->"))
                        return false;
                    continue;
                }

                if (startsWith ("<![CDATA["))
                {
                    if (!skipPast (9, "]]>"))
                        return false;
                    continue;
                }

                // A processing instruction inside an element followed by text sends the
                // framework's reader round in circles: it rolls back over it to read the text.
                if (startsWith ("<!") || startsWith ("<?"))
                    return false;

                break; // a child element
            }
        }
    }

private:
    bool atEnd() const noexcept { return p >= end; }

    bool startsWith (const char* literal) const noexcept
    {
        const size_t length = std::strlen (literal);
        return (size_t) (end - p) >= length && std::memcmp (p, literal, length) == 0;
    }

    // Skips `skip` bytes, then past the next terminator; false when there is none.
    bool skipPast (size_t skip, const char* terminator) noexcept
    {
        const size_t length = std::strlen (terminator);
        const auto* found = std::search (p + skip, end, terminator, terminator + length);
        if (found == end)
            return false;
        p = found + length;
        return true;
    }

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '.' || c == '-';
    }

    void skipSpaces() noexcept
    {
        while (!atEnd() && isSpace (*p))
            ++p;
    }

    bool skipSpacesCommentsAndInstructions() noexcept
    {
        for (;;)
        {
            skipSpaces();
            if (startsWith ("<!--"))
            {
                if (!skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (!skipPast (2, "?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    bool scanName() noexcept
    {
        const auto* start = p;
        while (!atEnd() && isNameChar (*p))
            ++p;
        return p != start;
    }

    // A tag's attributes become the properties of one tree node, where a name given twice keeps
    // one value for the parameter and writes another; "base64:" names become the name without it.
    bool isFirstUse (std::string_view name)
    {
        constexpr std::string_view binaryPrefix ("base64:");
        if (name.substr (0, binaryPrefix.size()) == binaryPrefix)
            name.remove_prefix (binaryPrefix.size());
        return attributeNames.insert (name).second;
    }

    // At '<': the tag name, its attributes and the closing '>' or '/>'.
    bool scanStartTag (bool& selfClosing)
    {
        attributeNames.clear();
        ++p;
        skipSpaces();
        if (!scanName())
            return false;

        for (;;)
        {
            skipSpaces();
            if (atEnd())
                return false;

            if (*p == '>')
            {
                ++p;
                selfClosing = false;
                return true;
            }

            if (*p == '/')
            {
                if (end - p < 2 || p[1] != '>')
                    return false;
                p += 2;
                selfClosing = true;
                return true;
            }

            const auto* nameStart = p;
            if (!scanName() || !isFirstUse (std::string_view (nameStart, (size_t) (p - nameStart))))
                return false;
            skipSpaces();
            if (atEnd() || *p != '=')
                return false;
            ++p;
            skipSpaces();
            if (atEnd() || (*p != '"' && *p != '\'') || !scanQuoted())
                return false;
        }
    }

    bool scanQuoted() noexcept
    {
        const char quote = *p++;
        for (;;)
        {
            if (atEnd())
                return false;
            if (*p == quote)
            {
                ++p;
                return true;
            }
            if (*p == '&')
            {
                if (!scanReference())
                    return false;
                continue;
            }
            ++p;
        }
    }

    // At '&': a predefined entity or a character reference to a legal character. Named entities
    // would need a DTD, which is refused, and the reader takes an unknown name up to any later ';'.
    bool scanReference() noexcept
    {
        ++p;
        for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWith (name))
            {
                p += std::strlen (name);
                return true;
            }
        }

        if (atEnd() || *p != '#')
            return false;
        ++p;

        juce::uint64 code = 0;
        int digits = 0;
        if (!atEnd() && (*p == 'x' || *p == 'X'))
        {
            ++p;
            for (; !atEnd() && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) *p) >= 0;
                 ++p)
            {
                if (++digits > 8)
                    return false;
                code = code * 16 +
                       (juce::uint64) juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) *p);
            }
        }
        else
        {
            for (; !atEnd() && *p >= '0' && *p <= '9'; ++p)
            {
                if (++digits > 12)
                    return false;
                code = code * 10 + (juce::uint64) (*p - '0');
            }
        }

        if (digits == 0 || atEnd() || *p != ';')
            return false;
        ++p;
        return code >= 1 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    }

    const char* p;
    const char* const end;
    const int maxDepth;
    std::unordered_set<std::string_view> attributeNames;
};

// True when the text holds an 'e' or 'E', an optional sign and six or more digits after leading
// zeros: the framework's reader accumulates such an exponent in an int, which overflows, and any
// number with it is out of a float's range anyway.
bool hasOversizedExponent (const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != 'e' && c != 'E')
            continue;

        auto digits = p;
        if (*digits == '+' || *digits == '-')
            ++digits;
        while (*digits == '0')
            ++digits;
        int significant = 0;
        while (digits.isDigit() && significant < 6)
        {
            ++digits;
            ++significant;
        }
        if (significant >= 6)
            return true;
    }
    return false;
}

// A decimal number as the parameter tree writes one, with nothing else but spaces around it:
// an optional sign, digits with an optional fraction, an optional exponent. The framework's reader
// takes any text, reading "loud" as 0, "0x10" as 0 and "12.5xyz" as 12.5.
bool isPlainDecimal (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();
    const auto skipDigits = [&p]
    {
        int count = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            ++count;
        return count;
    };
    if (*p == '+' || *p == '-')
        ++p;
    int digits = skipDigits();
    if (*p == '.')
    {
        ++p;
        digits += skipDigits();
    }
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (skipDigits() == 0)
            return false;
    }
    return p.isEmpty();
}

// A value the parameter tree can install as it stands: a plain decimal (or a number the tree was
// given as one) that is a finite float.
bool isUsableNumber (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString();
        // The exponent check comes first: it keeps the framework's reader away from what it overflows on.
        return isPlainDecimal (text) && !hasOversizedExponent (text) && std::isfinite ((float) value);
    }
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return std::isfinite ((float) value);
    return false;
}
} // namespace

bool StateSanitiser::isValidUtf8 (const char* text, size_t numBytes)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (text);
    size_t i = 0;
    while (i < numBytes)
    {
        const juce::uint8 lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        juce::uint8 lowest = 0x80, highest = 0xbf; // allowed range of the first continuation byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            if (lead == 0xe0)
                lowest = 0xa0; // overlong
            if (lead == 0xed)
                highest = 0x9f; // surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0)
                lowest = 0x90; // overlong
            if (lead == 0xf4)
                highest = 0x8f; // above U+10FFFF
        }
        else
            return false;

        if (numBytes - i <= extra)
            return false;
        if (bytes[i + 1] < lowest || bytes[i + 1] > highest)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (!isContinuation (bytes[i + k]))
                return false;
        i += extra + 1;
    }
    return true;
}

bool StateSanitiser::isPlainXmlWithinDepth (const char* text, size_t numBytes, int maxDepth)
{
    return PlainXmlScanner (text, numBytes, maxDepth).scanDocument();
}

bool StateSanitiser::isSafeToParse (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kBinaryXmlMagic)
        return false;

    // The same framing getXmlFromBinary reads: a signed length, capped by the bytes present.
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return false;

    const auto* text = bytes + 8;
    const auto available = (size_t) juce::jmin (sizeInBytes - 8, length);
    // The framework's text ends at the first zero byte.
    const auto numBytes = (size_t) (std::find (text, text + available, '\0') - text);

    return isValidUtf8 (text, numBytes) && isPlainXmlWithinDepth (text, numBytes, kMaxNestingDepth);
}

void StateSanitiser::sanitiseParameters (juce::ValueTree& state,
                                         const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    static const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value"),
        binaryValueProperty ("base64:value");

    for (auto* parameter : parameters)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto id = ranged->getParameterID();
        const double defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());
        bool hasEntry = false;

        // The parameter tree connects a parameter to any child with its id, whatever its type.
        for (auto child : state)
        {
            if (child.getProperty (idProperty).toString() != id)
                continue;

            hasEntry = true;
            // An entry without a value would also take the default, but keep no value for the next
            // save to write.
            if (!child.hasProperty (valueProperty) || !isUsableNumber (child.getProperty (valueProperty)))
            {
                child.setProperty (valueProperty, defaultValue, nullptr);
                // A "base64:value" the framework could not decode stays under that name; saved beside
                // the value, it would make the next state unreadable.
                child.removeProperty (binaryValueProperty, nullptr);
            }
        }

        if (!hasEntry)
        {
            juce::ValueTree entry (paramType);
            entry.setProperty (idProperty, id, nullptr);
            entry.setProperty (valueProperty, defaultValue, nullptr);
            state.appendChild (entry, nullptr);
        }
    }
}
