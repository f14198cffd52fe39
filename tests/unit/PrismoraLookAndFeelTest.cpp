/*
 * Calls the drawing methods of the look and feel directly on small off-screen images and checks
 * the pixels they leave. Text is compared with a whole reference image or searched for a colour,
 * while fills, outlines, arcs and arrows are probed at chosen points. Each image starts from a
 * known background, so a part that was left unpainted can be told from one painted in the wrong
 * colour. The probe positions follow from the sizes set in each test and must change with them.
 */
#include "ui/PrismoraLookAndFeel.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

using uitest::pixelIs;

namespace
{
const juce::Colour kUnder (0xffff0000); // what lies under the button, to see through a clear fill

// Passes on the colour set on the button, as JUCE does for a button that is not toggled, so a test
// can show whether the drawing makes use of it.
juce::Image drawBackground (PrismoraLookAndFeel& lnf, juce::Button& button, bool highlighted, bool down)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (kUnder);
    lnf.drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId), highlighted, down);
    return image;
}

juce::Image drawText (PrismoraLookAndFeel& lnf, juce::TextButton& button, bool highlighted, bool down)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    // On black, the soft edges of the letters are only darker shades of the caption colour, so a
    // grey caption stays grey in each pixel.
    g.fillAll (juce::Colours::black);
    lnf.drawButtonText (g, button, highlighted, down);
    return image;
}

struct MouseState
{
    bool highlighted, down;
};
// The order matters: the test of the unlit button lists its expected fills by the same index.
constexpr MouseState kMouseStates[] = { { false, false }, { true, false }, { false, true }, { true, true } };
} // namespace

TEST (PrismoraLookAndFeel, ButtonTextHeightFollowsButtonHeightUpToSixteen)
{
    PrismoraLookAndFeel lnf;

    struct Case
    {
        int buttonHeight;
        float expectedFontHeight;
        float wrongFontHeight;
    };
    // A button of 10 px expects a font height of 6, and one of 26 px expects 12. At the first
    // button's ratio it would be 15.6, so growth has stopped by then. The wrong heights are one
    // unit larger and show that the comparison can see so small a difference.
    for (const auto& c : { Case { 10, 6.0f, 7.0f }, Case { 26, 12.0f, 13.0f } })
    {
        juce::TextButton button ("HELLO");
        button.setSize (120, c.buttonHeight);
        const auto drawn = drawText (lnf, button, false, false);

        // Draws the same word by hand, centred on one line across the full bounds of the button. A
        // match therefore pins the colour and the placement as well as the font height.
        auto reference = [&] (float fontHeight)
        {
            juce::Image image (juce::Image::ARGB, 120, c.buttonHeight, true);
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            g.setColour (juce::Colour (PrismoraLookAndFeel::kSecondaryText));
            g.setFont (PrismoraLookAndFeel::makeFont (fontHeight));
            g.drawFittedText ("HELLO", button.getLocalBounds(), juce::Justification::centred, 1);
            return image;
        };

        EXPECT_TRUE (uitest::imagesEqual (drawn, reference (c.expectedFontHeight))) << c.buttonHeight;
        EXPECT_FALSE (uitest::imagesEqual (drawn, reference (c.wrongFontHeight))) << c.buttonHeight;
    }
}

TEST (PrismoraLookAndFeel, ToggledOnButtonIsLitWhateverTheMouseDoes)
{
    PrismoraLookAndFeel lnf;
    juce::TextButton button ("SPEC");
    button.setSize (70, 26);
    button.setToggleState (true, juce::dontSendNotification);

    // The faint accent is composited over the red background, just as the drawing should leave it
    // on the image.
    const auto litFill = kUnder.overlaidWith (juce::Colour (PrismoraLookAndFeel::kAccentFaint));
    for (const auto& mouse : kMouseStates)
    {
        SCOPED_TRACE (testing::Message() << "highlighted " << mouse.highlighted << ", down " << mouse.down);
        const auto background = drawBackground (lnf, button, mouse.highlighted, mouse.down);
        // (35, 13) is the middle of the 70 by 26 button, away from the outline. No caption is
        // drawn into this image, so the fill lies bare there.
        EXPECT_TRUE (pixelIs (background, 35, 13, litFill, 1));
        EXPECT_TRUE (pixelIs (background, 35, 0, juce::Colour (PrismoraLookAndFeel::kAccent), 2)); // outline

        // The caption turns teal: some pixel leans green-blue, where an unlit caption stays grey.
        const auto text = drawText (lnf, button, mouse.highlighted, mouse.down);
        bool teal = false;
        // One clearly teal pixel is enough, since the dim edges of the letters may stay below the
        // difference of 30.
        for (int y = 0; y < text.getHeight(); ++y)
            for (int x = 0; x < text.getWidth(); ++x)
                teal = teal || (int) text.getPixelAt (x, y).getGreen() - (int) text.getPixelAt (x, y).getRed() > 30;
        EXPECT_TRUE (teal);
    }
}

TEST (PrismoraLookAndFeel, UnlitButtonFillDependsOnlyOnTheMouse)
{
    PrismoraLookAndFeel lnf;
    juce::TextButton button ("LOAD IMAGE");
    button.setSize (118, 26);
    // The button's own colours are not used.
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::green);
    // Yellow has red and green but no blue, so the channel comparison at the end would catch it,
    // and a green fill would match none of the expected ones.
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::yellow);

    // At rest the fill is clear and the red shows through. Hovering alone gives the panel colour,
    // and a pressed button looks the same with or without the hover.
    const juce::Colour expectedFill[] = { kUnder, juce::Colour (PrismoraLookAndFeel::kPanel),
                                          juce::Colour (PrismoraLookAndFeel::kPressed),
                                          juce::Colour (PrismoraLookAndFeel::kPressed) };
    for (size_t i = 0; i < std::size (kMouseStates); ++i)
    {
        const auto& mouse = kMouseStates[i];
        SCOPED_TRACE (testing::Message() << "highlighted " << mouse.highlighted << ", down " << mouse.down);
        const auto background = drawBackground (lnf, button, mouse.highlighted, mouse.down);
        EXPECT_TRUE (pixelIs (background, 59, 13, expectedFill[i], 1));
        // Unlike the fill, the outline keeps one colour in all four mouse states.
        EXPECT_TRUE (pixelIs (background, 59, 0, juce::Colour (PrismoraLookAndFeel::kRule), 2));
    }

    const auto text = drawText (lnf, button, false, false);
    for (int y = 0; y < text.getHeight(); ++y)
        for (int x = 0; x < text.getWidth(); ++x)
        {
            const auto c = text.getPixelAt (x, y);
            // ASSERT ends the test at the first coloured pixel, where EXPECT could report up to
            // 3068 of them.
            ASSERT_TRUE (c.getRed() == c.getGreen() && c.getGreen() == c.getBlue()) << x << ", " << y;
        }
}

TEST (PrismoraLookAndFeel, LabelsDrawPlainAtTheirFontHeightAndStayOpaqueWhenDisabled)
{
    PrismoraLookAndFeel lnf;

    // Draws one label into its own image, so that two renders differ only by the font or the
    // enabled state passed in.
    auto render = [&] (juce::Font font, bool enabled)
    {
        juce::Label label ({}, "No image loaded");
        label.setSize (200, 30);
        label.setFont (font);
        label.setEnabled (enabled);
        label.setLookAndFeel (&lnf); // the caption colour comes from the scheme
        juce::Image image (juce::Image::ARGB, 200, 30, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        lnf.drawLabel (g, label);
        label.setLookAndFeel (nullptr);
        return image;
    };

    // The reference for the three comparisons below. Neither the extra makeFont flag nor disabling
    // the label may change a pixel, while a height of 14 must, which also rules out that all the
    // images are simply blank.
    const auto plain = render (PrismoraLookAndFeel::makeFont (10.0f), true);
    EXPECT_TRUE (uitest::imagesEqual (plain, render (PrismoraLookAndFeel::makeFont (10.0f, true), true)));
    EXPECT_TRUE (uitest::imagesEqual (plain, render (PrismoraLookAndFeel::makeFont (10.0f), false)));
    EXPECT_FALSE (uitest::imagesEqual (plain, render (PrismoraLookAndFeel::makeFont (14.0f), true)));

    // Full-strength caption colour somewhere in the text.
    int brightest = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x)
            brightest = juce::jmax (brightest, (int) plain.getPixelAt (x, y).getRed());
    // 0x7a is 122, so the brightest red has to lie between 116 and 128. Text that was dimmed fails
    // this, and so does text drawn brighter than the caption colour.
    EXPECT_NEAR (brightest, 0x7a, 6);
}

TEST (PrismoraLookAndFeel, RotaryPointerAndValueArcFollowTheSliderPosition)
{
    PrismoraLookAndFeel lnf;
    juce::Slider slider;
    // JUCE measures these angles clockwise from twelve o'clock, so the sweep runs 270 degrees from
    // the lower left over the top to the lower right.
    const float start = 1.25f * juce::MathConstants<float>::pi;
    const float end = 2.75f * juce::MathConstants<float>::pi;
    const auto accent = juce::Colour (PrismoraLookAndFeel::kAccent);
    const auto body = juce::Colour (PrismoraLookAndFeel::kPanel);
    const auto track = juce::Colour (PrismoraLookAndFeel::kRule);

    auto render = [&] (float position)
    {
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        lnf.drawRotarySlider (g, 0, 0, 100, 100, position, start, end, slider);
        return image;
    };

    // Centre (50, 50), track radius 46, body radius 42; the pointer sits at 0.2..0.9 of the body.
    const auto atMinimum = render (0.0f);
    // The point lies 18 px left of the centre and 18 below it, so 25.5 px away on the diagonal.
    // The pointer covers 8.4 to 37.8 px of the 42 px body, so it must pass here.
    EXPECT_TRUE (uitest::pixelNear (atMinimum, 32, 68, accent, 1, 8)); // down-left: the start of the sweep
    EXPECT_TRUE (pixelIs (atMinimum, 68, 68, body, 2));
    // 46 px straight above the centre, which is on the track and halfway through the sweep.
    EXPECT_TRUE (uitest::pixelNear (atMinimum, 50, 4, track, 1, 8)); // top of the track, not yet reached
    EXPECT_FALSE (uitest::pixelNear (atMinimum, 50, 4, accent, 1, 40));

    const auto atMaximum = render (1.0f);
    EXPECT_TRUE (uitest::pixelNear (atMaximum, 68, 68, accent, 1, 8)); // down-right: the end of the sweep
    EXPECT_TRUE (pixelIs (atMaximum, 32, 68, body, 2));
    EXPECT_TRUE (uitest::pixelNear (atMaximum, 50, 4, accent, 1, 8));
    // 47 px straight below the centre, within the 90 degrees that the sweep leaves out. A
    // tolerance of 0 means that the background must be untouched.
    EXPECT_TRUE (pixelIs (atMaximum, 50, 97, juce::Colours::black, 0)); // the gap at the bottom
}

// The pre-delay's sync selector: an unlit toggle's fill and outline, a drop-down arrow at its right
// end, and its text kept clear of the arrow.
TEST (PrismoraLookAndFeel, SelectorDrawsADropDownArrowInTheTogglesLook)
{
    PrismoraLookAndFeel lnf;
    juce::ComboBox box;
    box.setSize (90, 18);
    const auto zone = PrismoraLookAndFeel::comboBoxArrowZone (90, 18);
    // The zone is the right-hand 16 px at full height, from 90 - 16 = 74. The pixel positions
    // below are derived from it, so a mismatch ends the test here.
    ASSERT_EQ (zone, juce::Rectangle<int> (74, 0, 16, 18));

    struct Case
    {
        bool down;
        juce::Colour fill;
    };
    for (const auto& c : { Case { false, kUnder }, Case { true, juce::Colour (PrismoraLookAndFeel::kPressed) } })
    {
        SCOPED_TRACE (testing::Message() << "down " << c.down);
        juce::Image image (juce::Image::ARGB, 90, 18, true);
        {
            // The graphics context is gone at the end of this scope, so drawing is finished before
            // the pixels are read.
            juce::Graphics g (image);
            g.fillAll (kUnder);
            lnf.drawComboBox (g, 90, 18, c.down, 0, 0, 90, 18, box);
        }
        EXPECT_TRUE (pixelIs (image, 20, 9, c.fill, 1));
        EXPECT_TRUE (pixelIs (image, 45, 0, juce::Colour (PrismoraLookAndFeel::kRule), 2)); // outline
        // The arrow, pointing down: solid in the middle of its zone, and narrower below than above.
        const auto centre = zone.getCentre();
        // The centre of the zone is (82, 9), so this looks at (81, 8) inside the arrow. The next
        // check, at (79, 7), has a wide tolerance because it may meet a soft edge. Three rows
        // lower, at (79, 10), the arrow must already have narrowed and left the fill.
        EXPECT_TRUE (
            pixelIs (image, centre.x - 1, centre.y - 1, juce::Colour (PrismoraLookAndFeel::kSecondaryText), 8));
        EXPECT_TRUE (
            pixelIs (image, centre.x - 3, centre.y - 2, juce::Colour (PrismoraLookAndFeel::kSecondaryText), 40));
        EXPECT_TRUE (pixelIs (image, centre.x - 3, centre.y + 1, c.fill, 8));
        EXPECT_TRUE (pixelIs (image, zone.getX() + 1, centre.y, c.fill, 1));
    }

    juce::Label label;
    lnf.positionComboBoxText (box, label);
    // The text has to end by x = 74 and still be wider than 60 px, so a label squeezed to nothing
    // would not pass.
    EXPECT_LE (label.getRight(), zone.getX());
    EXPECT_GT (label.getWidth(), 60);
}
