/*
 * Draws the update strip and decides when it shows. A status change, a "Later" answer and a
 * refresh() that finds a different outcome all end in showOrHide(), which works out announcing
 * from the checker's version, the last reported status and the shared UpdateDismissal record.
 * Painting, layout and hit testing follow that flag, so they agree with each other until the next
 * showOrHide(). The Download button goes through openUpdatePage(), which normalises the address
 * before the launcher gets it.
 */
#include "ui/VersionBanner.h"

#include "plugin/BrowserLauncher.h"
#include "plugin/UpdatePageAddress.h"
#include "ui/PrismoraLookAndFeel.h"
#include "ui/UpdateDismissal.h"

namespace
{
constexpr int kButtonHeight = 24;
constexpr int kMargin = 12;
constexpr int kGap = 8;
constexpr int kDownloadWidth = 136;
constexpr int kLaterWidth = 64;
} // namespace

VersionBanner::VersionBanner (VersionChecker& c, Launcher l)
    : checker (c), launcher (l ? std::move (l) : Launcher (BrowserLauncher::open))
{
    downloadButton.setButtonText ("Download Update");
    laterButton.setButtonText ("Later");

    checker.addListener (this);

    downloadButton.onClick = [this] { openUpdatePage(); };
    laterButton.onClick = [this] { putOff(); };
    addChildComponent (downloadButton);
    addChildComponent (laterButton);

    // The checker may hold a status from before this banner registered, so the current one is
    // applied here; later ones arrive through the listener.
    versionStatusChanged (checker.getStatus());
}

VersionBanner::~VersionBanner() { checker.removeListener (this); }

bool VersionBanner::hitTest (int, int) { return announcing; }

juce::String VersionBanner::messageFor (const juce::String& latestVersion)
{
    juce::String message ("UPDATE AVAILABLE");
    if (latestVersion.isNotEmpty())
        message << " - v" << latestVersion;
    message << ": download the latest version of Prismora.";
    return message;
}

void VersionBanner::paint (juce::Graphics& g)
{
    if (!announcing)
        return;

    const int w = getWidth();
    const int h = getHeight();

    g.setColour (juce::Colour (0xff232323));
    g.fillRect (0, 0, w, h);

    g.setColour (juce::Colour (PrismoraLookAndFeel::kAccent));
    g.fillRect (0, 0, w, 2);

    if (w > 0)
    {
        g.setColour (juce::Colour (PrismoraLookAndFeel::kRule));
        g.fillRect (0, h - 1, w, 1);
    }

    // The text stops a margin short of the Download button.
    const int textRight = downloadButton.getX() - kMargin;
    g.setColour (juce::Colour (PrismoraLookAndFeel::kAccent));
    g.setFont (PrismoraLookAndFeel::makeFont (11.0f, true));
    g.drawText (messageFor (checker.getLatestVersion()), kMargin, 0, juce::jmax (0, textRight - kMargin), h,
                juce::Justification::centredLeft, true);
}

void VersionBanner::resized()
{
    if (!announcing)
    {
        downloadButton.setVisible (false);
        laterButton.setVisible (false);
        return;
    }

    const int y = (getHeight() - kButtonHeight) / 2;
    // Laid out from the right edge: at a width of 600, Later starts at 524 and Download at 380,
    // which leaves the text 12 to 368.
    const int laterX = getWidth() - kMargin - kLaterWidth;
    laterButton.setBounds (laterX, y, kLaterWidth, kButtonHeight);
    downloadButton.setBounds (laterX - kGap - kDownloadWidth, y, kDownloadWidth, kButtonHeight);
    downloadButton.setButtonText ("Download Update");
    laterButton.setButtonText ("Later");
    downloadButton.setVisible (true);
    laterButton.setVisible (true);
}

bool VersionBanner::shouldAnnounce() const
{
    return status != VersionChecker::UpToDate && !UpdateDismissal::shared().hides (checker.getLatestVersion(), status);
}

void VersionBanner::showOrHide()
{
    // The flag has to be set first, because resized(), paint() and the parent's layout depend on
    // it.
    announcing = shouldAnnounce();
    setVisible (announcing);
    downloadButton.setVisible (announcing);
    laterButton.setVisible (announcing);

    repaint();
    // Called directly, because a change of visibility alone does not trigger a layout.
    resized();

    // The editor sizes the banner from isAnnouncing().
    if (auto* parent = getParentComponent())
    {
        parent->resized();
        parent->repaint();
    }
}

void VersionBanner::versionStatusChanged (VersionChecker::UpdateStatus newStatus)
{
    status = newStatus;
    showOrHide();
}

void VersionBanner::refresh()
{
    // Without this test each poll would lay out and repaint the whole parent again.
    if (shouldAnnounce() != announcing)
        showOrHide();
}

bool VersionBanner::openUpdatePage()
{
    // Whatever the checker holds (a version file's address or the default page) passes the same
    // rule on its way out; an address it refuses opens nothing.
    const auto page = UpdatePageAddress::normalise (checker.getUpdateUrl());
    if (page.isEmpty())
        return false;

    // A click must never throw into the host.
    try
    {
        return launcher (page);
    }
    catch (...)
    {
        return false;
    }
}

void VersionBanner::putOff()
{
    // Recorded before showOrHide(), which asks this record; the other way round the strip would
    // stay up until the next refresh().
    UpdateDismissal::shared().dismiss (checker.getLatestVersion(), status);
    showOrHide();
}
