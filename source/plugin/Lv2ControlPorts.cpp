#include "plugin/Lv2ControlPorts.h"

#include <cmath>
#include <cstring>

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
        // Unconnected, a port reads its own last value: never a change, and no test in the loop.
        buffers[(size_t) count] = &lastSeen[(size_t) count];
        ++count;
    }
    contiguous = nullptr;
    rebaseline.store (false, std::memory_order_relaxed);
}

bool Lv2ControlPorts::connect (uint32_t port, void* data) noexcept
{
    if (port < first || port - first >= (uint32_t) count)
        return false;
    const auto index = (size_t) (port - first);
    buffers[index] = data != nullptr ? static_cast<const float*> (data) : &lastSeen[index];
    findContiguousValues();
    return true;
}

void Lv2ControlPorts::findContiguousValues() noexcept
{
    contiguous = count > 0 ? buffers[0] : nullptr;
    for (int i = 0; i < count && contiguous != nullptr; ++i)
        if (buffers[(size_t) i] != contiguous + i || buffers[(size_t) i] == &lastSeen[(size_t) i])
            contiguous = nullptr;
}

void Lv2ControlPorts::applyChangedValues() noexcept
{
    if (anyChanged())
        applyChanges();
}

void Lv2ControlPorts::prepareForRestore() noexcept
{
    if (anyChanged())
        applyChanges();
    for (int i = 0; i < count; ++i)
        beforeRestore[(size_t) i] = parameters[(size_t) i] != nullptr ? parameters[(size_t) i]->getValue() : 0.0f;
}

bool Lv2ControlPorts::anyChanged() const noexcept
{
    // Most blocks change nothing: one pass compares every port's bits without a branch (the slow
    // pass sorts out -0 against 0 and NaNs). The memory it reads is most of its cost, least when the
    // host keeps the values side by side in port order, as many do.
    bool changed = rebaseline.load (std::memory_order_relaxed);
    if (contiguous != nullptr)
        changed |= std::memcmp (contiguous, lastSeen.data(), (size_t) count * sizeof (float)) != 0;
    else
    {
        uint32_t bits = 0;
        for (int i = 0; i < count; ++i)
        {
            uint32_t now = 0, before = 0;
            std::memcpy (&now, buffers[(size_t) i], sizeof (now));
            std::memcpy (&before, &lastSeen[(size_t) i], sizeof (before));
            bits |= now ^ before;
        }
        changed |= bits != 0;
    }
    return changed;
}

void Lv2ControlPorts::applyChanges() noexcept
{
    const bool takeAsTheyAre = rebaseline.exchange (false, std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        const float value = *buffers[(size_t) i];
        // A NaN or an infinity is no value: it is neither applied nor remembered.
        if (!std::isfinite (value) || value == lastSeen[(size_t) i])
            continue;
        lastSeen[(size_t) i] = value;
        auto* parameter = parameters[(size_t) i];
        if (parameter == nullptr || (takeAsTheyAre && parameter->getValue() != beforeRestore[(size_t) i]))
            continue;
        // As the wrapper applies a patch:Set: in the parameter's own units, set only when it moves.
        const auto& range = parameter->getNormalisableRange();
        const float normalised = parameter->convertTo0to1 (juce::jlimit (range.start, range.end, value));
        if (normalised != parameter->getValue())
            parameter->setValueNotifyingHost (normalised);
    }
}
