#pragma once

#include "plugin/PluginProcessor.h"

#include <utility>

// What a test or benchmark sets up on a processor without going through a picture file or a
// session. Message thread, as the processor's own changes are.
struct PrismoraProcessorTestAccess
{
    static void showImage (PrismoraProcessor& processor, juce::Image image)
    {
        processor.currentImage = std::move (image);
    }
    // No picture and no file, as in a fresh processor.
    static void forgetImage (PrismoraProcessor& processor)
    {
        const juce::ScopedLock lock (processor.stateSnapshotLock);
        processor.currentImage = {};
        processor.currentImageFile = juce::File();
    }
    static void setAnalysisRestoredWithoutImage (PrismoraProcessor& processor, bool restored)
    {
        processor.analysisRestoredWithoutImage = restored;
    }
    static ImageLoader& imageLoader (PrismoraProcessor& processor) { return processor.imageLoader; }
};
