/*
 * Reduces the early reflections of two channels to levels per millisecond and draws them beside a
 * bar chart of the decay time in each octave band. The reduction is a separate step from the
 * drawing: its result comes in through setEarlyPattern and the decay times through setBandDecays,
 * and each setter repaints only on a difference. Both charts take their areas from the current
 * size at every paint, so a resize leaves no stored layout to update. File drags are passed on to
 * the drop target, while the view keeps only its own highlight.
 */
#include "ui/ResponseView.h"

#include "ui/PrismoraLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
using Palette = PrismoraLookAndFeel;

// The right side's colour, the warm one the overlays already use beside the accent.
constexpr juce::uint32 kRightColour = 0xffc07060;
// The accent at 60 per cent opacity (0x99 of 0xff), so the grid lines drawn before the bars show
// through them.
constexpr juce::uint32 kBarColour = 0x997fb5b5;
constexpr float kMargin = 16.0f;
// Leaves room for two rows: the titles, from 8 to 22, and the value above a full-height bar, from
// 24 to 38.
constexpr float kTitleHeight = 40.0f;
constexpr float kAxisHeight = 22.0f;
constexpr float kScaleWidth = 34.0f;
// The echogram takes this share of the width, the bands the rest.
constexpr float kEchogramShare = 0.64f;

// Entry b labels the bar of bandDecays[b], so the order here must match the order of the
// estimates.
const char* const kBandNames[BandDecayEstimate::kNumBands] = { "125", "250", "500", "1k", "2k", "4k", "8k" };

// Two decimals below 10 and one from there on: 2.5 reads "2.50 s" and 12.5 reads "12.5 s".
juce::String secondsText (float seconds) { return juce::String (seconds, seconds < 10.0f ? 2 : 1) + " s"; }
} // namespace

ResponseView::Echogram ResponseView::makeEchogram (const float* left, const float* right, int numSamples,
                                                   double sampleRate)
{
    Echogram result;
    // The negated comparison also rejects a sample rate that is not a number. Unusable input
    // returns the result as constructed, before the empty flag is cleared.
    if (left == nullptr || right == nullptr || numSamples <= 0 || !(sampleRate > 0.0))
        return result;

    std::array<double, kEchogramSteps> energy[2] {};
    double loudest = 0.0;
    const float* sides[2] = { left, right };
    for (int c = 0; c < 2; ++c)
        for (int step = 0; step < kEchogramSteps; ++step)
        {
            // A step ends at the sample where the next one starts, both rounded down by the same
            // formula, so no sample is counted twice or left out. At 44100 Hz step 0 takes samples
            // 0 to 43 and step 1 takes 44 to 87. Steps beyond the given samples run no loop and
            // keep an energy of zero.
            const int from = (int) std::floor (step * 0.001 * sampleRate);
            const int to = std::min (numSamples, (int) std::floor ((step + 1) * 0.001 * sampleRate));
            double sum = 0.0;
            for (int k = from; k < to; ++k)
                sum += (double) sides[c][k] * (double) sides[c][k];
            energy[c][(size_t) step] = sum;
            // One maximum serves both sides, so a quieter side stays visibly lower instead of
            // being scaled up to 0 dB.
            loudest = std::max (loudest, sum);
        }
    // Silence would divide by zero below, and an infinite sum gives no usable reference.
    if (!(loudest > 0.0) || !std::isfinite (loudest))
        return result;

    for (int c = 0; c < 2; ++c)
    {
        auto& levels = c == 0 ? result.left : result.right;
        for (size_t step = 0; step < levels.size(); ++step)
        {
            const double ratio = energy[c][step] / loudest;
            // The factor is 10 because the ratio is of energies: a hundredth of the loudest gives
            // -20 dB. Zero has no logarithm and takes the floor, which also limits very quiet
            // steps.
            levels[step] = ratio > 0.0 ? std::max (kFloorDb, (float) (10.0 * std::log10 (ratio))) : kFloorDb;
        }
    }
    result.empty = false;
    return result;
}

// Opaque promises that paint covers every pixel, which its first fill does; without that fill, old
// content could remain on screen.
ResponseView::ResponseView() { setOpaque (true); }

bool ResponseView::isInterestedInFileDrag (const juce::StringArray& files)
{
    return dropTarget != nullptr && dropTarget->isInterestedInFileDrag (files);
}

void ResponseView::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    dragOver = true;
    repaint();
    if (dropTarget != nullptr)
        dropTarget->fileDragEnter (files, x, y);
}

void ResponseView::fileDragExit (const juce::StringArray& files)
{
    dragOver = false;
    repaint();
    if (dropTarget != nullptr)
        dropTarget->fileDragExit (files);
}

void ResponseView::filesDropped (const juce::StringArray& files, int x, int y)
{
    // A drop ends the drag just as an exit does, so the highlight has to go here too.
    dragOver = false;
    repaint();
    if (dropTarget != nullptr)
        dropTarget->filesDropped (files, x, y);
}

void ResponseView::setEarlyPattern (const Echogram& newEchogram, const juce::String& silentBecause)
{
    // Both must match to skip the repaint: an unchanged echogram with a new reason still changes
    // the message and the dimming.
    if (newEchogram == echogram && silentBecause == silentReason)
        return;
    echogram = newEchogram;
    silentReason = silentBecause;
    repaint();
}

void ResponseView::setBandDecays (const BandDecayEstimate::Seconds& seconds)
{
    if (seconds == bandDecays)
        return;
    bandDecays = seconds;
    repaint();
}

juce::Rectangle<float> ResponseView::echogramArea() const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float left = kMargin + kScaleWidth;
    // At 1068 x 271, the size of the picture's place, the chart starts at x = 50 and is about 617
    // wide and 209 high. The clamps keep a very small view from giving negative sizes.
    return { left, kTitleHeight, std::max (0.0f, kEchogramShare * w - left - kMargin),
             std::max (0.0f, h - kTitleHeight - kAxisHeight) };
}

juce::Rectangle<float> ResponseView::bandArea() const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float left = kEchogramShare * w + kMargin + kScaleWidth;
    return { left, kTitleHeight, std::max (0.0f, w - left - kMargin), std::max (0.0f, h - kTitleHeight - kAxisHeight) };
}

float ResponseView::bandScaleSeconds() const noexcept
{
    // Picks the smallest listed top that holds the longest decay, so 2.3 s gives a scale of 3 s.
    // Above 100 s the scale is 200 s, and longer bars are cut off at its top.
    const float longest = *std::max_element (bandDecays.begin(), bandDecays.end());
    for (float top : { 0.5f, 1.0f, 2.0f, 3.0f, 5.0f, 10.0f, 20.0f, 30.0f, 50.0f, 100.0f })
        if (longest <= top)
            return top;
    return 200.0f;
}

void ResponseView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (Palette::kBackground));

    g.setFont (Palette::makeFont (9.0f, true));
    g.setColour (juce::Colour (Palette::kSecondaryText));
    const auto early = echogramArea();
    const auto bands = bandArea();
    g.drawText ("EARLY REFLECTIONS", juce::Rectangle<float> (early.getX(), 8.0f, 160.0f, 14.0f),
                juce::Justification::centredLeft, true);
    g.drawText ("DECAY PER OCTAVE", juce::Rectangle<float> (bands.getX(), 8.0f, 200.0f, 14.0f),
                juce::Justification::centredLeft, true);
    // The legend of the two sides, at the echogram's right end.
    g.setColour (juce::Colour (Palette::kAccent));
    g.drawText ("LEFT", juce::Rectangle<float> (early.getRight() - 90.0f, 8.0f, 40.0f, 14.0f),
                juce::Justification::centredRight, true);
    g.setColour (juce::Colour (kRightColour));
    g.drawText ("RIGHT", juce::Rectangle<float> (early.getRight() - 45.0f, 8.0f, 45.0f, 14.0f),
                juce::Justification::centredRight, true);

    paintEchogram (g);
    paintBandDecays (g);

    const float w = (float) getWidth(), h = (float) getHeight();
    // The picture panel's drop highlight.
    if (dragOver)
    {
        g.setColour (juce::Colour (0x1f7fb5b5));
        g.fillRect (0.0f, 0.0f, w, h);
        g.setColour (juce::Colour (Palette::kAccent));
        g.drawRect (1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f), 1.0f);
    }
    // Comes last, so that neither the charts nor the drop highlight cover the frame.
    g.setColour (juce::Colour (Palette::kRule));
    g.drawRect (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 1.0f);
}

void ResponseView::paintEchogram (juce::Graphics& g) const
{
    const auto area = echogramArea();
    g.setFont (Palette::makeFont (10.0f));
    // The floor is negative, so the quotient runs from 0 at 0 dB, the top edge, to 1 at the floor,
    // the bottom edge.
    const auto yFor = [&area] (float db) { return area.getY() + area.getHeight() * (db / kFloorDb); };
    // A step lasts 1 ms, so the number of steps is also the length of the time axis in
    // milliseconds.
    const auto xFor = [&area] (float ms) { return area.getX() + area.getWidth() * ms / (float) kEchogramSteps; };

    for (float db = 0.0f; db >= kFloorDb; db -= 20.0f)
    {
        g.setColour (juce::Colour (Palette::kRule));
        g.fillRect (area.getX(), std::round (yFor (db)), area.getWidth(), 1.0f);
        g.setColour (juce::Colour (Palette::kDimText));
        g.drawText (juce::String ((int) db) + (db == 0.0f ? " dB" : ""),
                    juce::Rectangle<float> (area.getX() - kScaleWidth - 4.0f, yFor (db) - 7.0f, kScaleWidth, 14.0f),
                    juce::Justification::centredRight, true);
    }
    for (int ms = 0; ms <= kEchogramSteps; ms += 25)
    {
        g.setColour (juce::Colour (Palette::kRule));
        g.fillRect (std::round (xFor ((float) ms)), area.getY(), 1.0f, area.getHeight());
        g.setColour (juce::Colour (Palette::kDimText));
        g.drawText (juce::String (ms) + (ms == kEchogramSteps ? " ms" : ""),
                    juce::Rectangle<float> (xFor ((float) ms) - 30.0f, area.getBottom() + 4.0f, 60.0f, 14.0f),
                    juce::Justification::centred, true);
    }

    // An empty echogram leaves the message alone on the grid. With a reason but a filled echogram,
    // the message comes first and the curves are then drawn over it, dimmed to 0.4 of their
    // opacity.
    if (silentReason.isNotEmpty() || echogram.empty)
    {
        g.setColour (juce::Colour (Palette::kSecondaryText));
        g.setFont (Palette::makeFont (12.0f));
        g.drawFittedText (silentReason.isNotEmpty() ? silentReason : juce::String ("No early reflections"),
                          area.toNearestInt(), juce::Justification::centred, 2);
        if (echogram.empty)
            return;
    }

    // Each side as steps of 1 ms, the left filled beneath so that it shows under an equal right.
    const float dim = silentReason.isNotEmpty() ? 0.4f : 1.0f;
    const auto paintSide = [&] (const std::array<float, kEchogramSteps>& levels, juce::Colour colour, bool filled)
    {
        juce::Path steps;
        steps.startNewSubPath (xFor (0.0f), yFor (levels[0]));
        for (int step = 0; step < kEchogramSteps; ++step)
        {
            const float y = yFor (levels[(size_t) step]);
            // Two points per step: the first makes the vertical jump to the new level, the second
            // runs level to the step's end.
            steps.lineTo (xFor ((float) step), y);
            steps.lineTo (xFor ((float) step + 1.0f), y);
        }
        if (filled)
        {
            // Only this copy is closed along the floor. The original stays open, so the stroke
            // below follows the levels and not the sides and bottom of the filled shape.
            juce::Path under (steps);
            under.lineTo (xFor ((float) kEchogramSteps), yFor (kFloorDb));
            under.lineTo (xFor (0.0f), yFor (kFloorDb));
            under.closeSubPath();
            g.setColour (colour.withAlpha (0.2f * dim));
            g.fillPath (under);
        }
        g.setColour (colour.withAlpha (0.9f * dim));
        g.strokePath (steps, juce::PathStrokeType (1.5f));
    };
    paintSide (echogram.left, juce::Colour (Palette::kAccent), true);
    paintSide (echogram.right, juce::Colour (kRightColour), false);
}

void ResponseView::paintBandDecays (juce::Graphics& g) const
{
    const auto area = bandArea();
    const float top = bandScaleSeconds();
    // Measured up from the bottom edge: with a top of 3, a decay of 1.5 s reaches half the height.
    // The limit keeps a bar within the chart.
    const auto yFor = [&area, top] (float seconds)
    { return area.getBottom() - area.getHeight() * juce::jlimit (0.0f, 1.0f, seconds / top); };

    g.setFont (Palette::makeFont (10.0f));
    for (int k = 0; k <= 4; ++k)
    {
        // Five lines at quarters of the scale. A top of 2 is labelled 0.0, 0.50, 1.0, 1.5 and 2.0
        // s, with the unit on the highest line only.
        const float seconds = top * (float) k / 4.0f;
        g.setColour (juce::Colour (Palette::kRule));
        g.fillRect (area.getX(), std::round (yFor (seconds)), area.getWidth(), 1.0f);
        g.setColour (juce::Colour (Palette::kDimText));
        g.drawText (
            juce::String (seconds, seconds < 1.0f && seconds > 0.0f ? 2 : (seconds < 10.0f ? 1 : 0)) +
                (k == 4 ? " s" : ""),
            juce::Rectangle<float> (area.getX() - kScaleWidth - 4.0f, yFor (seconds) - 7.0f, kScaleWidth, 14.0f),
            juce::Justification::centredRight, true);
    }

    const float slot = area.getWidth() / (float) BandDecayEstimate::kNumBands;
    for (int b = 0; b < BandDecayEstimate::kNumBands; ++b)
    {
        const float seconds = bandDecays[(size_t) b];
        const float x = area.getX() + slot * (float) b;
        const float y = yFor (seconds);
        g.setColour (juce::Colour (kBarColour));
        // Five pixels stay free at each side of the bar, so neighbours are 10 apart; a slot
        // narrower than that gives a width of zero, not a negative one.
        g.fillRect (x + 5.0f, y, std::max (0.0f, slot - 10.0f), area.getBottom() - y);
        g.setColour (juce::Colour (Palette::kPrimaryText));
        // The text box is 8 pixels wider than the slot, which gives longer values some room beyond
        // their bar.
        g.drawText (secondsText (seconds), juce::Rectangle<float> (x - 4.0f, y - 16.0f, slot + 8.0f, 14.0f),
                    juce::Justification::centred, true);
        g.setColour (juce::Colour (Palette::kDimText));
        g.drawText (kBandNames[b], juce::Rectangle<float> (x, area.getBottom() + 4.0f, slot, 14.0f),
                    juce::Justification::centred, true);
    }
}
