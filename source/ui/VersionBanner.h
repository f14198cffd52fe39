#pragma once

#include "plugin/VersionChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The strip across the top of the editor that announces a newer version and opens its download
// page. Hidden, and transparent to clicks, while no update is known. Registered with the update
// checker for its whole life. Message thread only.
class VersionBanner : public juce::Component, public VersionChecker::Listener
{
public:
    VersionBanner();
    ~VersionBanner() override;

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void versionStatusChanged (VersionChecker::UpdateStatus newStatus) override;

    VersionChecker::UpdateStatus getStatus() const noexcept { return status; }

    // The line the banner shows for a latest version (which may be empty).
    static juce::String messageFor (const juce::String& latestVersion);

    juce::TextButton& getDownloadButton() noexcept { return downloadButton; }

private:
    VersionChecker::UpdateStatus status = VersionChecker::UpToDate;
    juce::TextButton downloadButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VersionBanner)
};
