#pragma once

#include "plugin/VersionChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The strip across the top of the editor that announces a newer version, opens its download page
// and can be put off with "Later" until a newer version is announced. Hidden, and transparent to
// clicks, while no update is known or the known one was put off. Registered with its update
// checker for its whole life. Message thread only.
class VersionBanner : public juce::Component, public VersionChecker::Listener
{
public:
    // Opens the update page. It is given only addresses in UpdatePageAddress's normal form and
    // returns whether anything was started.
    using Launcher = std::function<bool (const juce::String& address)>;

    // An empty launcher opens pages with BrowserLauncher (no shell involved).
    explicit VersionBanner (VersionChecker& checker = VersionChecker::getInstance(), Launcher launcher = {});
    ~VersionBanner() override;

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void versionStatusChanged (VersionChecker::UpdateStatus newStatus) override;

    VersionChecker::UpdateStatus getStatus() const noexcept { return status; }

    // True while the banner shows: an update is known and has not been put off.
    bool isAnnouncing() const noexcept { return announcing; }

    // Picks up what no status change reports: a newer version announced under the same status, or
    // "Later" answered in another window. The editor calls it from its poll.
    void refresh();

    // What the buttons do. openUpdatePage returns whether the launcher started something.
    bool openUpdatePage();
    void putOff();

    // The line the banner shows for a latest version (which may be empty).
    static juce::String messageFor (const juce::String& latestVersion);

    juce::TextButton& getDownloadButton() noexcept { return downloadButton; }
    juce::TextButton& getLaterButton() noexcept { return laterButton; }

private:
    bool shouldAnnounce() const;
    void showOrHide();

    VersionChecker& checker;
    Launcher launcher;
    VersionChecker::UpdateStatus status = VersionChecker::UpToDate;
    bool announcing = false;
    juce::TextButton downloadButton;
    juce::TextButton laterButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VersionBanner)
};
