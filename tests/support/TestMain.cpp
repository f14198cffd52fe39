#include "AssertionFailingLogger.h"

#include <gtest/gtest.h>

// The real-host tests use this main too, without the plug-in's code: they load it as a host does.
#if __has_include("plugin/VersionChecker.h")
 #include "plugin/VersionChecker.h"
 #define PRISMORA_TESTS_LINK_PLUGIN_CODE 1
#endif

#include <juce_events/juce_events.h>

using prismora::test::AssertionFailingLogger;

int main (int argc, char** argv)
{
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
    return result;
}
