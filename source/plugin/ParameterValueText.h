#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// How a float parameter's value reads as text ("2.50 s", "20 ms", "-6.0 dB", "+12 st", "1.00×") and
// how typed text reads back. Pure functions of their arguments: hosts call them from any thread.
class ParameterValueText
{
public:
    enum class Unit
    {
        seconds,
        milliseconds,
        percent,
        decibels,
        semitones,
        multiplier,
        hertz,
        frequency,       // an audio frequency in whole hertz ("120 Hz"); typed, "2.5 kHz" reads too
        decibelReduction // an amount taken off, never signed: "12.0 dB"
    };

    ParameterValueText() = delete;

    // The value rounded to the precision that matters for the unit, with the unit after it. A value
    // that rounds to zero never shows a minus sign.
    static juce::String format (Unit, float value);

    // The value the text names, in the parameter's own unit. The unit may be left out or given in
    // any case; a time may be typed in the other time unit ("500 ms" for seconds, "0.1 s" for
    // milliseconds); a comma may stand for the decimal point. Nothing when the text is not a number
    // followed by a unit this parameter knows. No clamping: the caller knows the range.
    static std::optional<float> parse (Unit, const juce::String& text);
};
