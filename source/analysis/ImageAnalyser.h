#pragma once

#include "analysis/ImageAnalysisResult.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>

// Runs one picture analysis at a time on a background thread and posts the finished record to the
// message thread. The last request wins: a new analyse() cancels the one in flight.
class ImageAnalyser : public juce::Thread
{
public:
    using ResultCallback = std::function<void (ImageAnalysisResult)>;

    ImageAnalyser();
    ~ImageAnalyser() override;

    // Message thread. Stops a running analysis (its result is never delivered), takes the picture
    // and starts the thread. The pixels are copied only while someone else still shares them, so a
    // caller that hands its only reference over (std::move) adds no second copy. The analyser lets
    // go of the picture when the analysis ends, however it ends.
    void analyse (juce::Image source, int modeToUse, ResultCallback onResult);

    // Any thread. Bytes of pixels the analyser holds (0 once an analysis has ended).
    juce::int64 heldPictureBytes() const noexcept { return heldBytes.load(); }

    // Any thread, without a window or a host: the stage for mode and then the topology stage.
    // Returns false when shouldExit stopped it; the record is then not to be used.
    static bool runStages (const juce::Image& picture, int modeToUse, ImageAnalysisResult& result,
                           const std::function<bool()>& shouldExit);

    void run() override;

    // Written by the analyser thread, read by the editor: 0 on request, 0.05 at work, 1 when done.
    std::atomic<float> progress { 0.0f };

protected:
    // Analyser thread. Asked at every cancellation point of the running stage; true stops the analysis
    // and nothing is delivered. Tests override it to pause or cancel at a known point.
    virtual bool stageShouldExit() { return threadShouldExit(); }

private:
    juce::Image image;
    int mode = 0;
    ResultCallback callback;
    std::atomic<juce::int64> heldBytes { 0 };

    void holdPicture (juce::Image picture);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageAnalyser)
};
