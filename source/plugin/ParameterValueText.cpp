/*
 * Turns parameter values into text and typed text back into values, with no state kept between
 * calls. Formatting picks the number of decimals from the unit and the size of the value, rounds,
 * and only then decides on a plus sign. Parsing reads the number character by character and takes
 * whatever follows as a unit word, which yields a factor into the parameter's unit. The two are
 * not exact inverses, since the digits rounded away are lost: 2.4999995 s reads "2.50 s" and comes
 * back as 2.5.
 */
#include "plugin/ParameterValueText.h"

#include <cmath>

namespace
{
using Unit = ParameterValueText::Unit;

double roundTo (double value, int decimals)
{
    const double scale = std::pow (10.0, (double) decimals);
    const double rounded = std::round (value * scale) / scale;
    // Negative zero compares equal to zero, so -0.04 at one decimal leaves here as plain 0.0.
    return rounded == 0.0 ? 0.0 : rounded; // no "-0.0"
}

// The finest step shown for the unit; large values drop a digit so that the text stays short.
int decimalsFor (Unit unit, double value)
{
    const double magnitude = std::abs (value);
    switch (unit)
    {
        case Unit::seconds:
            // The limit is tested on the rounded value: 9.996 would otherwise keep two decimals
            // and read "10.00 s", where it now reads "10.0 s".
            return roundTo (magnitude, 2) < 10.0 ? 2 : 1;
        case Unit::milliseconds:
            return roundTo (magnitude, 1) < 10.0 ? 1 : 0;
        case Unit::percent:
        case Unit::decibels:
            return 1;
        // Semitones are musically whole: a whole step reads "+12 st", a fractional one "+7.5 st".
        case Unit::semitones:
        {
            // Wholeness is judged after rounding to tenths, so 11.97 counts as 12 and reads "+12
            // st", not "+12.0 st".
            const double tenths = roundTo (magnitude, 1);
            return tenths == std::floor (tenths) ? 0 : 1;
        }
        case Unit::multiplier:
        case Unit::hertz:
            return 2;
        // Whole hertz: a cut is not set finer.
        case Unit::frequency:
            return 0;
        case Unit::decibelReduction:
            return 1;
    }
    // Every enumerator returns above. Without a default label, a compiler can warn when a new unit
    // has no case.
    return 2;
}

bool showsPlusSign (Unit unit) { return unit == Unit::decibels || unit == Unit::semitones; }

const char* suffixFor (Unit unit)
{
    switch (unit)
    {
        case Unit::seconds:
            return " s";
        case Unit::milliseconds:
            return " ms";
        case Unit::percent:
            return " %";
        case Unit::decibels:
            return " dB";
        case Unit::semitones:
            return " st";
        case Unit::multiplier:
            return "\xc3\x97"; // the multiplication sign, after the number
        case Unit::hertz:
        case Unit::frequency:
            return " Hz";
        case Unit::decibelReduction:
            return " dB";
    }
    return "";
}

// The comparison is case-sensitive and parse passes the word in lower case, so the lists must be
// in lower case too.
bool isOneOf (const juce::String& word, std::initializer_list<const char*> words)
{
    for (const auto* w : words)
        if (word == juce::String::fromUTF8 (w))
            return true;
    return false;
}

// The factor that takes a value typed with this unit word into the parameter's unit; nothing for a
// word the parameter does not know. The empty word is the parameter's own unit.
std::optional<double> scaleForUnitWord (Unit unit, const juce::String& word)
{
    // This comes before the switch so that a bare number works for every unit.
    if (word.isEmpty())
        return 1.0;

    switch (unit)
    {
        case Unit::seconds:
            if (isOneOf (word, { "s", "sec", "secs", "second", "seconds" }))
                return 1.0;
            // "500 ms" typed for a parameter in seconds becomes 500 * 0.001 = 0.5.
            if (isOneOf (word, { "ms", "msec", "msecs" }))
                return 0.001;
            break;
        case Unit::milliseconds:
            if (isOneOf (word, { "ms", "msec", "msecs" }))
                return 1.0;
            if (isOneOf (word, { "s", "sec", "secs", "second", "seconds" }))
                return 1000.0;
            break;
        case Unit::percent:
            if (isOneOf (word, { "%" }))
                return 1.0;
            break;
        case Unit::decibels:
            if (isOneOf (word, { "db" }))
                return 1.0;
            break;
        case Unit::semitones:
            if (isOneOf (word, { "st", "semi", "semis", "semitone", "semitones" }))
                return 1.0;
            break;
        case Unit::multiplier:
            if (isOneOf (word, { "x", "\xc3\x97" }))
                return 1.0;
            break;
        case Unit::hertz:
            if (isOneOf (word, { "hz" }))
                return 1.0;
            break;
        // Unlike Unit::hertz, this one takes kilo words: "2.5 kHz" gives 2500, and so does "2.5k".
        case Unit::frequency:
            if (isOneOf (word, { "hz" }))
                return 1.0;
            if (isOneOf (word, { "khz", "k" }))
                return 1000.0;
            break;
        case Unit::decibelReduction:
            if (isOneOf (word, { "db" }))
                return 1.0;
            break;
    }
    return std::nullopt;
}
} // namespace

juce::String ParameterValueText::format (Unit unit, float value)
{
    if (!std::isfinite (value))
        return juce::String (value) + suffixFor (unit);

    const int decimals = decimalsFor (unit, (double) value);
    const double rounded = roundTo ((double) value, decimals);

    juce::String number = decimals == 0 ? juce::String (juce::roundToInt (rounded)) : juce::String (rounded, decimals);
    // The sign follows the rounded value, so 0.04 dB reads "0.0 dB" without a plus.
    if (showsPlusSign (unit) && rounded > 0.0)
        number = "+" + number;

    return number + juce::String::fromUTF8 (suffixFor (unit));
}

std::optional<float> ParameterValueText::parse (Unit unit, const juce::String& text)
{
    // A typographic minus is a minus too.
    const auto trimmed = text.replace (juce::String::fromUTF8 ("\xe2\x88\x92"), "-").trim();

    // Read the number by hand: the C library's readers follow the host's locale.
    juce::String number;
    int i = 0;
    const int length = trimmed.length();
    // One sign at most is taken, and a plus is dropped. In "+-5" the minus then stands where a
    // digit is expected, so the text is refused.
    if (i < length && (trimmed[i] == '+' || trimmed[i] == '-'))
        if (trimmed[i++] == '-')
            number << "-";

    // Digits on both sides of the point are counted together: ".5" and "5." are numbers, while "-"
    // or "." alone is not.
    int digits = 0;
    while (i < length && juce::CharacterFunctions::isDigit (trimmed[i]))
    {
        number << juce::String::charToString (trimmed[i++]);
        ++digits;
    }
    // The first point or comma is the decimal one and there is no thousands separator, so "1,000"
    // reads as 1. A second one ends up in the unit word: "1.2.3" leaves ".3", which no unit knows.
    if (i < length && (trimmed[i] == '.' || trimmed[i] == ','))
    {
        number << ".";
        ++i;
        while (i < length && juce::CharacterFunctions::isDigit (trimmed[i]))
        {
            number << juce::String::charToString (trimmed[i++]);
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;

    // Everything left must be a known unit word, so trailing text or an exponent such as "1e3" is
    // refused, not ignored.
    const auto scale = scaleForUnitWord (unit, trimmed.substring (i).trim().toLowerCase());
    if (!scale.has_value())
        return std::nullopt;

    // The string holds only an optional minus, digits and a point by now, whatever separator was
    // typed. A very long run of digits can still overflow to infinity, which the next check turns
    // away.
    const double value = number.getDoubleValue() * *scale;
    if (!std::isfinite (value))
        return std::nullopt;
    return (float) value;
}
