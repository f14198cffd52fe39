/*
 * Builds one string holding two Markdown tables, walking the same rows twice: once for the decay
 * times, then again for the tail and tone figures. Numbers are formatted by number(), or by
 * seconds() on top of it, which is where a NaN or an infinity turns into a dash. Headers and cells
 * are listed separately, so their order and count have to be kept in step by hand, including the
 * columns withTones adds to both.
 */
#include "MeasureTable.h"

#include "measure/OctaveBands.h"

#include <cmath>

namespace
{
juce::String number (double value, int decimals)
{
    if (!std::isfinite (value))
        return juce::String::fromUTF8 ("\u2014");
    // JUCE reads 0 decimals as "as many as it takes".
    if (decimals == 0)
        return juce::String ((juce::int64) std::llround (value));
    // No "-0.00" for a value that rounds to zero.
    const double scale = std::pow (10.0, decimals);
    // With 2 decimals, -0.004 scales to -0.4 and rounds to 0, so it prints without a sign; -0.006
    // scales to -0.6, rounds to -1 and stays negative.
    if (std::llround (value * scale) == 0)
        value = 0.0;
    return juce::String (value, decimals);
}

juce::String seconds (double value) { return number (value, std::isfinite (value) && value < 1.0 ? 3 : 2); }

juce::String row (const juce::StringArray& cells) { return "| " + cells.joinIntoString (" | ") + " |\n"; }

juce::String rule (int columns)
{
    // The label column keeps the default alignment and the others are right-aligned. The count has
    // to equal the header's, or Markdown readers may not see a table.
    juce::StringArray cells;
    cells.add ("---");
    for (int i = 1; i < columns; ++i)
        cells.add ("---:");
    return row (cells);
}
} // namespace

juce::String MeasureTable::format (const std::vector<SoundMeasures>& rows, const juce::String& heading, bool withTones)
{
    juce::String text;
    text << heading << "\n\n";

    juce::StringArray decayHeader { "setting" };
    for (double centre : measure::OctaveBands::kCentresHz)
        decayHeader.add (
            "T30 " + (centre >= 1000.0 ? juce::String ((int) (centre / 1000.0)) + "k" : juce::String ((int) centre)));
    decayHeader.addArray ({ "T30 mid", "T20 mid", "EDT mid" });
    text << "Decay (seconds, octave bands; mid = mean of 500 Hz and 1 kHz)\n\n"
         << row (decayHeader) << rule (decayHeader.size());
    for (const auto& m : rows)
    {
        juce::StringArray cells { m.label };
        // The header took its columns from kCentresHz, so bands must have the same length and
        // order for the cells to sit under the right frequency.
        for (const auto& band : m.bands)
            cells.add (seconds (band.t30));
        cells.addArray ({ seconds (m.midT30), seconds (m.midT20), seconds (m.midEdt) });
        text << row (cells);
    }

    juce::StringArray tailHeader { "setting",       "mixing ms",     "spread dB",
                                   "1 kHz period.", "peaks > 10 dB", "late L/R corr" };
    if (withTones)
        tailHeader.addArray (
            { "H3 1 kHz dB", "THD 1 kHz dB", "fold-back 13 kHz dB", "pitch dev. cents", "click dBFS", "steady dBFS" });
    text << (withTones
                 ? "\nTail and tones (tones at -12 dBFS; click: 230 Hz tone, peak above 3 kHz around the jump and "
                   "after it has settled)\n\n"
                 : "\nTail\n\n")
         << row (tailHeader) << rule (tailHeader.size());
    for (const auto& m : rows)
    {
        // The frequency is added only to a finite level, so a missing one stays a lone dash: -62.3
        // dB at 9000 Hz becomes "-62.3 @ 9.0k".
        const auto foldBack = std::isfinite (m.foldBackDb)
                                  ? number (m.foldBackDb, 1) + " @ " + juce::String (m.foldBackHz / 1000.0, 1) + "k"
                                  : number (m.foldBackDb, 1);
        juce::StringArray cells { m.label,
                                  number (m.mixingTimeMs, 0),
                                  number (m.spreadDb, 2),
                                  number (m.periodicity, 2),
                                  number (m.narrowPeaks, 0),
                                  number (m.lateCorrelation, 2) };
        if (withTones)
            cells.addArray ({ number (m.thirdHarmonicDb, 1), number (m.thdDb, 1), foldBack,
                              number (m.pitchPeakCents, 1), number (m.clickBurstDb, 1), number (m.clickSteadyDb, 1) });
        text << row (cells);
    }
    return text;
}
