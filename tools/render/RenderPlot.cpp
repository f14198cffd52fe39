/*
 * Reduces a stream of rendered samples to a picture without keeping the samples. One path closes a
 * peak and mean-square window every 10 ms; the other keeps a ring of the newest samples and runs
 * an FFT once a planned frame has its last sample. Frames add their power to a column, and a full
 * column becomes one dB value per pixel row. Frame times come from the total length given to the
 * constructor, so blocks must arrive in order and before the first draw, which completes both
 * paths and then paints from the stored values.
 */
#include "RenderPlot.h"

#include <algorithm>
#include <cmath>

namespace
{
// The two panels share their left edge and width, so that a time stands at the same x in both. The
// spectrogram's size also sets how many columns and rows are analysed, 1020 by 280.
const juce::Rectangle<int> kLevelArea (80, 70, 1020, 220);
const juce::Rectangle<int> kSpectrogramArea (80, 370, 1020, 280);
const juce::Rectangle<int> kColourBarArea (1116, 370, 14, 280);

const juce::Colour kBackground (0xff111318);
const juce::Colour kPanel (0xff181b21);
const juce::Colour kGrid (0xff2a2f38);
const juce::Colour kFrame (0xff4b5260);
const juce::Colour kText (0xffc9ced8);
const juce::Colour kTitleText (0xffeef1f6);
const juce::Colour kPeakColour (0xff7cc4ff);
const juce::Colour kRmsColour (0xffffb454);

// Dark to light through purple, red and orange, so that level reads as brightness in grey too.
const juce::uint32 kColourMapStops[] = { 0xff000004, 0xff1c1044, 0xff4f127b, 0xff812581, 0xffb5367a,
                                         0xffe55064, 0xfffb8761, 0xfffec287, 0xfffcfdbf };

juce::Font makeFont (float height, bool bold = false)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
#else
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
#endif
}

// Maps the range from the spectrum floor to 0 dB onto the colour stops and blends neighbours. With
// nine stops, -60 dB gives t = 0.5 and scaled = 4.0, which is the fifth stop unblended.
juce::Colour colourForDb (float db)
{
    constexpr int numStops = (int) (sizeof (kColourMapStops) / sizeof (kColourMapStops[0]));
    const float t = juce::jlimit (0.0f, 1.0f, (db - RenderPlot::kSpectrumFloorDb) / -RenderPlot::kSpectrumFloorDb);
    const float scaled = t * (float) (numStops - 1);
    // At 0 dB scaled is 8, so the index is held at 7 and the fraction becomes 1; without the cap,
    // index + 1 would read past the table.
    const int index = juce::jmin ((int) scaled, numStops - 2);
    const float fraction = scaled - (float) index;
    return juce::Colour (kColourMapStops[index]).interpolatedWith (juce::Colour (kColourMapStops[index + 1]), fraction);
}

float toDb (double linear, float floorDb)
{
    if (linear <= 0.0)
        return floorDb;
    return juce::jmax (floorDb, (float) (20.0 * std::log10 (linear)));
}

// 1, 2 or 5 times a power of ten, so that about maxTicks ticks cover the span.
double niceStep (double span, int maxTicks)
{
    if (span <= 0.0)
        return 1.0;
    // For a span of 10 s and 12 ticks raw is 0.833 and magnitude 0.1; steps of 0.1, 0.2 and 0.5
    // are too small, so the result is 1.0.
    const double raw = span / maxTicks;
    const double magnitude = std::pow (10.0, std::floor (std::log10 (raw)));
    for (double factor : { 1.0, 2.0, 5.0, 10.0 })
        if (factor * magnitude >= raw)
            return factor * magnitude;
    return 10.0 * magnitude;
}

juce::String secondsLabel (double seconds, double step)
{
    // As many decimals as tell neighbouring ticks apart: a step of 0.05 gives 1.30, rounded up to
    // 2. The small subtraction keeps a step of 0.1 from getting a second decimal when its
    // logarithm lands just above 1.
    const int decimals = step >= 1.0 ? 0 : juce::jmin (6, (int) std::ceil (-std::log10 (step) - 1.0e-9));
    return juce::String (seconds, decimals) + " s";
}

juce::String frequencyLabel (double hz)
{
    if (hz >= 1000.0)
        return juce::String (hz / 1000.0, hz >= 10000.0 || std::fmod (hz, 1000.0) == 0.0 ? 0 : 1) + " kHz";
    return juce::String ((int) hz) + " Hz";
}

void drawPanelTitle (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title)
{
    g.setColour (kTitleText);
    g.setFont (makeFont (14.0f, true));
    g.drawText (title, area.getX(), area.getY() - 26, area.getWidth(), 20, juce::Justification::centredLeft, false);
}

void drawLeftTick (juce::Graphics& g, juce::Rectangle<int> area, float y, const juce::String& label)
{
    g.setColour (kGrid);
    g.drawHorizontalLine ((int) std::round (y), (float) area.getX(), (float) area.getRight());
    g.setColour (kFrame);
    g.drawHorizontalLine ((int) std::round (y), (float) area.getX() - 5.0f, (float) area.getX());
    g.setColour (kText);
    g.setFont (makeFont (12.0f));
    g.drawText (label, 4, (int) std::round (y) - 8, area.getX() - 12, 16, juce::Justification::centredRight, false);
}
} // namespace

// The initialisers build on one another in the order the class declares the members: the rate sets
// the transform size, which sets the frames per column and so the frame total. At 44.1 kHz a level
// window is 441 samples and the transform 4096. A render of 10 s gets one frame per column,
// centred about 432 samples apart; one of 10 minutes gets 12 per column. The lower limit on
// nyquist keeps the frequency axis at least one octave long.
RenderPlot::RenderPlot (double rate, juce::int64 total)
    : sampleRate (rate > 0.0 ? rate : 44100.0), totalSamples (std::max<juce::int64> (0, total)),
      nyquist (juce::jmax (2.0 * kLowestFrequency, 0.5 * sampleRate)),
      levelWindowLength (juce::jmax (1, (int) std::lround (0.01 * sampleRate))),
      // Frames of about 90 ms: fine enough in frequency to resolve the lowest octaves.
      fftOrder (juce::jlimit (8, 15, (int) std::lround (std::log2 (0.093 * sampleRate)))), fftSize (1 << fftOrder),
      fft (fftOrder), columns (kSpectrogramArea.getWidth()), rows (kSpectrogramArea.getHeight()),
      framesPerColumn (juce::jmax (1, (int) ((double) totalSamples / columns / (fftSize / 2)))),
      totalFrames ((juce::int64) columns * framesPerColumn)
{
    window.resize ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
    {
        window[(size_t) i] =
            (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) fftSize));
        // Kept so that finishColumn can undo the window's gain.
        windowSum += window[(size_t) i];
    }
    for (auto& channel : history)
        channel.assign ((size_t) fftSize, 0.0f);
    // The transform works in place and needs room for twice its size. The power array runs from
    // bin 0 up to and including Nyquist.
    fftData.assign ((size_t) (2 * fftSize), 0.0f);
    columnPower.assign ((size_t) (fftSize / 2 + 1), 0.0);
    spectrogramDb.assign ((size_t) (columns * rows), kSpectrumFloorDb);

    windowPeaks.reserve ((size_t) (totalSamples / levelWindowLength + 1));
    windowMeanSquares.reserve (windowPeaks.capacity());

    // Rows are spaced evenly in log frequency from 20 Hz to Nyquist, row 0 at the top.
    const double binWidth = sampleRate / fftSize;
    const double octaves = std::log2 (nyquist / kLowestFrequency);
    const int lastBin = fftSize / 2;
    rowBins.resize ((size_t) rows);
    for (int row = 0; row < rows; ++row)
    {
        const int fromBottom = rows - 1 - row;
        const double low = kLowestFrequency * std::exp2 (octaves * fromBottom / rows) / binWidth;
        const double high = kLowestFrequency * std::exp2 (octaves * (fromBottom + 1) / rows) / binWidth;
        auto& bins = rowBins[(size_t) row];
        // Whole bins inside the row, or none. At 44.1 kHz a bin is 10.77 Hz wide: the bottom row
        // runs from 1.858 to 1.905, giving first = 2 and last = 1, so it is interpolated at 1.881,
        // while the top row begins at bin 1998 and spans many.
        bins.first = juce::jmin (lastBin, (int) std::ceil (low));
        bins.last = juce::jmin (lastBin, (int) std::floor (high));
        bins.position = (float) juce::jmin ((double) lastBin, 0.5 * (low + high));
    }
}

// How many samples must have been seen before this frame can be analysed. Frames are centred in
// equal slices of the render: with 441000 samples, 1020 frames and a transform of 4096, frame 0 is
// centred on 216 and ends at 2264, while frame 1019 ends at 442831, 1831 samples past the end.
juce::int64 RenderPlot::frameEnd (juce::int64 frame) const
{
    const auto centre =
        (juce::int64) std::floor (((double) frame + 0.5) * (double) totalSamples / (double) totalFrames);
    return centre + fftSize / 2;
}

void RenderPlot::addBlock (const juce::AudioBuffer<float>& block, int numSamples)
{
    if (block.getNumChannels() == 0)
        return;
    const float* left = block.getReadPointer (0);
    const float* right = block.getReadPointer (juce::jmin (1, block.getNumChannels() - 1));
    numSamples = juce::jmin (numSamples, block.getNumSamples());

    for (int i = 0; i < numSamples; ++i)
    {
        // Both sides enter one peak and one energy sum. The windows run on across block borders,
        // so the block size has no effect on the curve.
        currentPeak = std::max ({ currentPeak, std::abs (left[i]), std::abs (right[i]) });
        currentEnergy += (double) left[i] * left[i] + (double) right[i] * right[i];
        if (++currentFill == levelWindowLength)
            closeLevelWindow();
        pushSample (left[i], right[i]);
    }
}

// Also called by finish for a shorter last window, which is averaged over the samples it really
// holds. With nothing collected it stores nothing, which avoids a division by zero.
void RenderPlot::closeLevelWindow()
{
    if (currentFill == 0)
        return;
    windowPeaks.push_back (currentPeak);
    windowMeanSquares.push_back ((float) (currentEnergy / (2.0 * currentFill)));
    currentPeak = 0.0f;
    currentEnergy = 0.0;
    currentFill = 0;
}

void RenderPlot::pushSample (float left, float right)
{
    history[0][(size_t) historyPosition] = left;
    history[1][(size_t) historyPosition] = right;
    // After this step the position points at the oldest sample, which is where analyseFrame starts
    // reading.
    historyPosition = (historyPosition + 1) % fftSize;
    ++samplesSeen;

    // A loop, because in a render with fewer samples than frames several frames end at the same
    // sample. Frame ends do not decrease from one frame to the next, so looking at the next frame
    // is enough.
    while (nextFrame < totalFrames && samplesSeen >= frameEnd (nextFrame))
    {
        analyseFrame();
        if (++nextFrame % framesPerColumn == 0)
            finishColumn ((int) (nextFrame / framesPerColumn) - 1);
    }
}

void RenderPlot::analyseFrame()
{
    // The history holds the frame's samples, oldest first from historyPosition; before the start of
    // the render it still holds the zeros it began with.
    for (const auto& channel : history)
    {
        // Clears what the previous transform left behind, as the windowed samples fill just the
        // first half.
        std::fill (fftData.begin(), fftData.end(), 0.0f);
        for (int i = 0; i < fftSize; ++i)
            fftData[(size_t) i] = channel[(size_t) ((historyPosition + i) % fftSize)] * window[(size_t) i];
        fft.performRealOnlyForwardTransform (fftData.data(), true);
        for (size_t bin = 0; bin < columnPower.size(); ++bin)
        {
            const double re = fftData[2 * bin];
            const double im = fftData[2 * bin + 1];
            // Averaging the power of the channels, not their samples, keeps opposite phases from
            // cancelling.
            columnPower[bin] += 0.5 * (re * re + im * im);
        }
    }
}

void RenderPlot::finishColumn (int column)
{
    // Power averaged over the column's frames and both channels; a full-scale sine reads 0 dB, its
    // bin holding the amplitude times half the window's sum.
    for (auto& value : columnPower)
        value /= framesPerColumn;
    // A sine of amplitude 1 on a bin centre has the magnitude windowSum / 2, which this scales to
    // 1. The same sine in one channel alone has half the power and reads -3 dB.
    const double scale = 2.0 / windowSum;
    for (int row = 0; row < rows; ++row)
    {
        const auto& bins = rowBins[(size_t) row];
        double rowPower = 0.0;
        if (bins.last >= bins.first)
        {
            // The strongest bin stands for the row, so a narrow tone keeps its level in a row that
            // covers many bins.
            for (int bin = bins.first; bin <= bins.last; ++bin)
                rowPower = std::max (rowPower, columnPower[(size_t) bin]);
        }
        else
        {
            const int below = (int) bins.position;
            const int above = juce::jmin (below + 1, (int) columnPower.size() - 1);
            const double fraction = bins.position - (float) below;
            rowPower = columnPower[(size_t) below] * (1.0 - fraction) + columnPower[(size_t) above] * fraction;
        }
        spectrogramDb[(size_t) (column * rows + row)] = toDb (std::sqrt (rowPower) * scale, kSpectrumFloorDb);
    }
    std::fill (columnPower.begin(), columnPower.end(), 0.0);
}

// Does its work once, however often draw is called. The silence goes straight to pushSample, so it
// completes the spectrogram without adding to the level curve.
void RenderPlot::finish()
{
    if (finished)
        return;
    finished = true;
    closeLevelWindow();
    // The last frames reach past the end of the render, into silence.
    while (nextFrame < totalFrames)
        pushSample (0.0f, 0.0f);
}

juce::Image RenderPlot::draw (const juce::String& name)
{
    finish();

    juce::Image image (juce::Image::RGB, kWidth, kHeight, true);
    {
        juce::Graphics g (image);
        g.fillAll (kBackground);
        drawHeader (g, name);
        drawLevelPanel (g);
        drawSpectrogramPanel (g, image);
    }
    return image;
}

void RenderPlot::drawHeader (juce::Graphics& g, const juce::String& name) const
{
    float peak = 0.0f;
    for (float p : windowPeaks)
        peak = std::max (peak, p);
    // The floor of -1000 replaces the default of -100 dB, so that very quiet peaks still show
    // their level.
    const auto peakText = peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak, -1000.0f), 1) + " dBFS"
                                      : juce::String ("-inf dBFS");
    const auto details = juce::String (sampleRate, 0) + " Hz, " + juce::String ((double) totalSamples / sampleRate, 2) +
                         " s, peak " + peakText;

    g.setColour (kTitleText);
    g.setFont (makeFont (17.0f, true));
    g.drawText (name, kLevelArea.getX(), 10, 700, 24, juce::Justification::centredLeft, true);
    g.setColour (kText);
    g.setFont (makeFont (13.0f));
    g.drawText (details, kLevelArea.getRight() - 500, 10, 500, 24, juce::Justification::centredRight, false);
}

void RenderPlot::drawTimeAxis (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const double duration = (double) totalSamples / sampleRate;
    // An empty render still gets an axis, one second long, which avoids a division by zero below.
    const double span = duration > 0.0 ? duration : 1.0;
    const double step = niceStep (span, 12);

    g.setFont (makeFont (12.0f));
    // The small addition saves the last tick when a quotient that should be whole, such as 0.3 /
    // 0.05, lands just under it.
    const int ticks = (int) std::floor (span / step + 1.0e-9);
    for (int i = 0; i <= ticks; ++i)
    {
        const double seconds = i * step;
        const float x = (float) area.getX() + (float) (seconds / span) * (float) area.getWidth();
        // A tick at the very end would fall on the first pixel outside the panel: at 10 s of 10 s
        // x is 1100 and is moved to 1099.
        const int px = juce::jmin (area.getRight() - 1, (int) std::round (x));
        g.setColour (kGrid.withAlpha (0.6f));
        g.drawVerticalLine (px, (float) area.getY(), (float) area.getBottom());
        g.setColour (kFrame);
        g.drawVerticalLine (px, (float) area.getBottom(), (float) area.getBottom() + 5.0f);
        g.setColour (kText);
        g.drawText (secondsLabel (seconds, step), px - 40, area.getBottom() + 6, 80, 16, juce::Justification::centred,
                    false);
    }
}

void RenderPlot::drawLevelPanel (juce::Graphics& g) const
{
    const auto area = kLevelArea;
    drawPanelTitle (g, area, "Level: peak and RMS per 10 ms, both channels (dBFS)");

    g.setColour (kPanel);
    g.fillRect (area);

    for (int db = 0; db >= (int) kLevelFloorDb; db -= 10)
        drawLeftTick (g, area, (float) area.getY() + (float) area.getHeight() * (float) db / kLevelFloorDb,
                      juce::String (db) + " dB");
    drawTimeAxis (g, area);

    const auto windows = (juce::int64) windowPeaks.size();
    if (windows > 0 && totalSamples > 0)
    {
        // 0 dB maps to the top, -90 dB to the bottom and -18 dB to a fifth of the height; a level
        // above 0 dB is held at the top edge.
        auto yFor = [area] (float db)
        { return (float) area.getY() + (float) area.getHeight() * juce::jlimit (0.0f, 1.0f, db / kLevelFloorDb); };

        juce::Path peakArea, rmsLine;
        const float bottom = (float) area.getBottom();
        peakArea.startNewSubPath ((float) area.getX(), bottom);
        for (int column = 0; column < area.getWidth(); ++column)
        {
            // The windows that fall into this pixel column; a long window spans several columns.
            const auto start = column * totalSamples / area.getWidth();
            const auto end = (column + 1) * totalSamples / area.getWidth();
            // For 441000 samples column 1 covers samples 432 to 863 and so windows 0 and 1.
            // Raising end to start + 1 gives a column at least one sample when the render is
            // shorter than the panel is wide.
            const auto first = juce::jmin (windows - 1, start / levelWindowLength);
            const auto last = juce::jlimit (first, windows - 1, (juce::jmax (end, start + 1) - 1) / levelWindowLength);

            float peak = 0.0f;
            double meanSquare = 0.0;
            for (auto w = first; w <= last; ++w)
            {
                peak = std::max (peak, windowPeaks[(size_t) w]);
                meanSquare += windowMeanSquares[(size_t) w];
            }
            // Squares are averaged before the root is taken; averaging RMS values instead would
            // read too low.
            meanSquare /= (double) (last - first + 1);

            const float x0 = (float) (area.getX() + column);
            const float yPeak = yFor (toDb (peak, kLevelFloorDb));
            const float yRms = yFor (toDb (std::sqrt (meanSquare), kLevelFloorDb));
            peakArea.lineTo (x0, yPeak);
            peakArea.lineTo (x0 + 1.0f, yPeak);
            if (column == 0)
                rmsLine.startNewSubPath (x0, yRms);
            else
                rmsLine.lineTo (x0, yRms);
            rmsLine.lineTo (x0 + 1.0f, yRms);
        }
        peakArea.lineTo ((float) area.getRight(), bottom);
        peakArea.closeSubPath();

        // The outline is stroked along the panel's edges too, and the clip cuts off what falls
        // outside.
        g.saveState();
        g.reduceClipRegion (area);
        g.setColour (kPeakColour.withAlpha (0.35f));
        g.fillPath (peakArea);
        g.setColour (kPeakColour);
        g.strokePath (peakArea, juce::PathStrokeType (1.0f));
        g.setColour (kRmsColour);
        g.strokePath (rmsLine, juce::PathStrokeType (1.5f));
        g.restoreState();
    }

    g.setColour (kFrame);
    g.drawRect (area);

    // Legend in the top right corner of the panel.
    g.setFont (makeFont (12.0f));
    const int legendX = area.getRight() - 150;
    const int legendY = area.getY() + 8;
    g.setColour (kPanel.withAlpha (0.85f));
    g.fillRect (legendX - 6, legendY - 4, 148, 24);
    g.setColour (kPeakColour);
    g.fillRect (legendX, legendY + 5, 14, 6);
    g.setColour (kText);
    g.drawText ("peak", legendX + 18, legendY, 50, 16, juce::Justification::centredLeft, false);
    g.setColour (kRmsColour);
    g.fillRect (legendX + 72, legendY + 7, 14, 2);
    g.setColour (kText);
    g.drawText ("RMS", legendX + 90, legendY, 50, 16, juce::Justification::centredLeft, false);
}

void RenderPlot::drawSpectrogramPanel (juce::Graphics& g, juce::Image& image) const
{
    const auto area = kSpectrogramArea;
    drawPanelTitle (g, area,
                    "Spectrogram: both channels, Hann window of " + juce::String (fftSize) + " samples (dBFS)");

    {
        // One pixel per stored value, as columns and rows were taken from this rectangle. The
        // block ends the pixel access before grid lines are drawn over the same area.
        juce::Image::BitmapData pixels (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                        juce::Image::BitmapData::writeOnly);
        for (int column = 0; column < columns; ++column)
            for (int row = 0; row < rows; ++row)
                pixels.setPixelColour (column, row, colourForDb (spectrogramDb[(size_t) (column * rows + row)]));
    }

    const double octaves = std::log2 (nyquist / kLowestFrequency);
    // Walks through 10, 20, 50, 100 and so on, and skips what lies off the axis, such as 10 Hz, or
    // 50 kHz at a rate of 44.1 kHz.
    for (double decade = 10.0; decade <= nyquist; decade *= 10.0)
        for (double factor : { 1.0, 2.0, 5.0 })
        {
            const double hz = decade * factor;
            if (hz < kLowestFrequency || hz > nyquist)
                continue;
            // The same logarithmic scale as the row table in the constructor; the two must change
            // together, or the labels no longer fit the picture. At a rate of 44.1 kHz, 1 kHz lies
            // 5.64 of 10.11 octaves up, at y = 493.6.
            const float y =
                (float) area.getBottom() - (float) (std::log2 (hz / kLowestFrequency) / octaves) * area.getHeight();
            drawLeftTick (g, area, juce::jmin (y, (float) area.getBottom() - 1.0f), frequencyLabel (hz));
        }
    drawTimeAxis (g, area);

    g.setColour (kFrame);
    g.drawRect (area);

    // Colour bar with its dB scale.
    const auto bar = kColourBarArea;
    for (int y = 0; y < bar.getHeight(); ++y)
    {
        // Taken at the middle of each pixel row, with 0 dB at the top, through the same colour
        // function as the spectrogram.
        const float db = kSpectrumFloorDb * ((float) y + 0.5f) / (float) bar.getHeight();
        g.setColour (colourForDb (db));
        g.fillRect (bar.getX(), bar.getY() + y, bar.getWidth(), 1);
    }
    g.setColour (kFrame);
    g.drawRect (bar);
    g.setFont (makeFont (12.0f));
    for (int db = 0; db >= (int) kSpectrumFloorDb; db -= 20)
    {
        // -60 dB lands at 370 + 140 = 510. -120 dB lands at 650, just below the bar, so its tick
        // is moved up to 649.
        const int y = bar.getY() + (int) std::round ((float) bar.getHeight() * (float) db / kSpectrumFloorDb);
        g.setColour (kFrame);
        g.drawHorizontalLine (juce::jmin (y, bar.getBottom() - 1), (float) bar.getRight(),
                              (float) bar.getRight() + 4.0f);
        g.setColour (kText);
        g.drawText (juce::String (db) + " dB", bar.getRight() + 6, y - 8, kWidth - bar.getRight() - 6, 16,
                    juce::Justification::centredLeft, false);
    }
}
