/*
 * Draws decay curves as a labelled chart and saves such a chart as a PNG. draw() first derives the
 * length of the time axis from the curves and the reference decay, then sends grid, reference line
 * and curves through the same two coordinate mappings, so they stay aligned. Colours and legend
 * labels are chosen by position, so the curves must come in the order of
 * measure::OctaveBands::kCentresHz. write() takes the finished image and replaces the target
 * through a temporary file.
 */
#include "DecayPlot.h"

#include "measure/OctaveBands.h"

#include <algorithm>
#include <cmath>

namespace
{
// Spans x 80 to 840 and y 50 to 500 of the 1000 by 560 image. The margins hold the dB labels on
// the left, the times below, the title above and the legend on the right.
const juce::Rectangle<int> kArea (80, 50, 760, 450);
const juce::Colour kBackground (0xff111318);
const juce::Colour kPanel (0xff181b21);
const juce::Colour kGrid (0xff2a2f38);
const juce::Colour kFrame (0xff4b5260);
const juce::Colour kText (0xffc9ced8);
// Low bands warm, high bands cool.
const juce::uint32 kBandColours[] = {
    0xffe55064, 0xfffb8761, 0xfffec287, 0xffd6e37a, 0xff7fd4a0, 0xff7cc4ff, 0xffb49cff
};

juce::Font makeFont (float height)
{
#if JUCE_MAJOR_VERSION >= 8
    // JUCE 8 deprecates the constructor that takes a bare height.
    return juce::Font (juce::FontOptions (height));
#else
    return juce::Font (height);
#endif
}

// Picks the smallest of 1, 2, 5 or 10 times a power of ten that needs no more than maxTicks steps.
// For a span of 2.2 and 10 ticks, raw is 0.22 and magnitude 0.1; 0.1 and 0.2 are too small, so the
// step is 0.5. The span must be positive because of the logarithm.
double niceStep (double span, int maxTicks)
{
    const double raw = span / maxTicks;
    const double magnitude = std::pow (10.0, std::floor (std::log10 (raw)));
    for (double factor : { 1.0, 2.0, 5.0, 10.0 })
        if (factor * magnitude >= raw)
            return factor * magnitude;
    // Catches rounding that leaves even the factor 10 just below raw.
    return 10.0 * magnitude;
}
} // namespace

juce::Image DecayPlot::draw (const std::vector<std::vector<double>>& curves, double sampleRate,
                             const juce::String& title, double referenceDecaySeconds)
{
    // The time axis ends where the slowest band reaches the floor (or the response ends).
    size_t longest = 1;
    for (const auto& curve : curves)
    {
        // Counts the samples before the curve first touches the floor; an empty curve gives 0.
        size_t end = 0;
        while (end < curve.size() && curve[end] > kFloorDb)
            ++end;
        longest = std::max (longest, end);
    }
    // The decay time describes a fall of 60 dB, so reaching the -80 dB floor takes 80/60 of it.
    // With 96000 samples at 48 kHz and a reference of 3 s, the candidates are 2.2 s and 4 s, and 4
    // s wins. The 0.05 s minimum keeps the divisions by span valid.
    const double span =
        std::max ({ 0.05, 1.1 * (double) longest / sampleRate, referenceDecaySeconds * -kFloorDb / 60.0 });

    juce::Image image (juce::Image::RGB, kWidth, kHeight, true);
    juce::Graphics g (image);
    g.fillAll (kBackground);
    g.setColour (kPanel);
    g.fillRect (kArea);

    auto xFor = [span] (double t) { return (float) kArea.getX() + (float) (t / span) * (float) kArea.getWidth(); };
    auto yFor = [] (double db)
    { return (float) kArea.getY() + (float) (std::clamp (db, kFloorDb, 0.0) / kFloorDb) * (float) kArea.getHeight(); };

    g.setFont (makeFont (12.0f));
    for (int db = 0; db >= (int) kFloorDb; db -= 10)
    {
        const float y = yFor (db);
        g.setColour (kGrid);
        g.drawHorizontalLine ((int) y, (float) kArea.getX(), (float) kArea.getRight());
        g.setColour (kText);
        g.drawText (juce::String (db) + " dB", 4, (int) y - 8, kArea.getX() - 10, 16,
                    juce::Justification::centredRight);
    }
    const double step = niceStep (span, 10);
    // The small tolerance keeps the last line when repeated addition overshoots span slightly.
    for (double t = 0.0; t <= span + 1.0e-9; t += step)
    {
        const float x = xFor (t);
        g.setColour (kGrid);
        g.drawVerticalLine ((int) x, (float) kArea.getY(), (float) kArea.getBottom());
        g.setColour (kText);
        g.drawText (juce::String (t, step < 1.0 ? (step < 0.1 ? 2 : 1) : 0) + " s", (int) x - 40, kArea.getBottom() + 6,
                    80, 16, juce::Justification::centred);
    }

    // Clips the curves and the dashed line to the panel. The state is restored before the title
    // and legend, which lie outside it.
    g.saveState();
    g.reduceClipRegion (kArea);
    if (referenceDecaySeconds > 0.0)
    {
        juce::Path reference;
        reference.startNewSubPath (xFor (0.0), yFor (0.0));
        reference.lineTo (xFor (referenceDecaySeconds * -kFloorDb / 60.0), yFor (kFloorDb));
        juce::Path dashed;
        const float dashes[] = { 6.0f, 5.0f };
        // createDashedStroke produces the outline of the dashes, so the result is filled, not
        // stroked.
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, reference, dashes, 2);
        g.setColour (kText.withAlpha (0.7f));
        g.fillPath (dashed);
    }
    for (size_t b = 0; b < curves.size(); ++b)
    {
        const auto& curve = curves[b];
        juce::Path path;
        bool started = false;
        for (int column = 0; column <= kArea.getWidth(); ++column)
        {
            // Takes one sample per pixel column, so the path has at most 761 points however long
            // the response is. With a span of 2.2 s at 48 kHz, column 380 reads sample 52800.
            const auto index = (size_t) ((double) column / kArea.getWidth() * span * sampleRate);
            if (index >= curve.size())
                break;
            const float x = (float) (kArea.getX() + column), y = yFor (curve[index]);
            if (!started)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
            started = true;
            // Ends the line at its first point on the floor, so it doesn't run on along the bottom
            // edge.
            if (curve[index] <= kFloorDb)
                break;
        }
        g.setColour (juce::Colour (kBandColours[b % 7]));
        g.strokePath (path, juce::PathStrokeType (1.6f));
    }
    g.restoreState();
    g.setColour (kFrame);
    g.drawRect (kArea);

    g.setColour (kText);
    g.setFont (makeFont (15.0f));
    g.drawText (title, kArea.getX(), 12, kArea.getWidth(), 24, juce::Justification::centredLeft, true);

    g.setFont (makeFont (13.0f));
    const int legendX = kArea.getRight() + 20;
    for (size_t b = 0; b < curves.size() && b < measure::OctaveBands::kCentresHz.size(); ++b)
    {
        const double centre = measure::OctaveBands::kCentresHz[b];
        const int y = kArea.getY() + 10 + (int) b * 22;
        g.setColour (juce::Colour (kBandColours[b % 7]));
        g.fillRect (legendX, y + 6, 18, 3);
        g.setColour (kText);
        g.drawText (centre >= 1000.0 ? juce::String (centre / 1000.0, 0) + " kHz" : juce::String ((int) centre) + " Hz",
                    legendX + 26, y, 100, 16, juce::Justification::centredLeft);
    }
    if (referenceDecaySeconds > 0.0)
    {
        // The row just below the last band's legend entry.
        const int y = kArea.getY() + 10 + (int) curves.size() * 22;
        g.setColour (kText.withAlpha (0.7f));
        g.fillRect (legendX, y + 7, 6, 1);
        g.fillRect (legendX + 11, y + 7, 6, 1);
        g.setColour (kText);
        g.drawText ("Decay Time", legendX + 26, y, 120, 16, juce::Justification::centredLeft);
    }
    return image;
}

juce::String DecayPlot::write (const juce::Image& image, const juce::File& file)
{
    // Deleted when it goes out of scope, so an early return leaves an earlier plot in place.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream (temporary.getFile());
        if (!stream.openedOk())
            return "cannot write plot '" + file.getFullPathName() + "': " + stream.getStatus().getErrorMessage();
        juce::PNGImageFormat png;
        if (!png.writeImageToStream (image, stream))
            return "writing plot '" + file.getFullPathName() + "' failed";
        // Pushes buffered data out first, so a late write error shows in the status. The stream
        // then closes with this scope, before the file is moved over the target.
        stream.flush();
        if (stream.getStatus().failed())
            return "writing plot '" + file.getFullPathName() + "' failed: " + stream.getStatus().getErrorMessage();
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot replace plot '" + file.getFullPathName() + "'";
    return {};
}
