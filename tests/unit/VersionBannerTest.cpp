#include "ui/VersionBanner.h"
#include "support/UiTestSupport.h"
#include "ui/PrismoraLookAndFeel.h"

#include <gtest/gtest.h>

using uitest::pixelIs;

namespace
{
class VersionBannerTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        banner = std::make_unique<VersionBanner>();
        banner->setLookAndFeel (&lookAndFeel);
        banner->setSize (1100, 36);
    }

    void TearDown() override
    {
        banner->setLookAndFeel (nullptr);
        banner.reset();
        UiTest::TearDown();
    }

    static void announce (VersionChecker::UpdateStatus status, const juce::String& version = "1.2.0")
    {
        VersionChecker::getInstance().applyCheckResult (status, version, "https://example.invalid/update");
    }

    PrismoraLookAndFeel lookAndFeel;
    std::unique_ptr<VersionBanner> banner;
};

bool isTextPixel (juce::Colour c)
{
    return c.getGreen() > 0x50 && c.getGreen() > c.getRed() + 20; // teal glyph ink on the dark strip
}
} // namespace

TEST_F (VersionBannerTest, MessageNamesTheVersionOnlyWhenKnown)
{
    EXPECT_EQ (VersionBanner::messageFor ("1.2.0"),
               "UPDATE AVAILABLE - v1.2.0: download the latest version of Prismora.");
    EXPECT_EQ (VersionBanner::messageFor (""), "UPDATE AVAILABLE: download the latest version of Prismora.");
}

TEST_F (VersionBannerTest, HiddenAndClickThroughWhileUpToDate)
{
    EXPECT_EQ (banner->getStatus(), VersionChecker::UpToDate);
    EXPECT_FALSE (banner->isVisible());
    EXPECT_FALSE (banner->getDownloadButton().isVisible());
    EXPECT_FALSE (banner->hitTest (500, 18));

    // Nothing is painted either.
    const auto shot = uitest::snapshot (*banner);
    EXPECT_EQ (shot.getPixelAt (500, 1).getAlpha(), 0);
    EXPECT_EQ (shot.getPixelAt (5, 18).getAlpha(), 0);
}

TEST_F (VersionBannerTest, AnnouncedUpdateShowsStripTextAndButton)
{
    announce (VersionChecker::UpdateAvailable);

    EXPECT_TRUE (banner->isVisible());
    EXPECT_TRUE (banner->hitTest (500, 18));
    EXPECT_TRUE (banner->getDownloadButton().isVisible());
    EXPECT_EQ (banner->getDownloadButton().getBounds(), juce::Rectangle<int> (952, 6, 136, 24));
    EXPECT_EQ (banner->getDownloadButton().getButtonText(), "Download Update");

    const auto shot = uitest::snapshot (*banner);
    EXPECT_TRUE (pixelIs (shot, 500, 0, juce::Colour (PrismoraLookAndFeel::kAccent)));
    EXPECT_TRUE (pixelIs (shot, 500, 1, juce::Colour (PrismoraLookAndFeel::kAccent)));
    EXPECT_TRUE (pixelIs (shot, 500, 35, juce::Colour (PrismoraLookAndFeel::kRule)));
    EXPECT_TRUE (pixelIs (shot, 5, 18, juce::Colour (0xff232323)));

    int ink = 0;
    for (int y = 2; y < 35; ++y)
        for (int x = 12; x < 600; ++x)
            ink += isTextPixel (shot.getPixelAt (x, y)) ? 1 : 0;
    EXPECT_GT (ink, 200);
}

TEST_F (VersionBannerTest, RequiredUpdateLooksLikeAnAvailableOne)
{
    announce (VersionChecker::UpdateAvailable);
    const auto available = uitest::snapshot (*banner);
    announce (VersionChecker::UpdateRequired);
    EXPECT_EQ (banner->getStatus(), VersionChecker::UpdateRequired);
    EXPECT_TRUE (uitest::imagesEqual (available, uitest::snapshot (*banner)));
}

TEST_F (VersionBannerTest, BackToUpToDateHidesEverything)
{
    announce (VersionChecker::UpdateAvailable);
    announce (VersionChecker::UpToDate, "");
    EXPECT_FALSE (banner->isVisible());
    EXPECT_FALSE (banner->getDownloadButton().isVisible());
    EXPECT_FALSE (banner->hitTest (500, 18));
}

TEST_F (VersionBannerTest, LongMessageEndsInAnEllipsisBeforeTheButton)
{
    announce (VersionChecker::UpdateAvailable, "1.2.0-" + juce::String::repeatedString ("preview", 40));
    const auto shot = uitest::snapshot (*banner);

    // The text area ends at x 940; the button starts at 952.
    int inkNearEnd = 0;
    for (int y = 2; y < 35; ++y)
    {
        for (int x = 900; x < 940; ++x)
            inkNearEnd += isTextPixel (shot.getPixelAt (x, y)) ? 1 : 0;
        for (int x = 940; x < 952; ++x)
            ASSERT_TRUE (pixelIs (shot, x, y, juce::Colour (0xff232323)));
    }
    EXPECT_GT (inkNearEnd, 0); // the text runs up to its limit, cut there
}
