#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// One instance of the built plug-in in one format, loaded the way a host loads it. The format object
// outlives the instance it made.
class HostedPlugin
{
public:
    // Message thread. Null (with the reason in error) when the format finds no plug-in.
    static std::unique_ptr<HostedPlugin> load (const juce::String& formatName, double sampleRate, int blockSize,
                                               juce::String& error);
    ~HostedPlugin();

    juce::AudioPluginInstance& instance() { return *plugin; }
    bool isLv2() const { return lv2; }

    // The plug-in's own parameters in creation order (no bypass switch a format adds), or null where
    // the host does not list one. VST3 lists them in order; LV2 by address, so they are found by ID.
    const std::vector<juce::AudioProcessorParameter*>& parameters() const { return ordered; }
    // Anything the host lists besides the plug-in's parameters and the bypass switch.
    int numUnexpectedParameters() const { return unexpected; }

    // The plug-in's saved parameter values in their own units, read out of the host's state for this
    // instance (the format's wrapper around the plug-in's own block). Empty when none is found.
    static std::vector<float> pluginValuesInState (const juce::MemoryBlock& hostState, bool lv2, juce::String& error);

private:
    HostedPlugin() = default;

    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<juce::AudioProcessorParameter*> ordered;
    int unexpected = 0;
    bool lv2 = false;
};
