// Restores arbitrary bytes as saved state, then checks what the processor is left with: every
// parameter finite and inside its range, and a saved state that restores to itself.

#include "plugin/PluginProcessor.h"
#include "plugin/VersionChecker.h"
#include "support/PrismoraProcessorTestAccess.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
// One processor for the whole run: building one per input would spend most of the time in the
// parameter tree's construction.
struct Harness
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<PrismoraProcessor> processor;
    juce::ValueTree freshState;

    Harness()
    {
        VersionChecker::disableChecks();
        processor = std::make_unique<PrismoraProcessor>();
        freshState = processor->getValueTreeState().copyState();
    }
};

Harness* harness = nullptr;

[[noreturn]] void fail (const juce::String& what)
{
    std::fprintf (stderr, "fuzz_state: %s\n", what.toRawUTF8());
    std::abort();
}

juce::String xmlText (const juce::MemoryBlock& state)
{
    return juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 8);
}

void checkParameters (PrismoraProcessor& processor, const char* when)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto id = ranged->getParameterID();
        const float normalised = ranged->getValue();
        const float raw = processor.getValueTreeState().getRawParameterValue (id)->load();
        const auto& range = ranged->getNormalisableRange();

        if (!std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
            fail (juce::String (when) + ": " + id + " normalised value " + juce::String (normalised));
        if (!std::isfinite (raw) || raw < range.start || raw > range.end)
            fail (juce::String (when) + ": " + id + " raw value " + juce::String (raw));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Kept until the process ends; a static would be torn down after JUCE's own statics.
    harness = new Harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    auto& processor = *harness->processor;
    PrismoraProcessorTestAccess::forgetImage (processor);
    processor.getValueTreeState().replaceState (harness->freshState.createCopy());

    processor.setStateInformation (data, (int) size);
    checkParameters (processor, "after restoring the input");

    juce::MemoryBlock first;
    processor.getStateInformation (first);
    if (first.getSize() <= 8)
        fail ("saved state too short");

    processor.setStateInformation (first.getData(), (int) first.getSize());
    checkParameters (processor, "after restoring the saved state");

    juce::MemoryBlock second;
    processor.getStateInformation (second);
    if (first != second)
        fail ("saving, restoring and saving again changed the state:\n" + xmlText (first) + "\n" + xmlText (second));

    return 0;
}
