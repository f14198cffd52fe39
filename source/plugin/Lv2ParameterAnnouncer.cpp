#include "plugin/Lv2ParameterAnnouncer.h"

Lv2ParameterAnnouncer::Lv2ParameterAnnouncer (juce::AudioProcessor& p) : processor (p)
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return;

    // The wrapper starts listening only after the processor is built, so the first announcement
    // waits for the message thread's first tick.
    pending.store (true);
    startTimer (20);
}

Lv2ParameterAnnouncer::~Lv2ParameterAnnouncer() { stopTimer(); }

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
