#pragma once

#include "analysis/ImageAnalysisResult.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The picture panel: the loaded picture fitted into the component, a diagram of what the last
// analysis found, a veil while an analysis runs, and the target for picture files dropped from the
// desktop. The editor's poll writes the fields and repaints; the panel holds no logic of its own.
// Message thread only.
class ImageDisplayComponent : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    ImageDisplayComponent();

    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // True for the picture extensions the panel accepts, compared in lower case.
    static bool hasAcceptedExtension (const juce::String& path);

    juce::Image image;
    ImageAnalysisResult analysisResult;
    float analysisProgress = -1.0f; // 0..1 while an analysis runs, -1 otherwise
    int displayMode = 0;            // whose diagram is drawn: 0 Chromatic .. 3 Textural
    bool isDragOver = false;
    std::function<void (const juce::File&)> onImageDropped;

private:
    void paintOverlay (juce::Graphics&, float width, float height) const;
    void paintChromatic (juce::Graphics&, float width, float height) const;
    void paintStructural (juce::Graphics&, float width, float height) const;
    void paintSpectral (juce::Graphics&, float width, float height) const;
    void paintTextural (juce::Graphics&, float width, float height) const;
    void paintProgressVeil (juce::Graphics&, float width, float height) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageDisplayComponent)
};
