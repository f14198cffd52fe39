#pragma once

#include "plugin/VersionChecker.h"

#include <juce_core/juce_core.h>

// Remembers that the user answered "Later" to an announced version, so that the banner stays away
// until something newer is announced: a later version, or an update that has become required
// where only an available one was put off. One shared record per process (every editor of every
// instance sees the same answer); message thread only.
class UpdateDismissal
{
public:
    // The process-wide record that banners use.
    static UpdateDismissal& shared();

    void dismiss (const juce::String& latestVersion, VersionChecker::UpdateStatus status);
    void forget();

    // True when an announcement of this version and status was put off already.
    bool hides (const juce::String& latestVersion, VersionChecker::UpdateStatus status) const;

private:
    bool dismissed = false;
    juce::String dismissedVersion;
    bool dismissedRequired = false;
};
