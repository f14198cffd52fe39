#pragma once

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdio>

namespace prismora::test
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
} // namespace prismora::test
