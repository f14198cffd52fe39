/*
 * Tests the view that draws early reflections for left and right over 150 ms, beside a bar of
 * decay time for each of seven bands. The first group gives makeEchogram() arrays of samples and
 * checks the level of single steps, or that nothing came out. The second gives the view a ready
 * echogram and examines a snapshot's pixels, the scale of the bars and the repaints it asks for.
 * Its points are worked out from the view's own areas and scale, so they follow a change of
 * layout, but the colours are written out here and must be kept equal to those the view paints.
 */
#include "ui/ResponseView.h"
#include "support/RepaintRecorder.h"
#include "support/UiTestSupport.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using uitest::pixelIs;

namespace
{
const juce::Colour kBackground (0xff1a1a1a);
const juce::Colour kAccent (0xff7fb5b5);
// The colour of the right side's trace; the left side's is the accent.
const juce::Colour kRight (0xffc07060);

std::vector<float> silence (double rate, double seconds) { return std::vector<float> ((size_t) (rate * seconds)); }

// How strongly colour shows over the background near a point: the largest blend t of the pixels within
// radius that are the background blended towards colour by t (0 .. 1), whatever the antialiasing
// left of a thin stroke; 0 when none is.
float strengthNear (const juce::Image& image, juce::Point<int> at, juce::Colour colour, int radius = 2)
{
    float strongest = 0.0f;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
        {
            const auto pixel = image.getPixelAt (at.x + dx, at.y + dy);
            // Red alone gives t, since both trace colours have more of it than the background: 127
            // or 192 against 26. A pixel with red 76 gives (76 - 26) / (127 - 26), about 0.5, for
            // the accent. A colour with the background's own red would divide by zero here.
            const float t =
                (float) (pixel.getRed() - kBackground.getRed()) / (float) (colour.getRed() - kBackground.getRed());
            const auto expected = kBackground.interpolatedWith (colour, juce::jlimit (0.0f, 1.0f, t));
            // All channels must then fit the blend that red suggested, or a pixel of the other
            // trace would count as well. Plain background has t = 0 and is left out.
            if (t > 0.0f && uitest::sameColour (pixel, expected, 6))
                strongest = std::max (strongest, t);
        }
    return strongest;
}
} // namespace

TEST (ResponseViewEchogram, StepsAreLevelsAgainstTheLoudestOfEitherSide)
{
    struct Case
    {
        const char* name;
        double rate;
        std::vector<std::pair<int, float>> left, right;     // (sample, value)
        // Only the steps worth checking are listed; the others are not looked at.
        std::vector<std::pair<int, float>> leftDb, rightDb; // (step, level)
    };
    // A step is one millisecond: sample 480 at 48 kHz is in step 10, and 0.1 against 1.0 is -20
    // dB. In the second case samples 441 and 470 lie at 10.0 and 10.7 ms, so their energies add to
    // 0.5; the right side's 0.25 is half of that, -3.01 dB. In the third, 96 * 75 + 95 is the last
    // sample of step 75 and must not round up to 76. In the fourth, the sample at 200 ms must not
    // set the reference either, so the 0.1 at 5 ms reads 0 dB.
    const Case cases[] = {
        { "a loud left at 10 ms, a right 20 dB down at 30 ms",
          48000.0,
          { { 480, 1.0f } },
          { { 1440, 0.1f } },
          { { 10, 0.0f }, { 30, -60.0f }, { 0, -60.0f } },
          { { 30, -20.0f }, { 10, -60.0f } } },
        { "two reflections in one step add their energy",
          44100.0,
          { { 441, 0.5f }, { 470, 0.5f } },
          { { 4410, 0.5f } },
          { { 10, 0.0f } },
          { { 100, -3.0103f } } },
        { "the steps follow the rate",
          96000.0,
          { { 96 * 149, 1.0f } },
          { { 96 * 75 + 95, 0.01f } },
          { { 149, 0.0f }, { 148, -60.0f } },
          { { 75, -40.0f }, { 76, -60.0f } } },
        { "what comes after 150 ms is left out",
          48000.0,
          { { 48 * 200, 1.0f }, { 48 * 5, 0.1f } },
          {},
          { { 5, 0.0f } },
          { { 5, -60.0f } } },
        { "the floor holds 60 dB down",
          48000.0,
          { { 0, 1.0f } },
          { { 48 * 2, 1.0e-5f } },
          { { 0, 0.0f } },
          { { 2, -60.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A quarter of a second reaches past the 150 ms shown, which leaves room for the case with
        // a sample at 200 ms.
        auto left = silence (c.rate, 0.25), right = silence (c.rate, 0.25);
        for (const auto& [at, value] : c.left)
            left[(size_t) at] = value;
        for (const auto& [at, value] : c.right)
            right[(size_t) at] = value;
        const auto echogram = ResponseView::makeEchogram (left.data(), right.data(), (int) left.size(), c.rate);
        ASSERT_FALSE (echogram.empty);
        for (const auto& [step, db] : c.leftDb)
            EXPECT_NEAR (echogram.left[(size_t) step], db, 1.0e-3) << "left step " << step;
        for (const auto& [step, db] : c.rightDb)
            EXPECT_NEAR (echogram.right[(size_t) step], db, 1.0e-3) << "right step " << step;
    }
}

TEST (ResponseViewEchogram, NothingToShowGivesAnEmptyEchogram)
{
    auto pattern = silence (48000.0, 0.2);
    const int n = (int) pattern.size();
    EXPECT_TRUE (ResponseView::makeEchogram (pattern.data(), pattern.data(), n, 48000.0).empty) << "silent";
    // From here the pattern holds a sound, so a zero count or a zero rate has to be what empties
    // the result.
    pattern[100] = 1.0f;
    EXPECT_TRUE (ResponseView::makeEchogram (pattern.data(), pattern.data(), 0, 48000.0).empty) << "no samples";
    EXPECT_TRUE (ResponseView::makeEchogram (pattern.data(), pattern.data(), n, 0.0).empty) << "no rate";
    EXPECT_TRUE (ResponseView::makeEchogram (nullptr, nullptr, n, 48000.0).empty) << "no arrays";

    // A mono pattern, passed as both sides, draws the same on both; a short one ends on the floor.
    const auto mono = ResponseView::makeEchogram (pattern.data(), pattern.data(), 48 * 20, 48000.0);
    ASSERT_FALSE (mono.empty);
    EXPECT_EQ (mono.left, mono.right);
    // Sample 100 is at 2.08 ms, so it falls in step 2. The 960 samples passed end with step 19,
    // and step 20 has none.
    EXPECT_FLOAT_EQ (mono.left[2], 0.0f);
    EXPECT_FLOAT_EQ (mono.left[20], ResponseView::kFloorDb);
}

namespace
{
class ResponseViewTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The origin is dropped because the view stands alone here, with no editor around it.
        view.setBounds (PrismoraEditor::pictureBounds().withZeroOrigin()); // as the editor sizes it
        view.setVisible (true);
        // Left: one step at 0 dB at 20 ms; right: one at -20 dB at 60 ms.
        echogram.left.fill (ResponseView::kFloorDb);
        echogram.right.fill (ResponseView::kFloorDb);
        echogram.left[20] = 0.0f;
        echogram.right[60] = -20.0f;
        echogram.empty = false;
        // The second argument is the note saying why the pattern is not heard; empty means that it
        // is heard.
        view.setEarlyPattern (echogram, {});
        view.setBandDecays ({ 1.0f, 2.0f, 3.0f, 4.0f, 3.0f, 2.0f, 1.0f });
    }

    // On the rising edge of the echogram's step at `ms`, at level db.
    juce::Point<int> echogramEdge (float ms, float db) const
    {
        const auto area = view.echogramArea();
        // The width stands for 150 ms, and the level runs down from 0 dB at the top to the floor
        // at the bottom: -30 dB over a floor of -60 dB is half way down.
        return { (int) (area.getX() + area.getWidth() * ms / 150.0f),
                 (int) std::lround (area.getY() + area.getHeight() * db / ResponseView::kFloorDb) };
    }
    // Half a millisecond on is the middle of the step, clear of its rising edge.
    juce::Point<int> echogramPoint (float ms, float db) const { return echogramEdge (ms + 0.5f, db); }

    // The centre of band b's bar at `seconds` up its scale.
    juce::Point<int> barPoint (int band, float seconds) const
    {
        const auto area = view.bandArea();
        // Seven equal slots, with the bar in the middle of each. The height is a share of the
        // current scale, so on a 5 s scale a point at 2 s is 40 % of the way up.
        const float slot = area.getWidth() / 7.0f;
        return { (int) (area.getX() + slot * ((float) band + 0.5f)),
                 (int) (area.getBottom() - area.getHeight() * seconds / view.bandScaleSeconds()) };
    }

    ResponseView view;
    ResponseView::Echogram echogram;
};
} // namespace

TEST_F (ResponseViewTest, DrawsBothSidesOfThePatternAndABarPerBand)
{
    const auto shot = uitest::snapshot (view);

    // Each side rises to its step at its time, in its own colour.
    const auto leftPeak = echogramEdge (20.0f, -30.0f);
    // Both points are on a rising edge below its top: -30 dB under a step that reaches 0 dB, and
    // -50 dB under one that reaches -20 dB.
    const auto rightPeak = echogramEdge (60.0f, -50.0f);
    EXPECT_GT (strengthNear (shot, leftPeak, kAccent), 0.6f);
    EXPECT_GT (strengthNear (shot, rightPeak, kRight), 0.6f);
    EXPECT_EQ (strengthNear (shot, leftPeak, kRight), 0.0f);
    EXPECT_EQ (strengthNear (shot, rightPeak, kAccent), 0.0f);
    // Nothing of either side between its peaks at 0 dB.
    const auto between = echogramPoint (40.0f, -10.0f);
    EXPECT_TRUE (pixelIs (shot, between.x, between.y, kBackground));
    // The right side's step stops at its level.
    const auto aboveRight = echogramEdge (60.0f, -10.0f);
    EXPECT_TRUE (pixelIs (shot, aboveRight.x, aboveRight.y, kBackground));

    // The longest band (4 s) sets a 5 s scale; each bar stands as tall as its decay.
    EXPECT_FLOAT_EQ (view.bandScaleSeconds(), 5.0f);
    // The accent at an alpha of 0x99, or 60 %, so what the snapshot shows is this colour laid over
    // the background.
    const juce::Colour bar (0x997fb5b5);
    struct Row
    {
        int band;
        float seconds;
    };
    for (const Row row : { Row { 0, 1.0f }, Row { 1, 2.0f }, Row { 3, 4.0f }, Row { 6, 1.0f } })
    {
        SCOPED_TRACE (row.band);
        const auto inside = barPoint (row.band, 0.5f * row.seconds);
        // 0.35 s is 7 % of a 5 s scale: enough to clear the bar's top edge, and still inside the
        // area above the 4 s bar.
        const auto above = barPoint (row.band, row.seconds + 0.35f);
        EXPECT_TRUE (pixelIs (shot, inside.x, inside.y, kBackground.overlaidWith (bar), 2));
        EXPECT_TRUE (pixelIs (shot, above.x, above.y, kBackground, 0));
    }
}

TEST_F (ResponseViewTest, APatternThatIsNotHeardIsDimmed)
{
    const auto leftPeak = echogramEdge (20.0f, -30.0f);
    const float heard = strengthNear (uitest::snapshot (view), leftPeak, kAccent);
    // The same echogram with a note, so the note alone accounts for the fainter trace.
    view.setEarlyPattern (echogram, "Not heard: influence at 0 %");
    const float notHeard = strengthNear (uitest::snapshot (view), leftPeak, kAccent);
    EXPECT_GT (notHeard, 0.1f) << "still drawn";
    EXPECT_LT (notHeard, 0.6f * heard);
}

TEST_F (ResponseViewTest, ScaleFitsTheLongestBand)
{
    // Each pair is the longest decay and the scale it must give. A decay equal to a scale keeps it
    // (1 s gives 1 s); one between scales takes a larger one, as 2.6 s gives 3 s and 7 s gives 10
    // s.
    const std::pair<float, float> cases[] = { { 0.3f, 0.5f },  { 1.0f, 1.0f },    { 2.6f, 3.0f },
                                              { 7.0f, 10.0f }, { 59.0f, 100.0f }, { 150.0f, 200.0f } };
    for (const auto& [longest, scale] : cases)
    {
        // The longest decay sits in the third band, so a scale taken from the first or last band
        // alone would fail.
        view.setBandDecays ({ 0.1f, 0.1f, longest, 0.2f, 0.1f, 0.1f, 0.1f });
        EXPECT_FLOAT_EQ (view.bandScaleSeconds(), scale) << longest;
    }
}

TEST_F (ResponseViewTest, RepaintsOnlyWhenAValueChanges)
{
    // Installed after SetUp() has filled the view, so the repaints of that first filling are not
    // counted. The two calls that follow repeat the same values and must ask for nothing.
    auto& recorder = RepaintRecorder::installOn (view);
    view.setEarlyPattern (echogram, {});
    view.setBandDecays ({ 1.0f, 2.0f, 3.0f, 4.0f, 3.0f, 2.0f, 1.0f });
    EXPECT_EQ (recorder.requests, 0);

    view.setBandDecays ({ 1.0f, 2.0f, 3.0f, 4.0f, 3.0f, 2.0f, 1.5f });
    EXPECT_EQ (recorder.take().getBounds(), view.getLocalBounds());
    auto changed = echogram;
    // One step out of the whole pattern is enough to repaint the view in full.
    changed.right[61] = -30.0f;
    view.setEarlyPattern (changed, {});
    EXPECT_EQ (recorder.take().getBounds(), view.getLocalBounds());
    view.setEarlyPattern (changed, "Not heard: e.refl at 0 %");
    EXPECT_EQ (recorder.take().getBounds(), view.getLocalBounds());
}
