/*
 * Exercises the update strip from three sides: what it shows for a given checker status, how
 * "Later" puts an update off, and which address finally reaches the program that opens a page. The
 * first group feeds results into the process-wide checker through announce() and then looks at
 * visibility, hit testing and snapshot pixels. The put-off rule is also tested on its own as a
 * table of histories. The two launch tests give each banner an offline checker of its own and walk
 * the same list of addresses, first with a recording callback, then with a real child process
 * found through PATH. Clicks are posted, so a test has to pump messages before it looks at their
 * effect.
 */
#include "ui/VersionBanner.h"
#include "plugin/MessagePump.h"
#include "support/UiTestSupport.h"
#include "ui/PrismoraLookAndFeel.h"
#include "ui/UpdateDismissal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using uitest::pixelIs;

namespace
{
// Owns one banner on the process-wide checker. Its size of 1100 by 36 is part of the tests: the
// button bounds and the pixel positions below are worked out from it.
class VersionBannerTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        // The base class goes first here and last in TearDown(), so the banner lives wholly inside
        // the environment it sets up.
        UiTest::SetUp();
        banner = std::make_unique<VersionBanner>();
        banner->setLookAndFeel (&lookAndFeel);
        banner->setSize (1100, 36);
    }

    void TearDown() override
    {
        // JUCE components do not own their look-and-feel, and its destructor asserts while
        // something still refers to it. The banner therefore lets go before either object is
        // destroyed.
        banner->setLookAndFeel (nullptr);
        banner.reset();
        UiTest::TearDown();
    }

    // Hands a result straight to the checker as if a check had just ended, so no request is
    // needed. The tests look at the banner right after this call without pumping messages, so a
    // change of status has to reach it synchronously. A new version under an unchanged status does
    // not reach it; a test then calls refresh() itself.
    static void announce (VersionChecker::UpdateStatus status, const juce::String& version = "1.2.0")
    {
        VersionChecker::getInstance().applyCheckResult (status, version, "https://example.invalid/update");
    }

    // Declared before the banner, so it would still be destroyed after it if TearDown() had not
    // already parted them.
    PrismoraLookAndFeel lookAndFeel;
    std::unique_ptr<VersionBanner> banner;
};

// The strip's background 0x232323 fails the first condition, as 0x23 is below 0x50. A neutral
// light grey passes that one but fails the second: with red and green both 200, green would have
// to exceed 220.
bool isTextPixel (juce::Colour c)
{
    return c.getGreen() > 0x50 && c.getGreen() > c.getRed() + 20; // teal glyph ink on the dark strip
}
} // namespace

TEST_F (VersionBannerTest, MessageNamesTheVersionOnlyWhenKnown)
{
    EXPECT_EQ (VersionBanner::messageFor ("1.2.0"),
               "UPDATE AVAILABLE - v1.2.0: download the latest version of Prismora.");
    // Without a version the whole " - v..." part goes, so no bare "v" is left in the sentence.
    EXPECT_EQ (VersionBanner::messageFor (""), "UPDATE AVAILABLE: download the latest version of Prismora.");
}

TEST_F (VersionBannerTest, HiddenAndClickThroughWhileUpToDate)
{
    EXPECT_EQ (banner->getStatus(), VersionChecker::UpToDate);
    EXPECT_FALSE (banner->isVisible());
    EXPECT_FALSE (banner->getDownloadButton().isVisible());
    // The middle of the strip, the same point that must be hit once an update is announced. A miss
    // lets the click through to whatever lies below.
    EXPECT_FALSE (banner->hitTest (500, 18));

    // Nothing is painted either.
    const auto shot = uitest::snapshot (*banner);
    // Both points are ones an announced strip paints: its accent line at y 1 and its background
    // near the left edge.
    EXPECT_EQ (shot.getPixelAt (500, 1).getAlpha(), 0);
    EXPECT_EQ (shot.getPixelAt (5, 18).getAlpha(), 0);
}

TEST_F (VersionBannerTest, AnnouncedUpdateShowsStripTextAndButton)
{
    announce (VersionChecker::UpdateAvailable);

    EXPECT_TRUE (banner->isVisible());
    EXPECT_TRUE (banner->hitTest (500, 18));
    EXPECT_TRUE (banner->getDownloadButton().isVisible());
    // From the left: 880 + 136 ends at 1016, 8 pixels before "Later" at 1024, which ends at 1088
    // and leaves 12 to the right edge. Vertically 6 + 24 + 6 fills the 36.
    EXPECT_EQ (banner->getDownloadButton().getBounds(), juce::Rectangle<int> (880, 6, 136, 24));
    EXPECT_EQ (banner->getDownloadButton().getButtonText(), "Download Update");
    EXPECT_TRUE (banner->getLaterButton().isVisible());
    EXPECT_EQ (banner->getLaterButton().getBounds(), juce::Rectangle<int> (1024, 6, 64, 24));
    EXPECT_EQ (banner->getLaterButton().getButtonText(), "Later");

    const auto shot = uitest::snapshot (*banner);
    EXPECT_TRUE (pixelIs (shot, 500, 0, juce::Colour (PrismoraLookAndFeel::kAccent)));
    EXPECT_TRUE (pixelIs (shot, 500, 1, juce::Colour (PrismoraLookAndFeel::kAccent)));
    EXPECT_TRUE (pixelIs (shot, 500, 35, juce::Colour (PrismoraLookAndFeel::kRule)));
    EXPECT_TRUE (pixelIs (shot, 5, 18, juce::Colour (0xff232323)));

    // Counts text over y 2 to 34 only, so the accent rows 0 and 1 and the rule in row 35 cannot
    // pass for letters. Of the 33 * 588 = 19404 pixels looked at, more than 200 must be ink; the
    // exact number depends on the font.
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
    // Both announcements use the default version 1.2.0. A different version would change the text
    // and with it the image.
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
    EXPECT_FALSE (banner->getLaterButton().isVisible());
    EXPECT_FALSE (banner->hitTest (500, 18));
}

TEST_F (VersionBannerTest, LongMessageEndsInAnEllipsisBeforeTheButton)
{
    // 6 + 40 * 7 = 286 characters of version, far more than fits in front of the button.
    announce (VersionChecker::UpdateAvailable, "1.2.0-" + juce::String::repeatedString ("preview", 40));
    const auto shot = uitest::snapshot (*banner);

    // The text area ends at x 868; the Download button starts at 880.
    int inkNearEnd = 0;
    for (int y = 2; y < 35; ++y)
    {
        // The last 40 columns of the text area. Ink here shows that the text was cut at the limit
        // and not somewhere well before it.
        for (int x = 828; x < 868; ++x)
            inkNearEnd += isTextPixel (shot.getPixelAt (x, y)) ? 1 : 0;
        // The 12 columns between text and button must be bare background in every row. ASSERT
        // stops at the first wrong pixel instead of reporting up to 396 of them.
        for (int x = 868; x < 880; ++x)
            ASSERT_TRUE (pixelIs (shot, x, y, juce::Colour (0xff232323)));
    }
    EXPECT_GT (inkNearEnd, 0); // the text runs up to its limit, cut there
}

//==============================================================================
TEST (UpdateDismissal, LaterLastsUntilANewerVersionOrARequiredUpdate)
{
    using S = VersionChecker::UpdateStatus;
    // One history: what was showing when "Later" was pressed, what is announced afterwards and
    // whether that stays hidden. When dismissed is false, the next two fields only feed the
    // failure message.
    struct Row
    {
        bool dismissed;
        const char* dismissedVersion;
        S dismissedStatus;
        const char* announcedVersion;
        S announcedStatus;
        bool hidden;
    };
    // A put-off ends with a newer version or with a rise from available to required; a fall from
    // required to available does not end it. Versions compare by number and not as text: 1.10.0 is
    // newer than 1.9.0, " 1.2 " is the same as 1.2.0, and 1.1.9 is older and so stays hidden. An
    // empty version equals itself but is older than 1.0.1.
    const Row rows[] = {
        { true, "1.2.0", VersionChecker::UpdateAvailable, "1.2.0", VersionChecker::UpdateAvailable, true },
        { true, "1.2.0", VersionChecker::UpdateAvailable, " 1.2 ", VersionChecker::UpdateAvailable, true },
        { true, "1.2.0", VersionChecker::UpdateAvailable, "1.1.9", VersionChecker::UpdateAvailable, true },
        { true, "1.2.0", VersionChecker::UpdateAvailable, "1.2.1", VersionChecker::UpdateAvailable, false },
        { true, "1.9.0", VersionChecker::UpdateAvailable, "1.10.0", VersionChecker::UpdateAvailable, false },
        // Put off while only available; now the running version is no longer supported.
        { true, "1.2.0", VersionChecker::UpdateAvailable, "1.2.0", VersionChecker::UpdateRequired, false },
        { true, "1.2.0", VersionChecker::UpdateRequired, "1.2.0", VersionChecker::UpdateRequired, true },
        { true, "1.2.0", VersionChecker::UpdateRequired, "1.2.0", VersionChecker::UpdateAvailable, true },
        { true, "1.2.0", VersionChecker::UpdateRequired, "1.3", VersionChecker::UpdateRequired, false },
        { true, "", VersionChecker::UpdateAvailable, "", VersionChecker::UpdateAvailable, true },
        { true, "", VersionChecker::UpdateAvailable, "1.0.1", VersionChecker::UpdateAvailable, false },
        // "Later" on a banner that shows nothing puts nothing off.
        { true, "1.2.0", VersionChecker::UpToDate, "1.2.0", VersionChecker::UpdateAvailable, false },
        { false, "", VersionChecker::UpToDate, "1.2.0", VersionChecker::UpdateAvailable, false },
    };

    for (const auto& row : rows)
    {
        // A new record for each row, so one row's put-off cannot hide the next row's announcement.
        UpdateDismissal record;
        if (row.dismissed)
            record.dismiss (row.dismissedVersion, row.dismissedStatus);
        EXPECT_EQ (record.hides (row.announcedVersion, row.announcedStatus), row.hidden)
            << row.dismissedVersion << "/" << row.dismissedStatus << " then " << row.announcedVersion << "/"
            << row.announcedStatus;

        // Whatever the row expected before, nothing may stay hidden once the record has been
        // forgotten.
        record.forget();
        EXPECT_FALSE (record.hides (row.announcedVersion, row.announcedStatus));
    }
}

TEST_F (VersionBannerTest, LaterHidesTheBannerUntilANewerVersionIsAnnounced)
{
    announce (VersionChecker::UpdateAvailable, "1.2.0");
    ASSERT_TRUE (banner->isAnnouncing());

    // triggerClick() only posts the click, so the put-off happens while the next line pumps
    // messages.
    banner->getLaterButton().triggerClick();
    ASSERT_TRUE (MessagePump::runUntil ([&] { return !banner->isAnnouncing(); }, 2000));
    EXPECT_FALSE (banner->isVisible());
    EXPECT_FALSE (banner->hitTest (500, 18));
    EXPECT_FALSE (banner->getDownloadButton().isVisible());
    EXPECT_FALSE (banner->getLaterButton().isVisible());
    EXPECT_EQ (uitest::snapshot (*banner).getPixelAt (500, 1).getAlpha(), 0);

    // The same version announced again, and a banner made afterwards (the next window), stay away.
    announce (VersionChecker::UpToDate, "");
    // Passing through UpToDate makes this a real change of status, which gives the banner every
    // chance to come back.
    announce (VersionChecker::UpdateAvailable, "1.2.0");
    EXPECT_FALSE (banner->isAnnouncing());
    // The put-off is kept outside the banner: this one never saw a click and still has to start
    // hidden.
    VersionBanner nextWindow;
    EXPECT_FALSE (nextWindow.isAnnouncing());
    EXPECT_FALSE (nextWindow.isVisible());

    // A newer version under the same status tells no listener; the next refresh shows it.
    announce (VersionChecker::UpdateAvailable, "1.3.0");
    EXPECT_EQ (banner->getStatus(), VersionChecker::UpdateAvailable);
    banner->refresh();
    nextWindow.refresh();
    EXPECT_TRUE (banner->isAnnouncing());
    EXPECT_TRUE (banner->isVisible());
    EXPECT_TRUE (banner->getLaterButton().isVisible());
    EXPECT_TRUE (nextWindow.isAnnouncing());
    EXPECT_TRUE (pixelIs (uitest::snapshot (*banner), 500, 1, juce::Colour (PrismoraLookAndFeel::kAccent)));
}

TEST_F (VersionBannerTest, LaterInOneWindowHidesTheOthersOnTheirNextRefresh)
{
    VersionBanner other;
    announce (VersionChecker::UpdateRequired, "2.0");
    ASSERT_TRUE (other.isAnnouncing());

    // Called directly instead of through the button, so it takes effect at once and needs no
    // pumping. A required update can be put off as well.
    other.putOff();
    EXPECT_FALSE (other.isAnnouncing());
    EXPECT_TRUE (banner->isAnnouncing()); // not told yet
    banner->refresh();
    EXPECT_FALSE (banner->isAnnouncing());
}

//==============================================================================
namespace
{
// Page that a row falls back to when its own address is refused. It is https and so may be opened,
// while names under .invalid are reserved and never resolve.
constexpr const char* kDefaultPage = "https://prismora.invalid/product-page/prismora/index.html";

// A checker of the test's own that never makes a request, with the given default page.
std::unique_ptr<VersionChecker> offlineChecker (const juce::String& defaultPage)
{
    // The empty version file address is what keeps this checker offline. Results reach it through
    // applyCheckResult() alone.
    return std::make_unique<VersionChecker> (VersionChecker::Options { { {}, defaultPage }, {}, {}, {} });
}

::testing::AssertionResult carriesNothingAShellActsOn (const juce::String& address)
{
    // Steps by character and not by byte, so a multi-byte character is judged as one code point
    // and refused as 0x7f or above. '%' and '&' pass: "%24%28" is accepted, while "$(" already
    // stops at the '$'.
    for (auto p = address.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c >= 0x7f || juce::String ("\"'`$;()!*\\<>|{}^").containsChar (c))
            return ::testing::AssertionFailure() << "character " << (int) c << " in " << address;
    }
    return ::testing::AssertionSuccess();
}

// One case for both launch tests. They branch on an empty launched field, so a row must leave it
// empty only when no page at all may be opened.
struct LaunchRow
{
    const char* name;
    juce::String defaultPage;
    juce::String updateUrl; // as the version file gives it
    juce::String launched;  // what reaches the launcher; empty: nothing does
};

// The version file's address or, when it is refused, the default page; either one encoded, and a
// default page built from a hostile base encoded too.
std::vector<LaunchRow> hostileAddresses (const juce::File& markerFolder)
{
    // Callers pick a folder whose path is made of characters that stay as they are, so it reads
    // the same encoded.
    const auto marker = markerFolder.getChildFile ("marker").getFullPathName();
    // The command would create the marker file if a shell ever ran it, and the real-launcher test
    // looks for that file. A shell expands ${IFS} to blank space, so the command needs no literal
    // space in the address.
    const auto hostileBase = "https://example.com/$(touch${IFS}" + marker + ")";

    // Printable characters with a meaning to a shell are percent-encoded and the address is kept:
    // "$(" becomes "%24%28" and a space "%20". A newline or control character, user information,
    // another scheme or a command in the host refuses the address, and the default page is opened.
    // In "nothing openable at all" the default page is plain http on loopback, which may be
    // fetched but not opened, so nothing is launched. The last row has no address of its own and
    // shows that the default page is encoded too.
    return {
        { "plain", kDefaultPage, "https://example.com/get", "https://example.com/get" },
        { "command substitution", kDefaultPage, "https://example.com/$(touch${IFS}" + marker + ")",
          "https://example.com/%24%28touch%24%7BIFS%7D" + marker + "%29" },
        { "backticks", kDefaultPage, "https://example.com/`touch " + marker + "`",
          "https://example.com/%60touch%20" + marker + "%60" },
        { "quotes and semicolons", kDefaultPage, "https://example.com/\"; touch " + marker + "; echo \"",
          "https://example.com/%22%3B%20touch%20" + marker + "%3B%20echo%20%22" },
        { "single quotes", kDefaultPage, "https://example.com/'$(touch " + marker + ")'",
          "https://example.com/%27%24%28touch%20" + marker + "%29%27" },
        { "pipes and globs", kDefaultPage, "https://example.com/x|touch " + marker + "&!*",
          "https://example.com/x%7Ctouch%20" + marker + "&%21%2A" },
        { "a newline", kDefaultPage, "https://example.com/x\ntouch " + marker, kDefaultPage },
        { "a control character", kDefaultPage, "https://example.com/x\x01y", kDefaultPage },
        { "javascript", kDefaultPage, "javascript:alert(1)", kDefaultPage },
        { "plain http", kDefaultPage, "http://example.com/get", kDefaultPage },
        { "a local file", kDefaultPage, "file:///etc/passwd", kDefaultPage },
        { "user information", kDefaultPage, "https://example.com@evil.example/get", kDefaultPage },
        { "a command in the host", kDefaultPage, "https://$(touch${IFS}" + marker + ").example/", kDefaultPage },
        { "nothing openable at all", "http://127.0.0.1:8080/product-page/prismora/index.html", "javascript:alert(1)",
          "" },
        { "a hostile base's default page", VersionChecker::addressesForBase (hostileBase).productPage, "",
          "https://example.com/%24%28touch%24%7BIFS%7D" + marker + "%29/product-page/prismora/index.html" },
    };
}
} // namespace

TEST_F (VersionBannerTest, DownloadPassesOnlyEncodedHttpsAddressesToTheLauncher)
{
    const juce::File folder ("/nonexistent/prismora-banner"); // only named: nothing runs here
    for (const auto& row : hostileAddresses (folder))
    {
        auto checker = offlineChecker (row.defaultPage);
        juce::StringArray launched;
        // The callback takes the place of the real launcher. Returning true reports the launch as
        // done.
        VersionBanner withRecorder (*checker,
                                    [&] (const juce::String& address)
                                    {
                                        launched.add (address);
                                        return true;
                                    });
        withRecorder.setSize (780, 36);
        checker->applyCheckResult (VersionChecker::UpdateAvailable, "1.2.0", row.updateUrl);
        ASSERT_TRUE (withRecorder.getDownloadButton().isVisible()) << row.name;

        // The button posts its click; a call posted after it runs once the click has been handled.
        bool handled = false;
        withRecorder.getDownloadButton().triggerClick();
        juce::MessageManager::callAsync ([&] { handled = true; });
        ASSERT_TRUE (MessagePump::runUntil ([&] { return handled; }, 2000)) << row.name;

        // The wait above gives an empty list its meaning: the click has been handled and still
        // launched nothing.
        if (row.launched.isEmpty())
        {
            EXPECT_TRUE (launched.isEmpty()) << row.name << ": " << launched.joinIntoString (" ");
            continue;
        }
        // Has to hold before launched[0] is read, and also catches one click that launches twice.
        ASSERT_EQ (launched.size(), 1) << row.name;
        EXPECT_EQ (launched[0], row.launched) << row.name;
        EXPECT_TRUE (carriesNothingAShellActsOn (launched[0])) << row.name;
    }
}

//==============================================================================
namespace
{
// Puts a stand-in "xdg-open" first on PATH that records its arguments, one per line after their
// count, into the file named by PRISMORA_FAKE_OPENER_LOG.
class VersionBannerLaunchTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Picks a name not yet taken. The final false keeps brackets out of a number added for
        // uniqueness; a path with "(2)" would fail the character check in the test.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("prismora-opener", "", false);
        ASSERT_TRUE (folder.createDirectory());
        const auto opener = folder.getChildFile ("xdg-open");
        // The record goes to a .part file first and is renamed at the end, so a log that exists is
        // complete. For one argument it holds "1" and then the argument. Plain "\n" line ends and
        // no Unicode mark are asked for, since "#!" must be the very first bytes and a carriage
        // return would spoil the interpreter's name.
        ASSERT_TRUE (
            opener.replaceWithText ("#!/bin/sh\n"
                                    "log=\"$PRISMORA_FAKE_OPENER_LOG\"\n"
                                    "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
                                    " > \"$log.part\"\n"
                                    "mv \"$log.part\" \"$log\"\n",
                                    false, false, "\n"));
        ASSERT_TRUE (opener.setExecutePermission (true));

        // Copied before setenv() below, which may overwrite the storage getenv() points to.
        // Building a string from a null pointer is not allowed, hence the condition.
        if (const char* path = std::getenv ("PATH"))
            savedPath = path;
        ::setenv ("PATH", (folder.getFullPathName() + ":" + juce::String (savedPath)).toRawUTF8(), 1);
    }

    void TearDown() override
    {
        ::setenv ("PATH", savedPath.c_str(), 1);
        ::unsetenv ("PRISMORA_FAKE_OPENER_LOG");
        folder.deleteRecursively();
        UiTest::TearDown();
    }

    juce::File folder;
    std::string savedPath;
};
} // namespace

TEST_F (VersionBannerLaunchTest, RealLauncherRunsNothingAndPassesOneEncodedArgument)
{
    // The expected addresses contain this path unencoded. A temporary folder with, say, a space in
    // its name would make every comparison fail for no fault of the banner.
    ASSERT_TRUE (
        folder.getFullPathName().containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._/"));
    const auto rows = hostileAddresses (folder);
    int index = 0;
    for (const auto& row : rows)
    {
        // A log of its own for each row, so a late opener cannot write into another row's record.
        // The variable must be set before the launch, because a child process receives its
        // environment when it starts.
        const auto log = folder.getChildFile ("argv-" + juce::String (index++));
        ::setenv ("PRISMORA_FAKE_OPENER_LOG", log.getFullPathName().toRawUTF8(), 1);

        auto checker = offlineChecker (row.defaultPage);
        VersionBanner banner (*checker); // the default launcher: xdg-open without a shell
        banner.setSize (780, 36);
        checker->applyCheckResult (VersionChecker::UpdateAvailable, "1.2.0", row.updateUrl);

        // The return value tells whether anything was launched, so it is false just for the row
        // without an openable page.
        EXPECT_EQ (banner.openUpdatePage(), row.launched.isNotEmpty()) << row.name;
        if (row.launched.isNotEmpty())
        {
            // The opener runs on its own; wait until it has written its record.
            for (int waited = 0; !log.existsAsFile() && waited < 10000; waited += 10)
                juce::Thread::sleep (10);
            ASSERT_TRUE (log.existsAsFile()) << row.name;

            juce::StringArray lines;
            log.readLines (lines);
            // Drops empty lines. False keeps lines made of blanks, so an argument consisting only
            // of spaces would still be noticed.
            lines.removeEmptyStrings (false);
            // The count and the address. An address split at a blank would give a higher count and
            // more lines.
            ASSERT_EQ (lines.size(), 2) << row.name << ": " << lines.joinIntoString (" | ");
            EXPECT_EQ (lines[0], "1") << row.name; // one argument
            EXPECT_EQ (lines[1], row.launched) << row.name;
        }
        else
        {
            EXPECT_FALSE (log.existsAsFile()) << row.name;
        }

        // Present only if a shell evaluated part of the address on the way.
        EXPECT_FALSE (folder.getChildFile ("marker").exists()) << row.name;
    }

    // A refused launch that had started anything after all would have written its record by now,
    // while a later row's opener ran.
    EXPECT_EQ (
        folder.findChildFiles (juce::File::findFiles, false, "argv-*").size(),
        (int) std::count_if (rows.begin(), rows.end(), [] (const LaunchRow& r) { return r.launched.isNotEmpty(); }));
}
