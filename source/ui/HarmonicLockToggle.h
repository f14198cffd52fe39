#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The FREE / TUNED pair for the shimmer's harmonic lock. A click writes 0 or 1 as one complete host
// gesture; host changes are shown one message-loop turn later. Message thread only.
class HarmonicLockToggle : public juce::Component
{
public:
    HarmonicLockToggle();
    ~HarmonicLockToggle() override;

    void attachToParameter (juce::AudioProcessorValueTreeState& tree, const char* parameterID);

    void resized() override;

    bool isLocked() const noexcept { return locked; }

    juce::TextButton freeButton;
    juce::TextButton tunedButton;

private:
    void choose (bool shouldLock);
    void showLockState();

    std::unique_ptr<juce::ParameterAttachment> attachment;
    juce::RangedAudioParameter* parameter = nullptr;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarmonicLockToggle)
};
