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

int VersionChecker::compareVersions (const juce::String&, const juce::String&) { return 0; }

bool VersionChecker::interpretVersionFile (const juce::String&, Outcome&) { return false; }

void VersionChecker::timerCallback() {}
