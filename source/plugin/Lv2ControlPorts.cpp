#include "plugin/Lv2ControlPorts.h"

#include <cmath>

void Lv2ControlPorts::attach (const juce::Array<juce::AudioProcessorParameter*>& list, uint32_t firstPort) noexcept
{
    first = firstPort;
    count = 0;
    for (auto* parameter : list)
    {
        if (count == kMaxPorts)
            break;
        // Every parameter has a port in the description, ranged or not; one without a range keeps
        // its port unused.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        parameters[(size_t) count] = ranged;
        lastSeen[(size_t) count] = ranged != nullptr ? ranged->convertFrom0to1 (ranged->getValue()) : 0.0f;
        buffers[(size_t) count].store (nullptr, std::memory_order_relaxed);
        ++count;
    }
    rebaseline.store (false, std::memory_order_relaxed);
}

bool Lv2ControlPorts::connect (uint32_t port, void* data) noexcept
{
    if (port < first || port - first >= (uint32_t) count)
        return false;
    buffers[port - first].store (static_cast<const float*> (data), std::memory_order_relaxed);
    return true;
}

void Lv2ControlPorts::applyChangedValues() noexcept
{
    const bool takeAsTheyAre = rebaseline.exchange (false, std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        const float* buffer = buffers[(size_t) i].load (std::memory_order_relaxed);
        if (buffer == nullptr)
            continue;
        const float value = *buffer;
        // A NaN or an infinity is no value: it is neither applied nor remembered.
        if (!std::isfinite (value) || value == lastSeen[(size_t) i])
            continue;
        lastSeen[(size_t) i] = value;
        auto* parameter = parameters[(size_t) i];
        if (takeAsTheyAre || parameter == nullptr)
            continue;
        // As the wrapper applies a patch:Set: in the parameter's own units, set only when it moves.
        const auto& range = parameter->getNormalisableRange();
        const float normalised = parameter->convertTo0to1 (juce::jlimit (range.start, range.end, value));
        if (normalised != parameter->getValue())
            parameter->setValueNotifyingHost (normalised);
    }
}
