#pragma once

#include "dsp/BandDecayEstimate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The RESPONSE view of the picture panel: what is heard, drawn instead of the picture. On the left
// the early-reflection pattern, left and right, over its first 150 ms as an echogram (level in 1 ms
// steps, dB against the pattern's loudest step); on the right the tail's decay time per octave band.
// The editor hands it the values while it shows and only when they change; the setters repaint only
// on a change. Pictures dropped on it go to the picture panel it stands in for. Message thread only.
class ResponseView : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    static constexpr int kEchogramSteps = 150; // 1 ms each
    static constexpr float kFloorDb = -60.0f;

    struct Echogram
    {
        std::array<float, kEchogramSteps> left {};
        std::array<float, kEchogramSteps> right {};
        bool empty = true;

        bool operator== (const Echogram& other) const noexcept
        {
            return left == other.left && right == other.right && empty == other.empty;
        }
    };

    // The level of each 1 ms step of the first 150 ms of a pattern (a mono one passes the same samples
    // twice), in dB against the loudest step of either side, never below kFloorDb. Empty for no samples,
    // a silent pattern or a rate that is not positive.
    static Echogram makeEchogram (const float* left, const float* right, int numSamples, double sampleRate);

    ResponseView();

    // Why no pattern is heard ("" while one is): shown across the echogram.
    void setEarlyPattern (const Echogram& echogram, const juce::String& silentBecause);
    void setBandDecays (const BandDecayEstimate::Seconds& seconds);

    const Echogram& getEchogram() const noexcept { return echogram; }
    const BandDecayEstimate::Seconds& getBandDecays() const noexcept { return bandDecays; }
    const juce::String& getSilentReason() const noexcept { return silentReason; }

    // Where the two plots go, in the component's coordinates (for tests).
    juce::Rectangle<float> echogramArea() const;
    juce::Rectangle<float> bandArea() const;
    // The top of the band decay scale in seconds: a round number at or above the longest band.
    float bandScaleSeconds() const noexcept;

    void paint (juce::Graphics&) override;

    // Drags and drops go on to target (the picture panel, hidden while the view shows), which decides
    // what it takes; the view only shows that a drag it would take is over it.
    void forwardDropsTo (juce::FileDragAndDropTarget* target) noexcept { dropTarget = target; }
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    bool isDragOver() const noexcept { return dragOver; }

private:
    void paintEchogram (juce::Graphics&) const;
    void paintBandDecays (juce::Graphics&) const;

    Echogram echogram;
    juce::String silentReason;
    BandDecayEstimate::Seconds bandDecays {};
    juce::FileDragAndDropTarget* dropTarget = nullptr;
    bool dragOver = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResponseView)
};
