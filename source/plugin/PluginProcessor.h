#pragma once

#include "analysis/ImageAnalyser.h"
#include "analysis/ImageAnalysisResult.h"
#include "dsp/ConvolutionEarlyReflections.h"
#include "dsp/HandOff.h"
#include "dsp/OutputLimiter.h"
#include "dsp/PreDelaySync.h"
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
    // Audio thread: the host's bypass. Going in, the output fades to the input over kBypassFadeSeconds
    // while the reverb still runs; coming out, the reverb starts again from silence (no stale tail)
    // and fades in over the same time.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    static constexpr double kBypassFadeSeconds = 0.01;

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
    // Message thread, every 50 ms: follows decayTime with the loaded impulse response, and reads the
    // picture again once analysisMode has rested on a new mode for kModeRereadDelayMs.
    void timerCallback() override;
    // Message thread: the analysisMode step of the timer, at a time in milliseconds.
    void followAnalysisMode (juce::uint32 nowMs);
    static constexpr juce::uint32 kModeRereadDelayMs = 150;
    // Message thread. True while a shown picture's heard analysis came from another mode than
    // analysisMode's: its new reading is on the way.
    bool isReadingAgainForMode() const noexcept;

    // Message thread. Starts decoding the picture by its content on the loader thread and returns at
    // once; when it arrives (a posted call, or waitForImageLoad) it becomes the picture shown and its
    // analysis starts. A newer load overtakes an older one; a failure changes nothing but
    // getLoadRefusal, which tells a picture refused for its size.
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
    // Message thread: the analyser's result callback. Parks the result; several deliveries before
    // the asynchronous update install only the last.
    void receiveAnalysisResult (ImageAnalysisResult result);
    // Message thread: a delivered result waits for the asynchronous update.
    bool isResultPending() const noexcept { return parkedResult.has_value(); }

    // Message thread: the installed analysis (invalid before the first; the reference holds until the
    // next installation), and how many have been installed, so that the editor copies a result only
    // when it is a new one.
    const ImageAnalysisResult& getAnalysis() const noexcept;
    std::uint32_t getAnalysisGeneration() const noexcept { return analysisGeneration; }
    // Any thread: a copy of the installed analysis.
    ImageAnalysisResult copyAnalysis() const;
    ImageAnalyser& getAnalyser() noexcept { return analyser; }
    const ImageAnalyser& getAnalyser() const noexcept { return analyser; }

    // Message thread: the picture as shown (fitted within the display size; the analysis gets the
    // full-size decode for its run only), its file and the size it was decoded at before fitting.
    const juce::Image& getImage() const noexcept { return currentImage; }
    const juce::File& getImageFile() const noexcept { return currentImageFile; }
    juce::Point<int> getImageSourceSize() const noexcept { return currentImageSourceSize; }
    // Message thread. True after a restored session brought its analysis but its picture file was gone.
    bool isAnalysisRestoredWithoutImage() const noexcept { return analysisRestoredWithoutImage; }
    // Message thread. Why the last picture offered was refused when it was for its size (for the
    // editor's status); empty after any other load.
    const juce::String& getLoadRefusal() const noexcept { return loadRefusal; }

    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return apvts; }
    const juce::AudioProcessorValueTreeState& getValueTreeState() const noexcept { return apvts; }

    // The engine, for tests and benchmarks that ask whether it rests; not concurrent with processBlock.
    const ReverbEngine& getEngine() const noexcept { return engine; }

    // The convolution's response and its life (export, tests and benchmarks).
    ConvolutionEarlyReflections& getEarlyReflections() noexcept { return earlyReflections; }
    const ConvolutionEarlyReflections& getEarlyReflections() const noexcept { return earlyReflections; }
    // After prepare, not concurrent with processBlock: whether the engine and the convolution use the
    // wide (AVX2) builds, only where the processor has them.
    void setWideVectors (bool useWide) noexcept;

    // Audio thread, from processBlock; or, while no block runs, a tool that wants its first block's
    // tempo known already (for the tail's length): takes the tempo the play head reports now.
    void takeTempoFromPlayHead() noexcept;
    // Any thread: the tempo a synced pre-delay follows (the host's last usable one, 120 BPM before).
    double getSyncTempo() const noexcept { return preDelayTempo.tempo(); }
    // Any thread: the pre-delay the engine is given, in ms: the knob's, or the synced note's.
    double preDelayInUseMs() const noexcept;

    // The editor's picture panel is 1068 x 382; twice that covers screens that draw at double scale.
    static constexpr int kMaxDisplayWidth = 2 * 1068;
    static constexpr int kMaxDisplayHeight = 2 * 382;

private:
    friend struct PrismoraProcessorTestAccess; // tests/support: state a test sets up without a picture file

    // Audio thread: the reverb's block, and the fade between it and the input towards processing
    // (true) or bypass.
    void render (juce::AudioBuffer<float>& buffer) noexcept;
    void processTowards (juce::AudioBuffer<float>& buffer, bool processing) noexcept;

    // Message thread: takes what the loader has finished (a picture to show and analyse, or a failure).
    void installLoadedImage();
    // Message thread: hands picture to the analyser in the current mode.
    void startAnalysis (juce::Image picture);
    // Message thread: stops a running analysis; nothing it or an earlier one delivers is installed.
    void cancelAnalysis();
    int currentMode() const noexcept;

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
    std::atomic<float>* lowCut = nullptr;
    std::atomic<float>* highCut = nullptr;
    std::atomic<float>* freeze = nullptr;
    std::atomic<float>* duckAmount = nullptr;
    std::atomic<float>* duckRelease = nullptr;
    std::atomic<float>* preDelaySync = nullptr;

    juce::AudioProcessorValueTreeState apvts;

    ReverbEngine engine;
    ConvolutionEarlyReflections earlyReflections;
    ImageAnalyser analyser;

    // Decodes off the message thread; declared after the analyser, which its callbacks reach.
    ImageLoader imageLoader { { kMaxDisplayWidth, kMaxDisplayHeight } };

    juce::Image currentImage;
    juce::File currentImageFile;
    juce::Point<int> currentImageSourceSize;
    // The host may save on a thread of its own: the message thread changes currentImageFile and
    // publishes analyses only inside this lock, and a save copies both inside it. The audio thread
    // never takes it.
    juce::CriticalSection stateSnapshotLock;
    bool analysisRestoredWithoutImage = false;
    juce::String loadRefusal;

    // The installed analysis, published whole for the audio thread, which never waits for it and
    // keeps the one before while a hand-off is missed.
    HandOff<const ImageAnalysisResult> analysis;
    std::uint32_t analysisGeneration = 0;
    // Message thread: the last delivered result until the asynchronous update installs it.
    std::optional<ImageAnalysisResult> parkedResult;

    OutputLimiter outputLimiter;
    // Audio thread: the block's parameter snapshot, kept between blocks (a fresh one clears its matrix
    // first, which a small block notices). Only a picture's blend writes past the knobs' values; after
    // one the snapshot goes back to its defaults before the next is taken.
    BlockParameters blockParams;
    bool blockParamsBlended = false;
    // The host's tempo, followed every block whether or not the pre-delay is synced.
    PreDelaySync preDelayTempo;

    // Audio thread: the processed output's share (1 processing, 0 bypassed), its step per sample,
    // and the input kept for the fade.
    float processedShare = 1.0f;
    float bypassStep = 1.0f;
    juce::AudioBuffer<float> bypassDry;
    std::vector<float> bypassRamp;

    // Message thread: a picture arrived while a newer request was under way, so its analysis waits
    // for that request's outcome.
    bool analysisOwed = false;
    // Set on the loader thread when a load stopped a running analysis to make room for its decode.
    std::atomic<bool> analysisInterrupted { false };
    // Message thread: ANALYSE was pressed while a restored picture was being read to show.
    bool analysisAskedWhileShowing = false;
    // Message thread: the number of the newest analysis asked for; a delivery of an older one is dropped.
    std::uint32_t analysisTicket = 0;
    // Message thread: the mode of the analysis heard or on its way, the mode seen at the last timer
    // step, and when that one was first seen.
    int modeAsked = 0;
    int modeSeen = -1;
    juce::uint32 modeSeenSince = 0;

    // Cleared by the destructor; results and posted loads that outlive the processor check it first.
    std::shared_ptr<std::atomic<bool>> aliveFlag = std::make_shared<std::atomic<bool>> (true);

    std::atomic<int> currentProgram { 0 };
    // Set when a program changed off the message thread (a VST3 host's program change reaches the
    // processor on the audio thread, where the wrapper does not pass values on); the timer then
    // tells the host the program's values.
    std::atomic<bool> programValuesOwed { false };
    void tellHostTheProgramsValues();

    // Tells an LV2 host every value after instantiation and after a restore.
    Lv2ParameterAnnouncer lv2Announcer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrismoraProcessor)
};
