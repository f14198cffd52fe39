#include "AssertionFailingLogger.h"

#include <gtest/gtest.h>

// The real-host tests use this main too, without the plug-in's code: they load it as a host does.
#if __has_include("plugin/VersionChecker.h")
#include "plugin/VersionChecker.h"
#define PRISMORA_TESTS_LINK_PLUGIN_CODE 1
#endif

#include <juce_events/juce_events.h>

#include <cstdlib>

using prismora::test::AssertionFailingLogger;

int main (int argc, char** argv)
{
    // No test reads or writes the user's own settings file: each test process, and a plug-in it
    // loads, gets a settings folder of its own.
    const auto settingsFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("prismora-settings-" + juce::Uuid().toString());
    ::setenv ("PRISMORA_SETTINGS_DIR", settingsFolder.getFullPathName().toRawUTF8(), 1);

#if PRISMORA_TESTS_LINK_PLUGIN_CODE
    // Processors made by the tests create the process-wide update checker; it must stay offline.
    VersionChecker::disableChecks();
#endif
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    AssertionFailingLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    const int result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    settingsFolder.deleteRecursively();
    return result;
}
