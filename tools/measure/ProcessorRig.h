#pragma once

#include "measure/Signal.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

class PrismoraProcessor;

// Renders test signals through the real processor, set up as a host sets it up: stereo in and out,
// the parameters set through their host-facing values before preparing, then a stretch of silence so
// that the fade-in and every control ramp have settled before the signal starts.
// Message thread (the program's main thread), which also plays the audio thread's part.
class ProcessorRig
{
public:
    using Settings = std::vector<std::pair<juce::String, float>>;

    struct Jump
    {
        juce::String parameter;
        float to = 0.0f;
        size_t atSample = 0; // rounded up to the next block boundary: hosts change values between blocks
    };

    ProcessorRig (double sampleRate, int blockSize, Settings settings);

    // Checks every setting against the processor's parameters; an empty string or the reason.
    juce::String check() const;

    // The stereo output for a stereo input; the jump, if any, is applied before the block that starts
    // at its sample, which is returned through jumpedAt.
    measure::Channels render (const measure::Channels& input) const;
    measure::Channels render (const measure::Channels& input, const Jump& jump, size_t& jumpedAt) const;

    // The same rig with one more setting, applied after the others.
    ProcessorRig with (const juce::String& parameter, float value) const;

    // The value a setting gives the parameter, or its default when the settings leave it alone.
    float valueOf (const juce::String& parameter) const;

    double sampleRate() const { return rate; }

    static constexpr double kSettleSeconds = 0.5;

private:
    static juce::String setParameter (PrismoraProcessor& processor, const juce::String& id, float value);

    double rate;
    int blockSize;
    Settings settings;
};
