/*
 * Draws two stacked echogram panels, one for each ear, into a new image and returns it. A first
 * pass finds one peak over both ears, and each bar is then scaled in dB against it, so the two
 * panels can be compared directly. Time and level are mapped to pixels by the same few layout
 * values for the bars, grid, window marker and labels, so these must change together.
 */
#include "EarlyPatternPlot.h"

#include <algorithm>
#include <cmath>

juce::Image EarlyPatternPlot::draw (const EarlyPatternBuilder::Pattern& pattern, const juce::String& title)
{
    juce::Image image (juce::Image::RGB, kWidth, kHeight, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff101418));
    g.setColour (juce::Colours::white);
    g.setFont (16.0f);
    g.drawText (title, 12, 6, kWidth - 24, 22, juce::Justification::centredLeft);

    // Stays 0 for an empty or silent pattern; the column loop then draws no bars and the division
    // by peak is never reached.
    float peak = 0.0f;
    for (const auto* ear : { &pattern.left, &pattern.right })
        for (float sample : *ear)
            peak = std::max (peak, std::abs (sample));

    const int left = 60, right = kWidth - 16, top = 34, bottom = kHeight - 34;
    // With the present sizes top is 34 and bottom 386, so each panel is (352 - 12) / 2 = 170
    // pixels high, starting at 34 and 216.
    const int panelHeight = (bottom - top - 12) / 2;
    // 824 pixels over 150 ms make about 5.49 pixels per millisecond.
    const float pixelsPerMs = (float) (right - left) / kMilliseconds;
    const juce::Colour colours[] = { juce::Colour (0xff4fc3f7), juce::Colour (0xffffb74d) };
    const char* const names[] = { "left", "right" };
    g.setFont (12.0f);

    for (int ear = 0; ear < 2; ++ear)
    {
        const int panelTop = top + ear * (panelHeight + 12);
        const juce::Rectangle<int> panel (left, panelTop, right - left, panelHeight);
        g.setColour (juce::Colour (0xff1c232b));
        g.fillRect (panel);
        g.setColour (juce::Colour (0xff3a4652));
        for (float db = 0.0f; db >= kFloorDb; db -= 20.0f)
        {
            // Both db and kFloorDb are negative or zero, so the quotient runs from 0 at the top to
            // 1 at the bottom: -20 dB lies a third of the way down.
            const float y = (float) panelTop + (float) panelHeight * (db / kFloorDb);
            g.drawHorizontalLine ((int) y, (float) left, (float) right);
            g.drawText (juce::String ((int) db) + " dB", 4, (int) y - 7, left - 8, 14,
                        juce::Justification::centredRight);
        }
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        g.drawText (names[ear], left + 6, panelTop + 4, 60, 14, juce::Justification::centredLeft);

        // Per pixel column, the loudest sample that falls into it, as a bar up from the floor.
        const auto& samples = ear == 0 ? pattern.left : pattern.right;
        g.setColour (colours[ear]);
        // At 48 kHz this is 48 / 5.49, about 8.7 samples per column. A sample rate of zero or less
        // gives 0, which keeps the loop below from running.
        const double samplesPerPixel = pattern.sampleRate > 0.0 ? pattern.sampleRate / 1000.0 / pixelsPerMs : 0.0;
        for (int x = 0; x < right - left && samplesPerPixel > 0.0 && peak > 0.0f; ++x)
        {
            const auto from = (size_t) std::floor (x * samplesPerPixel);
            // Clamped to the samples there are: past the pattern's end from is not below to, and
            // the column stays empty.
            const auto to = std::min (samples.size(), (size_t) std::floor ((x + 1) * samplesPerPixel));
            float loudest = 0.0f;
            for (size_t i = from; i < to; ++i)
                loudest = std::max (loudest, std::abs (samples[i]));
            // Skips silent columns, whose logarithm would be minus infinity.
            if (!(loudest > 0.0f))
                continue;
            const float db = std::max (kFloorDb, 20.0f * std::log10 (loudest / peak));
            const float y = (float) panelTop + (float) panelHeight * (db / kFloorDb);
            g.drawVerticalLine (left + x, y, (float) (panelTop + panelHeight));
        }

        // The early window's end.
        const float windowX = (float) left + pattern.windowSeconds * 1000.0f * pixelsPerMs;
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        const float dashes[] = { 4.0f, 4.0f };
        g.drawDashedLine (juce::Line<float> (windowX, (float) panelTop, windowX, (float) (panelTop + panelHeight)),
                          dashes, 2);
    }

    g.setColour (juce::Colours::white.withAlpha (0.8f));
    for (int ms = 0; ms <= (int) kMilliseconds; ms += 25)
    {
        const int x = left + (int) ((float) ms * pixelsPerMs);
        g.drawText (juce::String (ms) + " ms", x - 30, bottom - 4, 60, 16, juce::Justification::centred);
    }
    g.drawText ("window " + juce::String (pattern.windowSeconds * 1000.0f, 1) + " ms (dashed)", right - 220, 8, 220, 18,
                juce::Justification::centredRight);
    return image;
}
