/*
 * Builds the JSON text by hand from small pieces. toJson adds the members in a fixed order and
 * joins them with commas. Its float and double values go through formatFloat and formatDouble, so
 * non-finite ones become null inside arrays too. Both formatters rest on shortestText, and
 * formatFloat adds a read-back check.
 */
#include "AnalysisJson.h"

#include <charconv>
#include <cmath>

namespace
{
template <typename Number> juce::String shortestText (Number value)
{
    // The shortest text of a finite double takes at most 24 characters, so 64 is enough and the
    // error code is not looked at.
    char text[64];
    const auto written = std::to_chars (text, text + sizeof (text), value);
    // to_chars writes no terminating zero, so the length has to come from its end pointer.
    return juce::String (text, (size_t) (written.ptr - text));
}

template <size_t Size> juce::String floatArray (const std::array<float, Size>& values)
{
    juce::StringArray items;
    for (float value : values)
        items.add (AnalysisJson::formatFloat (value));
    return "[" + items.joinIntoString (",") + "]";
}

juce::String boolText (bool value) { return value ? "true" : "false"; }
} // namespace

juce::String AnalysisJson::formatFloat (float value)
{
    if (!std::isfinite (value))
        return "null";

    // The shortest float text can, in rare cases next to a rounding boundary, read back as a double
    // that narrows to the neighbouring float; the double's own text is then exact.
    const auto text = shortestText (value);
    double readBack = 0.0;
    const auto utf8 = text.toStdString();
    const auto parsed = std::from_chars (utf8.data(), utf8.data() + utf8.size(), readBack);
    // For 0.1f the text is 0.1; it reads back as the double 0.1, which narrows to the same float,
    // so the short text stands.
    if (parsed.ec == std::errc() && (float) readBack == value)
        return text;
    // Widening a float to double loses nothing, so this longer text narrows back to value.
    return shortestText ((double) value);
}

juce::String AnalysisJson::formatDouble (double value)
{
    if (!std::isfinite (value))
        return "null";
    return shortestText (value);
}

juce::String AnalysisJson::toJson (const ImageAnalysisResult& result)
{
    juce::StringArray members;
    // Nothing is escaped here: a key must be a plain literal and a value must already be valid
    // JSON.
    auto add = [&members] (const char* key, const juce::String& value)
    { members.add ("\"" + juce::String (key) + "\":" + value); };

    add ("brightness", formatFloat (result.brightness));
    add ("diffusion", formatFloat (result.diffusion));
    add ("hfDamping", formatFloat (result.hfDamping));
    add ("lfDamping", formatFloat (result.lfDamping));
    add ("modDepth", formatFloat (result.modDepth));
    add ("modRate", formatFloat (result.modRate));
    add ("earlyReflections", formatFloat (result.earlyReflections));
    add ("stereoWidth", formatFloat (result.stereoWidth));
    add ("shimmerAmount", formatFloat (result.shimmerAmount));
    add ("roomSize", formatFloat (result.roomSize));
    add ("lineGains", floatArray (result.lineGains));
    add ("featureVector", floatArray (result.featureVector));
    add ("delayTimesMs", floatArray (result.delayTimesMs));
    add ("feedbackMatrix", floatArray (result.feedbackMatrix));
    add ("hasFeedbackMatrix", boolText (result.hasFeedbackMatrix));
    add ("impulseResponse", "{\"length\":" + juce::String ((juce::int64) result.impulseResponse.size()) +
                                ",\"sampleRate\":" + formatDouble (result.impulseResponseSampleRate) + "}");
    add ("mode", juce::String (result.mode));
    add ("valid", boolText (result.valid));

    return "{" + members.joinIntoString (",") + "}";
}
