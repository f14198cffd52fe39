#include "analysis/ImageAnalyser.h"

#include "analysis/AnalysisMode.h"
#include "analysis/ChromaticAnalyser.h"
#include "analysis/DelayTopology.h"
#include "analysis/SpectralAnalyser.h"
#include "analysis/StructuralAnalyser.h"
#include "analysis/TexturalAnalyser.h"

ImageAnalyser::ImageAnalyser() : juce::Thread ("PrismoraImageAnalyser") {}

ImageAnalyser::~ImageAnalyser()
{
    stopThread (3000);
    callback = nullptr;
    holdPicture ({});
}

void ImageAnalyser::holdPicture (juce::Image picture)
{
    image = std::move (picture);
    heldBytes.store (image.isValid() ? (juce::int64) image.getWidth() * image.getHeight() * 4 : 0);
}

void ImageAnalyser::analyse (juce::Image source, int modeToUse, ResultCallback onResult)
{
    stopThread (2000);
    holdPicture ({}); // the cancelled analysis' picture goes before the new one comes

    // The analyser never shares pixels with its caller: a picture someone else still holds is copied.
    auto picture = source.isValid() ? source.convertedToFormat (juce::Image::ARGB) : juce::Image();
    source = {};
    if (picture.isValid() && picture.getReferenceCount() > 1)
        picture = picture.createCopy();
    holdPicture (std::move (picture));
    mode = modeToUse;
    callback = std::move (onResult);
    progress.store (0.0f);

    startThread (juce::Thread::Priority::background);
}

bool ImageAnalyser::runStages (const juce::Image& picture, int modeToUse, ImageAnalysisResult& result,
                               const std::function<bool()>& shouldExit)
{
    bool completed = true;
    if (AnalysisModes::isValidIndex (modeToUse)) // an unknown mode keeps the defaults
    {
        switch (AnalysisModes::fromIndex (modeToUse))
        {
            case AnalysisMode::Chromatic:
                completed = ChromaticAnalyser::analyse (picture, result, shouldExit);
                break;
            case AnalysisMode::Structural:
                completed = StructuralAnalyser::analyse (picture, result, shouldExit);
                break;
            case AnalysisMode::Spectral:
                completed = SpectralAnalyser::analyse (picture, result, shouldExit);
                break;
            case AnalysisMode::Textural:
                completed = TexturalAnalyser::analyse (picture, result, shouldExit);
                break;
        }
    }

    if (!completed || shouldExit())
        return false;

    DelayTopology::computeTopology (picture, result);
    result.valid = true;
    return true;
}

void ImageAnalyser::run()
{
    if (!image.isValid())
        return;

    progress.store (0.05f);

    ImageAnalysisResult result;
    result.mode = mode;

    const bool completed = runStages (image, mode, result, [this] { return stageShouldExit(); });
    holdPicture ({}); // the full-size copy is needed only while the stages run
    if (!completed)
        return;

    progress.store (1.0f);

    // The callback leaves the analyser with the record, so a later analyse() cannot reach it.
    auto deliver = [receiver = std::move (callback), record = std::move (result)]() mutable
    {
        if (receiver)
            receiver (std::move (record));
    };
    callback = nullptr;
    juce::MessageManager::callAsync (std::move (deliver));
}
