/*
 * Creates one instance of the plug-in in the named format, lines its parameters up with
 * kParameterTable and digs the plug-in's own values out of a host's state. Loading fills one slot
 * per table row, so an index means the same parameter in the table, in that list and in the values
 * read from a state. Reading a state first unwraps the format's container, then parses the block
 * inside. Failures come back as null or an empty vector, with the reason in the error string.
 */
#include "HostedPlugin.h"

#include "ParameterTable.h"

#include <algorithm>

namespace
{
// A variable set to empty text counts as unset and gives the fallback too.
juce::String fromEnvironment (const char* name, const char* fallback)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (name, {});
    return value.isNotEmpty() ? value : juce::String (fallback);
}

// The plug-in's own saved block inside a format's state: the framework's XML-in-bytes wrapper.
std::vector<float> valuesFromPluginBlock (const juce::MemoryBlock& block, juce::String& error)
{
    // The parser goes by the length in the block's header, so bytes after the XML do no harm.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr)
    {
        error = "the plug-in's block in the host's state is not a saved state";
        return {};
    }

    // Values follow the table's order, not the XML's. One missing row discards them all, so a
    // result is either empty or complete.
    std::vector<float> values;
    for (const auto& row : kParameterTable)
    {
        const auto* param = xml->getChildByAttribute ("id", row.id);
        if (param == nullptr || !param->hasAttribute ("value"))
        {
            error = juce::String ("the saved state has no value for ") + row.id;
            return {};
        }
        values.push_back ((float) param->getDoubleAttribute ("value"));
    }
    return values;
}
} // namespace

std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::String& formatName, double sampleRate, int blockSize,
                                                  juce::String& error)
{
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<HostedPlugin> hosted (new HostedPlugin());
    juce::String identifier;
    // Any name other than "LV2" is loaded as VST3.
    hosted->lv2 = formatName == "LV2";

    if (hosted->lv2)
    {
        hosted->format = std::make_unique<juce::LV2PluginFormat>();
        // JUCE's LV2 world looks in the standard places only; the build's bundle directory is added.
        const juce::File searchPath (fromEnvironment ("PRISMORA_LV2_SEARCH_PATH", PRISMORA_LV2_SEARCH_PATH));
        // The returned list is dropped; the call is made so that the lookup by URI below can find
        // the bundle.
        hosted->format->searchPathsForPlugins (juce::FileSearchPath (searchPath.getFullPathName()), false, false);
        identifier = PRISMORA_LV2_URI;
    }
    else
    {
        hosted->format = std::make_unique<juce::VST3PluginFormat>();
        identifier = fromEnvironment ("PRISMORA_VST3_BUNDLE", PRISMORA_VST3_BUNDLE);
    }

    juce::OwnedArray<juce::PluginDescription> types;
    hosted->format->findAllTypesForFile (types, identifier);
    if (types.isEmpty())
    {
        error = "no " + formatName + " plug-in found for " + identifier;
        return nullptr;
    }

    // On the message thread both formats create the instance synchronously.
    hosted->plugin = hosted->format->createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    if (hosted->plugin == nullptr)
        return nullptr;

    // Without the bypass switch a format adds, and in VST3 without the program-change parameter
    // through which the wrapper offers the factory programs.
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* parameter : hosted->plugin->getParameters())
        if (parameter != hosted->plugin->getBypassParameter() &&
            !(!hosted->lv2 && parameter->getName (100) == "Program"))
            own.push_back (parameter);

    if (!hosted->lv2)
    {
        hosted->ordered = own;
        // Matching is by position: with 23 rows, 25 parameters leave the last two out and count as
        // 2 unexpected, while 21 leave two null slots at the end and count as 0.
        hosted->ordered.resize (kNumParameters, nullptr);
        hosted->unexpected = std::max (0, (int) own.size() - (int) kNumParameters);
        return hosted;
    }

    for (const auto& row : kParameterTable)
    {
        // The colon makes the whole ID match, not just the tail of a longer one.
        const auto suffix = juce::String (":") + row.id;
        auto found = std::find_if (own.begin(), own.end(),
                                   [&suffix] (juce::AudioProcessorParameter* p)
                                   {
                                       auto* named = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
                                       return named != nullptr && named->getParameterID().endsWith (suffix);
                                   });
        // A null keeps later rows in their own slots.
        hosted->ordered.push_back (found != own.end() ? *found : nullptr);
    }
    // Whatever no row claimed is unexpected: 24 listed with 22 matched gives 2, even though one
    // row is also missing.
    hosted->unexpected = (int) own.size() - (int) std::count_if (hosted->ordered.begin(), hosted->ordered.end(),
                                                                 [] (auto* p) { return p != nullptr; });
    return hosted;
}

// Releases the instance while its format still exists.
HostedPlugin::~HostedPlugin() { plugin.reset(); }

std::vector<float> HostedPlugin::pluginValuesInState (const juce::MemoryBlock& hostState, bool lv2, juce::String& error)
{
    juce::MemoryBlock block;

    if (lv2)
    {
        // JUCE's LV2 wrapper stores the block as base64 text under its "StateString" property.
        const auto text = hostState.toString();
        const auto afterKey = text.fromFirstOccurrenceOf ("StateString", false, false);
        // Takes the text between the first pair of quotes after the key; without the key it is
        // empty and fails below.
        const auto quoted =
            afterKey.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        if (quoted.isEmpty() || !block.fromBase64Encoding (quoted))
        {
            error = "the LV2 state carries no plug-in block";
            return {};
        }
    }
    else
    {
        // JUCE's VST3 hosting keeps the component's stream as base64 in an "IComponent" element.
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        const auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr || !block.fromBase64Encoding (component->getAllSubText()))
        {
            error = "the VST3 state carries no component stream";
            return {};
        }
    }

    // Both formats have now been reduced to the same block.
    return valuesFromPluginBlock (block, error);
}
