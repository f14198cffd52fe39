#include "ui/VersionBanner.h"

#include "ui/PrismoraLookAndFeel.h"

VersionBanner::VersionBanner()
{
    downloadButton.setButtonText ("Download Update");

    auto& checker = VersionChecker::getInstance();
    checker.addListener (this);

    // The checker only ever holds an https address, so it can go to the browser as it is.
    downloadButton.onClick = [] { juce::URL (VersionChecker::getInstance().getUpdateUrl()).launchInDefaultBrowser(); };
    addChildComponent (downloadButton);

    versionStatusChanged (checker.getStatus());
}

VersionBanner::~VersionBanner()
{
    VersionChecker::getInstance().removeListener (this);
}

bool VersionBanner::hitTest (int, int)
{
    return status != VersionChecker::UpToDate;
}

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
    if (status == VersionChecker::UpToDate)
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

    g.setColour (juce::Colour (PrismoraLookAndFeel::kAccent));
    g.setFont (PrismoraLookAndFeel::makeFont (11.0f, true));
    g.drawText (messageFor (VersionChecker::getInstance().getLatestVersion()), 12, 0, w - 172, h,
                juce::Justification::centredLeft, true);
}

void VersionBanner::resized()
{
    if (status == VersionChecker::UpToDate)
    {
        downloadButton.setVisible (false);
        return;
    }

    downloadButton.setVisible (true);
    downloadButton.setBounds (getWidth() - 148, (getHeight() - 24) / 2, 136, 24);
    downloadButton.setButtonText ("Download Update");
}

void VersionBanner::versionStatusChanged (VersionChecker::UpdateStatus newStatus)
{
    status = newStatus;

    const bool show = status != VersionChecker::UpToDate;
    setVisible (show);
    downloadButton.setVisible (show);

    repaint();
    resized();

    if (auto* parent = getParentComponent())
    {
        parent->resized();
        parent->repaint();
    }
}
