#include <gtest/gtest.h>

// The real-host tests use this main too, without the plug-in's code: they load it as a host does.
#if __has_include("plugin/VersionChecker.h")
 #include "plugin/VersionChecker.h"
 #define PRISMORA_TESTS_LINK_PLUGIN_CODE 1
#endif

#include <juce_events/juce_events.h>

namespace
{
// JUCE reports assertions through the logger when assertions are logged; a test that trips one fails.
class AssertionFailingLogger : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
        else
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
    }
};
} // namespace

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
