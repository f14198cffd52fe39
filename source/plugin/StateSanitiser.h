#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Guards the restoring of saved state against hostile blobs. The framework's XML reader recurses
// once per nesting level, expands DTD entities recursively, reads past the end of text that is not
// valid UTF-8 and loops for ever on some processing instructions; its number reader overflows on
// long exponents; the parameter tree lets NaN through to the parameters and keeps a parameter's
// current value when the state has no entry for it. Pure functions: any thread.
class StateSanitiser
{
public:
    // Our own state nests two levels deep; anything much deeper is not ours.
    static constexpr int kMaxNestingDepth = 64;

    // True when the XML text inside the blob (framed as copyXmlToBinary writes it) is valid UTF-8,
    // has no DTD and is well-formed in the plain form the framework writes: elements, quoted
    // attributes each given once, predefined entities and character references, text, CDATA,
    // comments, and processing instructions outside the root. It must also nest at most
    // kMaxNestingDepth levels. A false result means the blob must not reach the framework's
    // parser. Blobs that the framework would reject anyway for their framing (too short, another
    // magic number, a length of 0 or below) also give false.
    static bool isSafeToParse (const void* data, int sizeInBytes);

    // Makes every parameter's entry in the restored tree usable before it is installed: an entry
    // (a child with the parameter's id, whatever its tag) without a value, or whose value is not a
    // plain decimal number ("loud", "0x10", "", "12.5xyz"), is not a finite float, or has an
    // exponent of six digits or more, takes the parameter's default; a parameter without an entry
    // gets one with its default. So every entry holds a value, and the next save writes it.
    static void sanitiseParameters (juce::ValueTree& state,
                                    const juce::Array<juce::AudioProcessorParameter*>& parameters);

    // Exposed for tests: the checks of isSafeToParse on bare text.
    static bool isValidUtf8 (const char* text, size_t numBytes);
    static bool isPlainXmlWithinDepth (const char* text, size_t numBytes, int maxDepth);
};
