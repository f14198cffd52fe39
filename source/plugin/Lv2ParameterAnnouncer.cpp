#include "plugin/Lv2ParameterAnnouncer.h"

#include <utility>

namespace
{
// The wrapper builds the processor inside the host's instantiate call, on that call's thread.
thread_local Lv2ParameterAnnouncer* constructedOnThisThread = nullptr;
} // namespace

Lv2ParameterAnnouncer::Lv2ParameterAnnouncer (juce::AudioProcessor& p) : processor (p)
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return;

    // The wrapper starts listening only after the processor is built, so the first announcement
    // waits for the message thread's first tick.
    pending.store (true);
    startTimer (20);
    constructedOnThisThread = this;
}

Lv2ParameterAnnouncer::~Lv2ParameterAnnouncer()
{
    stopTimer();
    if (constructedOnThisThread == this)
        constructedOnThisThread = nullptr;
}

Lv2ParameterAnnouncer* Lv2ParameterAnnouncer::takeConstructedOnThisThread() noexcept
{
    return std::exchange (constructedOnThisThread, nullptr);
}

int Lv2ParameterAnnouncer::audioChannelCount() const noexcept
{
    return processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels();
}

void Lv2ParameterAnnouncer::requestAnnouncement() noexcept { pending.store (true); }

void Lv2ParameterAnnouncer::announceNow()
{
    for (auto* parameter : processor.getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void Lv2ParameterAnnouncer::timerCallback()
{
    if (pending.exchange (false))
        announceNow();
}
