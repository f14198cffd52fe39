#include "plugin/PluginProcessor.h"

#include "analysis/AnalysisMode.h"

#include "plugin/AnalysisBlend.h"
#include "plugin/AnalysisStateCodec.h"
#include "plugin/FactoryPresets.h"
#include "plugin/ImageDecoder.h"
#include "plugin/ParameterLayoutFactory.h"
#include "plugin/StateSanitiser.h"
#include "plugin/VersionChecker.h"

#include <utility>

namespace
{
// The state's root attribute naming the chosen program (an index into FactoryPresets).
const juce::Identifier kCurrentProgramProperty ("currentProgram");

// The saved index if it is one of the programs; through XML it comes back as text.
std::optional<int> savedProgramIndex (const juce::var& saved)
{
    const auto text = saved.toString();
    if (text.isEmpty() || text.length() > 6 || !text.containsOnly ("0123456789"))
        return std::nullopt;
    const int index = text.getIntValue();
    if (!juce::isPositiveAndBelow (index, FactoryPresets::count()))
        return std::nullopt;
    return index;
}
} // namespace

PrismoraProcessor::PrismoraProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PRISMORA_STATE", ParameterLayoutFactory::createLayout())
{
    decayTime = apvts.getRawParameterValue ("decayTime");
    preDelay = apvts.getRawParameterValue ("preDelay");
    earlyReflMix = apvts.getRawParameterValue ("earlyReflMix");
    diffusion = apvts.getRawParameterValue ("diffusion");
    stereoWidth = apvts.getRawParameterValue ("stereoWidth");
    hfDamping = apvts.getRawParameterValue ("hfDamping");
    lfDamping = apvts.getRawParameterValue ("lfDamping");
    wetDryMix = apvts.getRawParameterValue ("wetDryMix");
    outputGain = apvts.getRawParameterValue ("outputGain");
    imageInfluence = apvts.getRawParameterValue ("imageInfluence");
    analysisMode = apvts.getRawParameterValue ("analysisMode");
    shimmerAmount = apvts.getRawParameterValue ("shimmerAmount");
    shimmerPitch = apvts.getRawParameterValue ("shimmerPitch");
    shimmerDecay = apvts.getRawParameterValue ("shimmerDecay");
    shimmerHarmonicLock = apvts.getRawParameterValue ("shimmerHarmonicLock");
    modDepth = apvts.getRawParameterValue ("modDepth");
    modRate = apvts.getRawParameterValue ("modRate");
    lowCut = apvts.getRawParameterValue ("lowCut");
    highCut = apvts.getRawParameterValue ("highCut");
    freeze = apvts.getRawParameterValue ("freeze");
    duckAmount = apvts.getRawParameterValue ("duckAmount");
    duckRelease = apvts.getRawParameterValue ("duckRelease");
    preDelaySync = apvts.getRawParameterValue ("preDelaySync");

    // One full-size picture at a time: a running analysis of the previous picture is stopped (and
    // lets go of its copy) before the next one is decoded.
    imageLoader.onBeforeFullDecode = [this]
    {
        if (analyser.isThreadRunning())
        {
            analysisInterrupted.store (true);
            analyser.signalThreadShouldExit();
            analyser.waitForThreadToExit (-1);
        }
    };
    imageLoader.onFinished = [this, alive = aliveFlag]
    {
        juce::MessageManager::callAsync (
            [this, alive]
            {
                if (alive->load())
                    installLoadedImage();
            });
    };

    VersionChecker::getInstance();
    startTimer (50);
}

PrismoraProcessor::~PrismoraProcessor()
{
    aliveFlag->store (false);
    stopTimer();
    imageLoader.stop(); // before the analyser, which its thread may be reaching for
    analyser.stopThread (3000);
    cancelPendingUpdate();
}

//==============================================================================
bool PrismoraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    // A mono track feeds both sides (processBlock copies it across).
    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono() ||
           input == juce::AudioChannelSet::disabled();
}

double PrismoraProcessor::secondsToFallSixtyDb() const noexcept
{
    // A picture's line weights (0.5 .. 1.5, spread so the mean decay stays) can make the slowest
    // line decay up to twice the knob's; the diffusers and the early reflections add a little.
    constexpr double kSlowestPictureLine = 2.0;
    constexpr double kDiffusionAndEarlySeconds = 0.25;
    const double slowest = imageInfluence->load() > 0.0f ? kSlowestPictureLine : 1.0;
    return preDelayInUseMs() * 0.001 + decayTime->load() * slowest + kDiffusionAndEarlySeconds;
}

void PrismoraProcessor::takeTempoFromPlayHead() noexcept
{
    // A host without a play head, or one that gives no tempo, leaves the last usable tempo in use.
    std::optional<double> hostTempo;
    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
            if (const auto bpm = position->getBpm())
                hostTempo = *bpm;
    preDelayTempo.takeHostTempo (hostTempo);
}

double PrismoraProcessor::preDelayInUseMs() const noexcept
{
    const int sync = (int) preDelaySync->load();
    return sync > 0 ? PreDelaySync::preDelayMs (sync, preDelayTempo.tempo()) : (double) preDelay->load();
}

void PrismoraProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int preparedBlockSize = juce::jmax (1, samplesPerBlock);
    engine.prepare (sampleRate, preparedBlockSize);
    earlyReflections.prepare (sampleRate, preparedBlockSize);
    outputLimiter.prepare (sampleRate);
    bypassDry.setSize (2, preparedBlockSize);
    bypassRamp.assign ((size_t) preparedBlockSize, 0.0f);
    bypassStep = (float) (1.0 / juce::jmax (1.0, kBypassFadeSeconds * sampleRate));

    // An LV2 host activates an instance only once its wrapper listens for values, so the values go
    // out again here: the announcement after construction may have come before that.
    lv2Announcer.requestAnnouncement();
}

void PrismoraProcessor::releaseResources()
{
    engine.reset();
    earlyReflections.reset();
}

void PrismoraProcessor::setWideVectors (bool useWide) noexcept
{
    engine.setWideVectors (useWide);
    earlyReflections.setWideVectors (useWide);
}

//==============================================================================
void PrismoraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processTowards (buffer, true);
}

void PrismoraProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processTowards (buffer, false);
}

void PrismoraProcessor::processTowards (juce::AudioBuffer<float>& buffer, bool processing) noexcept
{
    const float target = processing ? 1.0f : 0.0f;
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int numInputs = getTotalNumInputChannels();
    if (processedShare == target)
    {
        if (processing)
        {
            render (buffer);
        }
        else
        {
            // Bypassed: the input passes, a mono track on both sides, as the fade left it.
            if (numInputs == 1 && channels > 1)
                buffer.copyFrom (1, 0, buffer, 0, 0, n);
            for (int c = numInputs == 0 ? 0 : juce::jmax (2, numInputs); c < buffer.getNumChannels(); ++c)
                buffer.clear (c, 0, n);
        }
        return;
    }

    if (processing && processedShare <= 0.0f)
    {
        // What the lines held when the bypass began is old: the reverb starts again from silence.
        engine.reset();
        earlyReflections.reset();
    }
    // A block longer than prepared (which no host should send) switches at once.
    if (n > bypassDry.getNumSamples() || channels == 0)
    {
        processedShare = target;
        if (processing)
            render (buffer);
        return;
    }

    // The input as the bypass passes it: a mono track on both sides.
    for (int c = 0; c < channels; ++c)
        bypassDry.copyFrom (c, 0, buffer, numInputs == 1 ? 0 : c, 0, n);
    if (numInputs == 0)
        bypassDry.clear();

    float share = processedShare;
    float* eased = bypassRamp.data();
    for (int k = 0; k < n; ++k)
    {
        share = processing ? juce::jmin (1.0f, share + bypassStep) : juce::jmax (0.0f, share - bypassStep);
        eased[k] = share * share * (3.0f - 2.0f * share);
    }
    processedShare = share;

    // Coming back, the reverb hears the input fade in too: a tone cut in at full level would ring
    // through the tail as a click.
    if (processing)
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < n; ++k)
                buffer.setSample (c, k, bypassDry.getSample (c, k) * eased[k]);
    render (buffer);

    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < n; ++k)
        {
            const float dry = bypassDry.getSample (c, k);
            buffer.setSample (c, k, dry + eased[k] * (buffer.getSample (c, k) - dry));
        }
}

void PrismoraProcessor::render (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numSamples == 0 || numChannels == 0)
        return;

    // Channels beyond the inputs are output only and may hold anything. With a mono input the one
    // input channel stands for both sides; with none the reverb hears silence.
    const int numInputs = getTotalNumInputChannels();
    if (numInputs == 1 && numChannels > 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
    else if (numInputs == 0)
        buffer.clear();

    // Every knob's value is taken again below; the rest holds its defaults unless a picture was blended in.
    BlockParameters& params = blockParams;
    if (blockParamsBlended)
    {
        params = BlockParameters {};
        blockParamsBlended = false;
    }
    params.decayTime = decayTime->load();
    params.preDelay = preDelay->load();
    params.earlyReflMix = earlyReflMix->load();
    params.diffusion = diffusion->load();
    params.stereoWidth = stereoWidth->load();
    params.hfDamping = hfDamping->load();
    params.lfDamping = lfDamping->load();
    params.wetDryMix = wetDryMix->load();
    params.outputGain = outputGain->load();
    params.imageInfluence = imageInfluence->load();
    params.analysisMode = (int) analysisMode->load();
    params.shimmerAmount = shimmerAmount->load();
    params.shimmerPitch = shimmerPitch->load();
    params.shimmerDecay = shimmerDecay->load();
    params.shimmerHarmonicLock = shimmerHarmonicLock->load() >= 0.5f;
    params.modDepth = modDepth->load();
    params.modRate = modRate->load();
    params.lowCut = lowCut->load();
    params.highCut = highCut->load();
    params.freeze = freeze->load() >= 0.5f;
    params.duckAmount = duckAmount->load();
    params.duckRelease = duckRelease->load();

    takeTempoFromPlayHead();
    // The knob keeps its own value; a tempo change reaches the input stage as any pre-delay move.
    if (const int sync = (int) preDelaySync->load(); sync > 0)
        params.preDelay = (float) PreDelaySync::preDelayMs (sync, preDelayTempo.tempo());

    const float influence = params.imageInfluence * 0.01f;

    // Never waits for the message thread: a missed hand-off keeps the picture installed before.
    if (const auto* picture = analysis.acquire(); picture != nullptr && picture->valid && influence > 0.0f)
    {
        AnalysisBlend::apply (params, *picture, influence);
        blockParamsBlended = true;
    }

    earlyReflections.exchangeResponses();
    earlyReflections.setMix (params.earlyReflMix * 0.01f, influence);
    engine.process (buffer, params, influence, earlyReflections.isActive() ? &earlyReflections : nullptr);

    outputLimiter.process (buffer, engine.lastOutputPeak());
}

//==============================================================================
void PrismoraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    // One consistent snapshot of what the message thread may be changing meanwhile; encoding and
    // the file system wait until the lock is left.
    juce::File imageFile;
    std::optional<ImageAnalysisResult> installedAnalysis;
    {
        const juce::ScopedLock lock (stateSnapshotLock);
        imageFile = currentImageFile;
        if (const auto* installed = analysis.published(); installed != nullptr && installed->valid)
            installedAnalysis = *installed;
    }

    if (imageFile.existsAsFile())
        state.setProperty ("imageFilePath", imageFile.getFullPathName(), nullptr);
    // The program the host's preset list shows as chosen; its values are the parameters beside it.
    state.setProperty (kCurrentProgramProperty, currentProgram.load(), nullptr);

    // The installed analysis travels with the session, so it sounds the same without its picture.
    state.removeChild (state.getChildWithName (AnalysisStateCodec::kNodeType), nullptr);
    if (installedAnalysis.has_value())
        state.appendChild (AnalysisStateCodec::encode (*installedAnalysis), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void PrismoraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's reader overflows its stack or reads past the blob on some hostile input.
    if (!StateSanitiser::isSafeToParse (data, sizeInBytes))
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (!tree.isValid())
        return;

    std::optional<ImageAnalysisResult> savedAnalysis;
    const auto analysisNode = tree.getChildWithName (AnalysisStateCodec::kNodeType);
    if (analysisNode.isValid())
    {
        // A damaged or out-of-range analysis is left out; the parameters beside it still restore.
        savedAnalysis = AnalysisStateCodec::decode (analysisNode);
        for (auto node = analysisNode; node.isValid(); node = tree.getChildWithName (AnalysisStateCodec::kNodeType))
            tree.removeChild (node, nullptr);
    }

    // Only the choice is restored, not the program's values: the parameters saved with it are the
    // ones the user left. A state from before programs were saved leaves the choice as it is.
    const auto savedProgram = savedProgramIndex (tree.getProperty (kCurrentProgramProperty));
    tree.removeProperty (kCurrentProgramProperty, nullptr);
    if (savedProgram.has_value())
        currentProgram.store (*savedProgram);

    StateSanitiser::sanitiseParameters (tree, getParameters());
    apvts.replaceState (tree);
    lv2Announcer.requestAnnouncement();

    // The tree only tells the host about values that changed, and a boolean keeps the unquantised
    // value a host set (0.44 stays 0.44 while it reads as off): restoring "off" over it changes
    // nothing, so the host would go on reading 0.44. Every restored value is announced instead.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ranged->setValueNotifyingHost (
                ranged->convertTo0to1 (apvts.getRawParameterValue (ranged->paramID)->load()));

    const auto path = apvts.state.getProperty ("imageFilePath").toString();
    const juce::File file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    const bool pictureExists = file != juce::File() && file.existsAsFile();

    // The editor reads the picture and the analysis on the message thread, so both change there. A
    // saved analysis is what the session sounded like: it is kept, and its picture is read again only
    // to be shown (a newer decoder or a changed file must not change an old session's sound); a new
    // reading comes only from ANALYSE or a change of mode.
    auto restore = [this, savedAnalysis = std::move (savedAnalysis), file, pictureExists]() mutable
    {
        const bool keepsAnalysis = savedAnalysis.has_value();
        if (keepsAnalysis)
        {
            cancelAnalysis();
            modeAsked = savedAnalysis->mode;
            receiveAnalysisResult (std::move (*savedAnalysis));
            handleUpdateNowIfNeeded();
            analysisRestoredWithoutImage = !pictureExists;
        }
        if (pictureExists)
            imageLoader.request (file, keepsAnalysis ? ImageLoader::Purpose::show : ImageLoader::Purpose::load);
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        restore();
        return;
    }

    juce::MessageManager::callAsync (
        [alive = aliveFlag, restore = std::move (restore)]() mutable
        {
            if (alive->load())
                restore();
        });
}

//==============================================================================
void PrismoraProcessor::loadImage (const juce::File& file) { imageLoader.request (file, ImageLoader::Purpose::load); }

bool PrismoraProcessor::waitForImageLoad (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (isLoadingImage())
    {
        const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());
        if (remaining < 0 || !imageLoader.waitUntilIdle (remaining))
            return false;
        installLoadedImage(); // may ask for another decode (an analysis that was owed)
    }
    return true;
}

void PrismoraProcessor::installLoadedImage()
{
    auto loaded = imageLoader.take();
    const auto failure = imageLoader.takeFailure();

    if (loaded.has_value())
    {
        analysisOwed = false;
        analysisInterrupted.store (false);

        if (loaded->purpose != ImageLoader::Purpose::analyseAgain)
        {
            {
                const juce::ScopedLock lock (stateSnapshotLock);
                currentImageFile = loaded->file;
            }
            loadRefusal = {};
            currentImage = std::move (loaded->display);
            currentImageSourceSize = { loaded->full.getWidth(), loaded->full.getHeight() };
            analysisRestoredWithoutImage = false;
        }
        else if (loaded->file != currentImageFile ||
                 currentImageSourceSize != juce::Point<int> { loaded->full.getWidth(), loaded->full.getHeight() })
        {
            loaded->full = currentImage; // the file changed since it was shown: analyse what is shown
        }

        if (imageLoader.isBusy())
        {
            analysisOwed = true; // a newer request is under way; its outcome decides
            return;
        }
        if (loaded->purpose == ImageLoader::Purpose::show && !std::exchange (analysisAskedWhileShowing, false))
            return;
        startAnalysis (std::move (loaded->full));
        return;
    }

    if (!failure.has_value() || imageLoader.isBusy())
        return;

    if (failure->purpose == ImageLoader::Purpose::analyseAgain)
    {
        startAnalysis (currentImage); // the file is gone or changed: analyse the picture as shown
        return;
    }

    loadRefusal = failure->tooLarge ? ImageDecoder::tooLargeMessage() : juce::String();
    // A restored session whose picture cannot be read still sounds by its saved analysis.
    if (failure->purpose == ImageLoader::Purpose::show && getAnalysis().valid && !currentImage.isValid())
        analysisRestoredWithoutImage = true;
    analysisAskedWhileShowing = false;

    // A failed load changes nothing, so an analysis it stopped or held back runs after all.
    const bool wasOwed = std::exchange (analysisOwed, false);
    const bool wasInterrupted = analysisInterrupted.exchange (false);
    if (wasOwed || wasInterrupted)
        triggerAnalysis();
}

void PrismoraProcessor::triggerAnalysis()
{
    if (isLoadingImage())
    {
        // A restored picture read only to be shown: the reading asked for follows its arrival.
        analysisAskedWhileShowing = true;
        return;
    }
    if (!currentImage.isValid())
        return;

    const bool shownReduced =
        currentImageSourceSize.x > currentImage.getWidth() || currentImageSourceSize.y > currentImage.getHeight();
    if (shownReduced && currentImageFile != juce::File())
    {
        imageLoader.request (currentImageFile, ImageLoader::Purpose::analyseAgain);
        return;
    }
    startAnalysis (currentImage);
}

void PrismoraProcessor::startAnalysis (juce::Image picture)
{
    if (!picture.isValid())
        return;

    const int mode = currentMode();
    modeAsked = mode;
    const auto ticket = ++analysisTicket;
    analyser.analyse (std::move (picture), mode,
                      [this, alive = aliveFlag, ticket] (ImageAnalysisResult result)
                      {
                          if (alive->load() && ticket == analysisTicket)
                              receiveAnalysisResult (std::move (result));
                      });
}

void PrismoraProcessor::cancelAnalysis()
{
    ++analysisTicket;
    analyser.signalThreadShouldExit();
    analyser.waitForThreadToExit (-1);
    parkedResult.reset();
}

int PrismoraProcessor::currentMode() const noexcept
{
    return AnalysisModes::indexOf (AnalysisModes::fromIndex ((int) analysisMode->load()));
}

void PrismoraProcessor::followAnalysisMode (juce::uint32 nowMs)
{
    // The mode a host automates or the editor's buttons step through is read once it has rested, so
    // a sweep through the modes reads the picture once, in the last one; a reading under way in an
    // earlier mode is cancelled by the new one.
    const int mode = currentMode();
    if (mode != modeSeen)
    {
        modeSeen = mode;
        modeSeenSince = nowMs;
        return;
    }
    if (mode == modeAsked || nowMs - modeSeenSince < kModeRereadDelayMs || !currentImage.isValid() || isLoadingImage())
        return;
    triggerAnalysis();
    // A picture shown reduced is decoded again first; its analysis takes the mode when it arrives.
    modeAsked = mode;
}

bool PrismoraProcessor::isReadingAgainForMode() const noexcept
{
    const auto& heard = getAnalysis();
    return heard.valid && currentImage.isValid() &&
           AnalysisModes::indexOf (AnalysisModes::fromIndex (heard.mode)) != currentMode();
}

void PrismoraProcessor::receiveAnalysisResult (ImageAnalysisResult result)
{
    parkedResult = std::move (result);
    triggerAsyncUpdate();
}

void PrismoraProcessor::handleAsyncUpdate()
{
    if (!parkedResult.has_value())
        return;

    // Built whole here, then published by a pointer swap.
    auto record = std::make_unique<ImageAnalysisResult> (std::move (*parkedResult));
    parkedResult.reset();
    record->valid = !record->impulseResponse.empty();

    // The same reading again (ANALYSE on an unchanged picture) changes nothing at all: the pattern
    // is not built again and the editor sees no new result.
    if (const auto* installed = analysis.published(); installed != nullptr && record->valid && *installed == *record)
        return;

    if (record->valid)
        earlyReflections.setPicture (AnalysisBlend::earlyPictureOf (*record), record->impulseResponse,
                                     record->impulseResponseSampleRate, decayTime->load());

    {
        const juce::ScopedLock snapshotLock (stateSnapshotLock);
        analysis.publish (std::move (record));
    }
    analysis.collect();
    ++analysisGeneration;

    if (auto* editor = getActiveEditor())
        editor->repaint();
}

const ImageAnalysisResult& PrismoraProcessor::getAnalysis() const noexcept
{
    static const ImageAnalysisResult none;
    const auto* installed = analysis.published();
    return installed != nullptr ? *installed : none;
}

ImageAnalysisResult PrismoraProcessor::copyAnalysis() const
{
    const juce::ScopedLock lock (stateSnapshotLock);
    return getAnalysis();
}

void PrismoraProcessor::applyDecayAndReloadIR() { earlyReflections.setDecay (decayTime->load()); }

void PrismoraProcessor::timerCallback()
{
    if (programValuesOwed.exchange (false))
        tellHostTheProgramsValues();
    analysis.collect();
    followAnalysisMode (juce::Time::getMillisecondCounter());
    earlyReflections.followDecay (decayTime->load(), juce::Time::currentTimeMillis());
}

//==============================================================================
int PrismoraProcessor::getNumPrograms() { return FactoryPresets::count(); }

const juce::String PrismoraProcessor::getProgramName (int index)
{
    if (!juce::isPositiveAndBelow (index, FactoryPresets::count()))
        return {};
    return FactoryPresets::get (index).name;
}

void PrismoraProcessor::setCurrentProgram (int index)
{
    if (!juce::isPositiveAndBelow (index, FactoryPresets::count()))
        return;

    // Only parameters: analysisMode and imageInfluence are not in a program, so nothing here
    // reads the picture again; the decay's new response follows from the timer as for a knob.
    for (const auto& setting : FactoryPresets::get (index).settings)
        if (auto* parameter = apvts.getParameter (setting.id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));

    currentProgram.store (index);
    // A value equal to the one before is not sent by the tree; an LV2 host that loaded the preset
    // should still read every value.
    lv2Announcer.requestAnnouncement();
    // Hosts go on showing the values from before unless the new ones reach them from the message
    // thread, which is where the wrapper passes them on.
    if (juce::MessageManager::existsAndIsCurrentThread())
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
    else
        programValuesOwed.store (true);
}

void PrismoraProcessor::tellHostTheProgramsValues()
{
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new PrismoraProcessor(); }
