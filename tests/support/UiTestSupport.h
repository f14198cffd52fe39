#pragma once

#include "plugin/VersionChecker.h"
#include "ui/UpdateDismissal.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// Shared pieces for tests that paint components offscreen and read their pixels.
namespace uitest
{
// Fixture base: no request ever leaves a test process, and the process-wide update status and
// the banner's "Later" are put back after each test, so a banner shown or put off by one test
// cannot leak into the next.
class UiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VersionChecker::disableChecks();
        UpdateDismissal::shared().forget();
    }
    void TearDown() override
    {
        auto& checker = VersionChecker::getInstance();
        if (checker.getStatus() != VersionChecker::UpToDate)
            checker.applyCheckResult (VersionChecker::UpToDate, {}, {});
        UpdateDismissal::shared().forget();
    }
};

inline juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds());
}

inline juce::Image solidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

inline bool sameColour (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance &&
           std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance &&
           std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance &&
           std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

// Compares the pixel at (x, y) with an ARGB value, channel by channel.
inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected,
                                           int tolerance = 0)
{
    const auto actual = image.getPixelAt (x, y);
    if (sameColour (actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString (true)
                                         << ", expected " << expected.toDisplayString (true) << " within " << tolerance;
}

// True when some pixel within radius of (x, y) has the colour: for thin antialiased strokes.
inline ::testing::AssertionResult pixelNear (const juce::Image& image, int x, int y, juce::Colour expected, int radius,
                                             int tolerance)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (sameColour (image.getPixelAt (x + dx, y + dy), expected, tolerance))
                return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no pixel near (" << x << ", " << y << ") is "
                                         << expected.toDisplayString (true);
}

inline bool imagesEqual (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// A PNG written to a temporary file that is deleted with this object.
class TemporaryPicture
{
public:
    TemporaryPicture (int width, int height, juce::Colour colour, const juce::String& suffix = ".png") : file (suffix)
    {
        juce::FileOutputStream stream (file.getFile());
        juce::PNGImageFormat().writeImageToStream (solidImage (width, height, colour), stream);
    }

    juce::File getFile() const { return file.getFile(); }

private:
    juce::TemporaryFile file;
};
} // namespace uitest
