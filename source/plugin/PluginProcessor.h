#pragma once

#include "analysis/ImageAnalyser.h"
#include "analysis/ImageAnalysisResult.h"
#include "dsp/ConvolutionEarlyReflections.h"
#include "dsp/OutputLimiter.h"
#include "dsp/PartitionedConvolution.h"
#include "dsp/ReverbEngine.h"
#include "plugin/ImageLoader.h"
#include "plugin/Lv2ParameterAnnouncer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class PrismoraProcessor : public juce::AudioProcessor, public juce::AsyncUpdater, public juce::Timer
{
public:
    PrismoraProcessor();
    ~PrismoraProcessor() override;

    const juce::String getName() const override { return "Prismora"; }

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    // Audio thread.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    // At least 20 s, longer where the settings take longer to fall by 60 dB.
    double getTailLengthSeconds() const override { return juce::jmax (20.0, secondsToFallSixtyDb()); }
    // Any thread: how long the current settings take to fall by 60 dB once the input stops.
    double secondsToFallSixtyDb() const noexcept;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    // The factory programs (FactoryPresets). Message thread, or the host's state thread for an LV2
    // preset. Choosing one sets its parameters and leaves analysisMode, imageInfluence and the
    // picture with its analysis as they are; an index out of range changes nothing.
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram.load(); }
    void setCurrentProgram (int index) override;
    // An empty name for an index out of range.
    const juce::String getProgramName (int index) override;
    // Factory programs keep their names.
    void changeProgramName (int, const juce::String&) override {}

    // Host's state thread (message thread or its own).
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Message thread: installs the last delivered analysis.
    void handleAsyncUpdate() override;
    // Message thread, every 50 ms: follows decayTime with the loaded impulse response.
    void timerCallback() override;

    // Message thread. Starts decoding the picture by its content on the loader thread and returns at
    // once; when it arrives (a posted call, or waitForImageLoad) it becomes currentImage and its
    // analysis starts. A newer load overtakes an older one; a failure changes nothing but
    // loadRefusal, which tells a picture refused for its size.
    void loadImage (const juce::File& file);
    // Message thread. Analyses the picture again in the current analysisMode: at full size, so a
    // picture shown reduced is decoded again first. While a load is under way it does nothing, as
    // the load's analysis takes the mode at its arrival.
    void triggerAnalysis();
    // Any thread. True from loadImage (or triggerAnalysis' decode) until its outcome is handled.
    bool isLoadingImage() const { return imageLoader.isBusy(); }
    // Message thread. For tools and tests without a running message loop: waits for the decodes
    // asked for so far and handles their outcome now, as their posted call would. False when they
    // took longer than timeoutMs.
    bool waitForImageLoad (int timeoutMs);
    // Message thread. Rebuilds the convolution's response from the base response and decayTime.
    void applyDecayAndReloadIR();

    // Parameter values, read once per block by the audio thread.
    std::atomic<float>* decayTime = nullptr;
    std::atomic<float>* preDelay = nullptr;
    std::atomic<float>* earlyReflMix = nullptr;
    std::atomic<float>* diffusion = nullptr;
    std::atomic<float>* stereoWidth = nullptr;
    std::atomic<float>* hfDamping = nullptr;
    std::atomic<float>* lfDamping = nullptr;
    std::atomic<float>* wetDryMix = nullptr;
    std::atomic<float>* outputGain = nullptr;
    std::atomic<float>* imageInfluence = nullptr;
    std::atomic<float>* analysisMode = nullptr;
    std::atomic<float>* shimmerAmount = nullptr;
    std::atomic<float>* shimmerPitch = nullptr;
    std::atomic<float>* shimmerDecay = nullptr;
    std::atomic<float>* shimmerHarmonicLock = nullptr;
    std::atomic<float>* modDepth = nullptr;
    std::atomic<float>* modRate = nullptr;

    juce::AudioProcessorValueTreeState apvts;

    ReverbEngine engine;
    // Our own engine (see PartitionedConvolution.h): JUCE's took several times as long per block.
    PartitionedConvolution convolution;
    ConvolutionEarlyReflections earlyReflections { convolution };
    ImageAnalyser analyser;

    // The editor's picture panel is 1068 x 382; twice that covers screens that draw at double scale.
    static constexpr int kMaxDisplayWidth = 2 * 1068;
    static constexpr int kMaxDisplayHeight = 2 * 382;

    // Decodes off the message thread; declared after the analyser, which its callbacks reach.
    ImageLoader imageLoader { { kMaxDisplayWidth, kMaxDisplayHeight } };

    // The picture as shown: fitted within the display size. The analysis gets the full-size decode
    // for its run only.
    juce::Image currentImage;
    juce::File currentImageFile;
    // The size currentImage was decoded at before it was fitted.
    juce::Point<int> currentImageSourceSize;
    // The host may save on a thread of its own: the message thread changes currentImageFile and
    // audioResult only inside this lock, and a save copies both inside it. The audio thread never
    // takes it (it keeps to try-locking resultLock).
    juce::CriticalSection stateSnapshotLock;
    // True after a restored session brought its analysis but its picture file was gone.
    bool analysisRestoredWithoutImage = false;
    // Message thread. Why the last picture offered was refused when it was for its size (for the
    // editor's status); empty after any other load.
    juce::String loadRefusal;

    ImageAnalysisResult audioResult;
    // Message thread. Counts the results installed into audioResult, so that the editor copies a
    // result only when it is a new one.
    std::uint32_t audioResultGeneration = 0;
    juce::SpinLock resultLock;

    ImageAnalysisResult pendingResult;
    bool resultPending = false;

    std::vector<float> baseImpulseResponse;
    double baseImpulseResponseSampleRate = 44100.0;
    float impulseResponseGain = 1.0f;
    float lastAppliedDecay = -1.0f;
    juce::int64 lastRebuildTime = 0;

    // The shaped response at its own rate, and as last handed to the convolution (at the host's rate
    // once prepared), for preparing at a new rate and for export. Guarded by shapedResponseLock.
    juce::CriticalSection shapedResponseLock;
    std::vector<float> shapedImpulseResponse;
    double shapedImpulseResponseSampleRate = 0.0;
    std::vector<float> loadedImpulseResponse;
    double loadedImpulseResponseSampleRate = 0.0;
    int impulseResponseLoadCount = 0;

    // The hand-off between the message thread and the audio thread, guarded by pendingResponseLock
    // (which the audio thread only try-locks): a response built for the convolution, waiting to be
    // offered to it, and one it no longer uses, waiting for the message thread to free it.
    juce::SpinLock pendingResponseLock;
    std::unique_ptr<PartitionedConvolution::Response> pendingResponse;
    std::unique_ptr<PartitionedConvolution::Response> retiredResponse;
    std::atomic<double> hostSampleRate { 0.0 };

    OutputLimiter outputLimiter;

    // Message thread: the analyser's result callback. Parks the result; several deliveries before
    // the asynchronous update install only the last.
    void receiveAnalysisResult (ImageAnalysisResult result);

private:
    // Keeps a newly delivered response and its normalising gain, then loads it.
    void acceptImpulseResponse (const std::vector<float>& response, double sampleRate);
    // Host's preparing thread: reloads the shaped response resampled to the new rate.
    void loadShapedResponseAtHostRate (double sampleRate);
    // Message thread: frees the response the audio thread has handed back, if any.
    void freeRetiredResponse();
    // Message thread: takes what the loader has finished (a picture to show and analyse, or a failure).
    void installLoadedImage();
    // Message thread: hands picture to the analyser in the current mode.
    void startAnalysis (juce::Image picture);

    // Message thread: a picture arrived while a newer request was under way, so its analysis waits
    // for that request's outcome.
    bool analysisOwed = false;
    // Set on the loader thread when a load stopped a running analysis to make room for its decode.
    std::atomic<bool> analysisInterrupted { false };

    // Cleared by the destructor; results and posted loads that outlive the processor check it first.
    std::shared_ptr<std::atomic<bool>> aliveFlag = std::make_shared<std::atomic<bool>> (true);

    std::atomic<int> currentProgram { 0 };

    // Tells an LV2 host every value after instantiation and after a restore.
    Lv2ParameterAnnouncer lv2Announcer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrismoraProcessor)
};
