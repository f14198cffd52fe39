#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Records what a host would see of one parameter: gesture starts and ends and value changes, in
// order, as "begin", "end" and the normalised value.
class GestureRecorder : public juce::AudioProcessorListener
{
public:
    GestureRecorder (juce::AudioProcessor& processorToWatch, int parameterIndexToWatch)
        : processor (processorToWatch), parameterIndex (parameterIndexToWatch)
    {
        processor.addListener (this);
    }

    ~GestureRecorder() override { processor.removeListener (this); }

    struct Event
    {
        enum Kind
        {
            begin,
            change,
            end
        } kind;
        float value;
    };

    std::vector<Event> events;

    int count (Event::Kind kind) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }

    // True when the events are exactly one gesture that writes the value once.
    bool isOneCompleteWriteOf (float normalisedValue) const
    {
        return events.size() == 3 && events[0].kind == Event::begin && events[1].kind == Event::change &&
               std::abs (events[1].value - normalisedValue) < 1.0e-6f && events[2].kind == Event::end;
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (index == parameterIndex)
            events.push_back ({ Event::change, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (index == parameterIndex)
            events.push_back ({ Event::begin, 0.0f });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (index == parameterIndex)
            events.push_back ({ Event::end, 0.0f });
    }

private:
    juce::AudioProcessor& processor;
    int parameterIndex;
};
