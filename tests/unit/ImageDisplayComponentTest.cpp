#include "ui/ImageDisplayComponent.h"
#include "support/UiTestSupport.h"
#include "ui/PluginEditor.h"
#include "ui/PrismoraLookAndFeel.h"

#include <gtest/gtest.h>

using uitest::pixelIs;

namespace
{
// The panel as the editor lays it out; positions below follow from its size.
const int kW = PrismoraEditor::pictureBounds().getWidth();
const int kH = PrismoraEditor::pictureBounds().getHeight();
const juce::Colour kBackground (PrismoraLookAndFeel::kBackground);
const juce::Colour kBlack (0xff000000);

// The panel at its editor size, showing a picture that fills it (a black one by default, so that
// every overlay pixel stands out).
struct Display
{
    Display()
    {
        display.setSize (kW, kH);
        display.image = uitest::solidImage (kW, kH, kBlack);
    }

    juce::Image withResult (const std::function<void (ImageAnalysisResult&)>& edit, int mode)
    {
        display.analysisResult = {};
        edit (display.analysisResult);
        display.analysisResult.valid = true;
        display.displayMode = mode;
        return uitest::snapshot (display);
    }

    ImageDisplayComponent display;
};

bool lit (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue() > 12; }

// The border line straddles the two outermost pixel rows and columns; the tests look inside it.
constexpr int kInset = 2;

// Height of the lit run in column x, rising from inside the bottom border (plus the border's share).
int columnHeight (const juce::Image& image, int x)
{
    int height = 0;
    for (int y = kH - 1 - kInset; y > 0 && lit (image.getPixelAt (x, y)); --y)
        ++height;
    return height == 0 ? 0 : height + kInset;
}

template <typename Visit> void forEachInside (const juce::Image& image, Visit&& visit)
{
    for (int y = kInset; y < kH - kInset; ++y)
        for (int x = kInset; x < kW - kInset; ++x)
            visit (x, y, image.getPixelAt (x, y));
}

int countLit (const juce::Image& image)
{
    int count = 0;
    forEachInside (image, [&] (int, int, juce::Colour c) { count += lit (c) ? 1 : 0; });
    return count;
}
} // namespace

TEST (ImageDisplayComponent, PictureIsScaledUniformlyAndCentred)
{
    const auto red = juce::Colour (0xffff0000);
    struct Case
    {
        int width, height;
    };
    // Reduced and enlarged alike: as tall as the panel, twice as wide, centred (on whole pixels, for
    // a panel of this size).
    const int drawnWidth = 2 * kH, left = (kW - drawnWidth) / 2;
    ASSERT_LT (drawnWidth, kW);
    ASSERT_EQ ((kW - drawnWidth) % 2, 0);
    for (const auto& c : { Case { 2000, 1000 }, Case { 100, 50 } })
    {
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height);
        ImageDisplayComponent display;
        display.setSize (kW, kH);
        display.image = uitest::solidImage (c.width, c.height, red);
        const auto shot = uitest::snapshot (display);

        EXPECT_TRUE (pixelIs (shot, left - 1, kH / 2, kBackground, 0));
        EXPECT_TRUE (pixelIs (shot, left, kH / 2, red, 0));
        EXPECT_TRUE (pixelIs (shot, left + drawnWidth - 1, kH / 2, red, 0));
        EXPECT_TRUE (pixelIs (shot, left + drawnWidth, kH / 2, kBackground, 0));
        EXPECT_TRUE (pixelIs (shot, kW / 2, 2, red, 0));
        EXPECT_TRUE (pixelIs (shot, kW / 2, kH - 3, red, 0));
    }
}

TEST (ImageDisplayComponent, WithoutPictureShowsTheHintAndNoOverlay)
{
    ImageDisplayComponent display;
    display.setSize (kW, kH);
    display.analysisResult.valid = true;
    display.displayMode = 0;
    const auto shot = uitest::snapshot (display);

    int hintPixels = 0, other = 0;
    forEachInside (shot,
                   [&] (int x, int y, juce::Colour c)
                   {
                       if (c == kBackground)
                           return;
                       const bool inHint = std::abs (x - kW / 2) < 120 && std::abs (y - kH / 2) < 30;
                       (inHint ? hintPixels : other)++;
                   });
    EXPECT_GT (hintPixels, 100); // the two lines of text
    EXPECT_EQ (other, 0);        // and nothing else: no bars along the bottom
}

TEST (ImageDisplayComponent, ProgressVeilShowsWhileBelowOne)
{
    const auto red = juce::Colour (0xffff0000);
    const auto underVeil = red.overlaidWith (juce::Colour (0xb2000000));
    const auto track = juce::Colour (PrismoraLookAndFeel::kPanel);
    const auto fill = juce::Colour (PrismoraLookAndFeel::kAccent);

    struct Case
    {
        float progress;
        juce::Colour corner, trackLeft, trackRight;
    };
    // The track spans x 24 .. kW - 24 and the middle eighth of the height (0.44 .. 0.56); the fill
    // grows from its left end.
    const Case cases[] = {
        { -1.0f, red, red, red },
        { 0.0f, underVeil, track, track },
        { 0.5f, underVeil, fill, track },
        { 1.0f, red, red, red },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "progress " << c.progress);
        ImageDisplayComponent display;
        display.setSize (kW, kH);
        display.image = uitest::solidImage (kW, kH, red);
        display.analysisProgress = c.progress;
        const auto shot = uitest::snapshot (display);
        EXPECT_TRUE (pixelIs (shot, 100, kH - 20, c.corner, 1));
        EXPECT_TRUE (pixelIs (shot, 300, kH / 2, c.trackLeft, 1));
        EXPECT_TRUE (pixelIs (shot, 800, kH / 2, c.trackRight, 1));
    }
}

TEST (ImageDisplayComponent, DropHighlightTintsThePanel)
{
    ImageDisplayComponent display;
    display.setSize (kW, kH);
    display.fileDragEnter ({ "/tmp/a.png" }, 10, 10);
    ASSERT_TRUE (display.isDragOver);
    const auto shot = uitest::snapshot (display);
    EXPECT_TRUE (pixelIs (shot, 600, kH - 20, kBackground.overlaidWith (juce::Colour (0x1f7fb5b5)), 1));
    // The teal outline one pixel in, half under the border.
    const auto edge = shot.getPixelAt (300, 1);
    EXPECT_GT ((int) edge.getGreen() - (int) edge.getRed(), 20) << edge.toDisplayString (true);

    display.fileDragExit ({ "/tmp/a.png" });
    EXPECT_FALSE (display.isDragOver);
    EXPECT_TRUE (pixelIs (uitest::snapshot (display), 600, kH - 20, kBackground, 0));
}

TEST (ImageDisplayComponent, DropsPassOnTheFirstFileWithAPictureExtension)
{
    struct Case
    {
        juce::StringArray files;
        bool interested;
        const char* passed; // nullptr: nothing is handed on
    };
    const Case cases[] = {
        { { "/photos/photo.JPG" }, true, "/photos/photo.JPG" },
        { { "/photos/photo.tiff" }, false, nullptr },
        { { "/photos/photo" }, false, nullptr },
        { { "/photos/a.txt", "/photos/b.png" }, true, "/photos/b.png" },
        { { "/photos/c.jpeg", "/photos/d.gif" }, true, "/photos/c.jpeg" },
        { { "/photos/e.Bmp" }, true, "/photos/e.Bmp" },
        { { "/photos/png" }, false, nullptr },
        { {}, false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.files.joinIntoString (", "));
        ImageDisplayComponent display;
        juce::StringArray received;
        display.onImageDropped = [&] (const juce::File& file) { received.add (file.getFullPathName()); };

        EXPECT_EQ (display.isInterestedInFileDrag (c.files), c.interested);
        display.fileDragEnter (c.files, 0, 0);
        display.filesDropped (c.files, 0, 0);
        EXPECT_FALSE (display.isDragOver);
        if (c.passed == nullptr)
            EXPECT_TRUE (received.isEmpty());
        else
            EXPECT_EQ (received, juce::StringArray (c.passed));
    }
}

TEST (ImageDisplayComponent, ChromaticBellPeaksAtTheBrightness)
{
    Display d;
    const int firstBar = 16, lastBar = 1051; // centre columns of bars 0 and 31
    const int peak = juce::roundToInt (0.22f * kH);

    const auto dark = d.withResult ([] (ImageAnalysisResult& r) { r.brightness = 0.0f; }, 0);
    EXPECT_NEAR (columnHeight (dark, firstBar), peak, 1);
    EXPECT_LE (columnHeight (dark, lastBar), 2);

    const auto bright = d.withResult ([] (ImageAnalysisResult& r) { r.brightness = 1.0f; }, 0);
    EXPECT_NEAR (columnHeight (bright, lastBar), peak, 1);
    EXPECT_LE (columnHeight (bright, firstBar), 2);

    // Bars leave a gap between them.
    EXPECT_EQ (columnHeight (dark, 33), 0);
}

TEST (ImageDisplayComponent, StructuralSpokesStartUpAndTurnClockwise)
{
    Display d;
    // The radius at roomSize 1 is 0.35 of the height, the spokes half that: looked at 0.8 along.
    const int cx = kW / 2, cy = kH / 2, along = juce::roundToInt (0.8f * 0.175f * (float) kH);
    struct Case
    {
        int spoke, dx, dy;
    };
    for (const auto& c : { Case { 0, 0, -along }, Case { 2, along, 0 }, Case { 4, 0, along }, Case { 6, -along, 0 } })
    {
        SCOPED_TRACE (testing::Message() << "spoke " << c.spoke);
        const auto shot = d.withResult (
            [&] (ImageAnalysisResult& r)
            {
                r.roomSize = 1.0f;
                r.lineGains.fill (0.0f);
                r.lineGains[(size_t) c.spoke] = 1.0f;
            },
            1);
        EXPECT_TRUE (lit (shot.getPixelAt (cx + c.dx, cy + c.dy)));
        EXPECT_FALSE (lit (shot.getPixelAt (cx - c.dx, cy - c.dy)));
        EXPECT_FALSE (lit (shot.getPixelAt (cx + c.dy, cy + c.dx)));
    }

    const auto full = d.withResult ([] (ImageAnalysisResult& r) { r.roomSize = 0.5f; }, 1);
    EXPECT_TRUE (lit (full.getPixelAt (cx + juce::roundToInt (0.175f * (float) kH), cy))); // the circle
    EXPECT_GT (countLit (full), 300);

    const auto collapsed = d.withResult ([] (ImageAnalysisResult& r) { r.roomSize = 0.0f; }, 1);
    int away = 0;
    forEachInside (collapsed, [&] (int x, int y, juce::Colour c)
                   { away += lit (c) && (std::abs (x - cx) > 1 || std::abs (y - cy) > 1) ? 1 : 0; });
    EXPECT_EQ (away, 0);
}

TEST (ImageDisplayComponent, SpectralMetersShowDampingAsOpacityAndDepthAsLength)
{
    Display d;
    // Rows of 7 pixels from 31 above the bottom: low meter, high, then modulation (looked at 3 rows
    // in); meters span x 12 .. kW - 12.
    const int low = kH - 28, high = kH - 19, modulation = kH - 10;
    const auto shot = d.withResult (
        [] (ImageAnalysisResult& r)
        {
            r.lfDamping = 1.0f;
            r.hfDamping = 0.0f;
            r.modDepth = 0.5f;
        },
        2);
    EXPECT_TRUE (pixelIs (shot, 500, low, kBlack, 0));                                       // fully faded
    EXPECT_TRUE (pixelIs (shot, 500, high, juce::Colour (PrismoraLookAndFeel::kAccent), 1)); // fully opaque
    EXPECT_TRUE (pixelIs (shot, 520, modulation, kBlack.overlaidWith (juce::Colour (0x807fb5b5)), 1));
    EXPECT_TRUE (pixelIs (shot, 540, modulation, kBlack, 0)); // half of 1044 ends at x 534

    const auto still = d.withResult (
        [] (ImageAnalysisResult& r)
        {
            r.lfDamping = 0.0f;
            r.modDepth = 0.0f;
        },
        2);
    EXPECT_TRUE (pixelIs (still, 500, low, juce::Colour (0xffc07060), 1));
    EXPECT_TRUE (pixelIs (still, 14, modulation, kBlack, 0));

    // Out-of-range analysis values clamp instead of wrapping the alpha.
    const auto outOfRange = d.withResult ([] (ImageAnalysisResult& r) { r.lfDamping = -0.5f; }, 2);
    EXPECT_TRUE (pixelIs (outOfRange, 500, low, juce::Colour (0xffc07060), 1));
}

TEST (ImageDisplayComponent, TexturalGridDarkensTowardsTheTopLeft)
{
    Display d;
    const auto shot = d.withResult ([] (ImageAnalysisResult&) {}, 3);
    // Grid: 0.22 of the height wide, 10 pixels in from the right and the top, eight cells a side
    // starting one pixel in; each cell looked at in its middle.
    const float size = 0.22f * (float) kH, cell = size / 8.0f, left = (float) kW - size - 10.0f;
    const auto middle = [&] (float start, int i)
    { return (int) (start + 1.0f + (float) i * cell + cell / 2.0f - 1.0f); };
    const auto topLeft = shot.getPixelAt (middle (left, 0), middle (10.0f, 0));
    const auto bottomRight = shot.getPixelAt (middle (left, 7), middle (10.0f, 7));
    EXPECT_NEAR (topLeft.getGreen(), 0.15 * 181, 3);
    EXPECT_NEAR (bottomRight.getGreen(), 0.70 * 181, 3);
    EXPECT_FALSE (lit (shot.getPixelAt ((int) left - 15, 30))); // left of the grid
}

TEST (ImageDisplayComponent, OverlayNeedsAValidResultAndAKnownMode)
{
    Display d;
    d.display.analysisResult.valid = false;
    EXPECT_EQ (countLit (uitest::snapshot (d.display)), 0);

    EXPECT_EQ (countLit (d.withResult ([] (ImageAnalysisResult&) {}, 4)), 0);
    EXPECT_EQ (countLit (d.withResult ([] (ImageAnalysisResult&) {}, -1)), 0);
    for (int mode = 0; mode < 4; ++mode)
        EXPECT_GT (countLit (d.withResult ([] (ImageAnalysisResult&) {}, mode)), 0) << mode;
}
