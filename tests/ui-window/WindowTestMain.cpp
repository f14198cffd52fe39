/*
 * Runs the window tests against a live X server, with a settings folder made for this process
 * alone. The X connection opens first and its atoms are created before JUCE starts; without a
 * display, main returns 1 and no test runs. Tests reach the connection through
 * WindowTestEnvironment, and it outlives the framework because the inner block ends before x does.
 */
#include "plugin/VersionChecker.h"
#include "ui-window/WindowTestEnvironment.h"
#include "ui-window/XServerConnection.h"

#include "support/AssertionFailingLogger.h"
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

using prismora::test::AssertionFailingLogger;

XServerConnection* WindowTestEnvironment::connection = nullptr;

int main (int argc, char** argv)
{
    // The editor's menu reads and writes the update settings: never the user's own file.
    const auto settingsFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("prismora-settings-" + juce::Uuid().toString());
    ::setenv ("PRISMORA_SETTINGS_DIR", settingsFolder.getFullPathName().toRawUTF8(), 1);

    ::testing::InitGoogleTest (&argc, argv);

    XServerConnection x;
    if (!x.isOpen())
    {
        std::fprintf (stderr, "no X display: run this through run-with-xvfb.sh\n");
        return 1;
    }
    // Before the framework opens its own connection and looks the atoms up.
    x.internWindowManagerAtoms();
    WindowTestEnvironment::connection = &x;

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        AssertionFailingLogger logger;
        juce::Logger::setCurrentLogger (&logger);
        VersionChecker::disableChecks();
        result = RUN_ALL_TESTS();
        // JUCE keeps a plain pointer to the logger, so it is detached before the block destroys
        // it.
        juce::Logger::setCurrentLogger (nullptr);
    }

    WindowTestEnvironment::connection = nullptr;
    settingsFolder.deleteRecursively();
    return result;
}
