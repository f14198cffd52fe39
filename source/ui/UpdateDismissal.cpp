/*
 * Keeps one "Later" answer, as a version and whether its update was required, and tests each
 * announcement against it.
 */
#include "ui/UpdateDismissal.h"

UpdateDismissal& UpdateDismissal::shared()
{
    static UpdateDismissal record;
    return record;
}

void UpdateDismissal::dismiss (const juce::String& latestVersion, VersionChecker::UpdateStatus status)
{
    if (status == VersionChecker::UpToDate)
        return;
    dismissed = true;
    dismissedVersion = latestVersion;
    dismissedRequired = status == VersionChecker::UpdateRequired;
}

void UpdateDismissal::forget()
{
    dismissed = false;
    dismissedVersion.clear();
    dismissedRequired = false;
}

bool UpdateDismissal::hides (const juce::String& latestVersion, VersionChecker::UpdateStatus status) const
{
    if (!dismissed || status == VersionChecker::UpToDate)
        return false;
    // An answer to an available update does not cover a required one, even for the same version.
    if (status == VersionChecker::UpdateRequired && !dismissedRequired)
        return false;
    // With 1.4.0 put off, 1.3.9 and 1.4.0 stay hidden and 1.5.0 shows.
    return VersionChecker::compareVersions (latestVersion, dismissedVersion) <= 0;
}
