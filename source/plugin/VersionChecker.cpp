#include "plugin/VersionChecker.h"

// Placeholder until the checker is written: no request is ever made.

VersionChecker& VersionChecker::getInstance()
{
    static VersionChecker instance;
    return instance;
}

VersionChecker::VersionChecker() {}

VersionChecker::~VersionChecker()
{
    aliveFlag->store (false);
    stopTimer();
}

void VersionChecker::performCheck() {}

void VersionChecker::applyCheckResult (UpdateStatus newStatus, const juce::String& newLatestVersion,
                                       const juce::String& newUpdateUrl)
{
    checkInProgress = false;
    latestVersion = newLatestVersion;
    updateUrl = newUpdateUrl;
    if (newStatus != status)
    {
        status = newStatus;
        listeners.call ([this] (Listener& l) { l.versionStatusChanged (status); });
    }
}

void VersionChecker::disableChecks() {}

int VersionChecker::compareVersions (const juce::String&, const juce::String&) { return 0; }

bool VersionChecker::interpretVersionFile (const juce::String&, Outcome&) { return false; }

void VersionChecker::timerCallback() {}
