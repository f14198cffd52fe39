#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

// The render's host transport: playing from the output's first sample, at the tempo given on the
// command line (or with no tempo at all). The render loop moves it on; the processor reads it in
// processBlock. Both happen on the program's main thread.
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    RenderPlayHead (double sampleRate, std::optional<double> bpm) : rate (sampleRate), tempo (bpm) {}

    void setPosition (juce::int64 samples) noexcept { position = samples; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    double rate;
    std::optional<double> tempo;
    juce::int64 position = 0;
};
