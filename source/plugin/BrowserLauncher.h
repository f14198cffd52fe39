#pragma once

#include <juce_core/juce_core.h>

// Opens a web page in the user's browser without any shell: on Linux "xdg-open" is started
// directly (found on PATH) with the address as its one and only argument.
class BrowserLauncher
{
public:
    // Message thread. Opens an address that is already in UpdatePageAddress's normal form; anything
    // else is refused. Does not wait for the browser; true when the opener was started (not a
    // promise that a browser appeared).
    static bool open (const juce::String& address);
};
