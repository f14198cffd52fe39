#pragma once

#include "dsp/EarlyReflectionPath.h"
#include "dsp/HandOff.h"
#include "dsp/PartitionedConvolution.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

// The picture's impulse response as early reflections: a convolution run over the pre-delayed stereo
// input (the mono response applied alike to both channels), scaled by a smoothed gain. Responses are
// levelled by their energy, so pictures of any loudness sit at the same level against the network,
// and a crossfade between two responses blends levelled outputs.
//
// It also keeps the response's life: the analysis' base response, shaped by the decay time, brought
// to the host's rate, built into partition spectra on the message thread and handed to the audio
// thread through a HandOff; the responses the convolution lets go of come back the same way and are
// freed on the message thread.
class ConvolutionEarlyReflections : public EarlyReflectionPath
{
public:
    // Makes the convolution's part as loud (RMS) as the network's wet output for pink noise when the
    // early-reflection mix and the image influence are both at 100 %.
    static constexpr float kCalibration = 0.067f;

    // A rebuild for a new decay time waits for a change above this fraction, at most one per
    // kRebuildIntervalMs.
    static constexpr float kDecayTolerance = 0.01f;
    static constexpr juce::int64 kRebuildIntervalMs = 50;

    struct LoadedResponse
    {
        std::vector<float> samples;
        double sampleRate = 0.0;
    };

    ConvolutionEarlyReflections() = default;

    // Host's preparing thread, not concurrent with the audio thread. Sizes the convolution for this
    // rate and block size and installs the shaped response at the new rate at once, so an offline
    // render always starts from the same state. The gain starts silent.
    void prepare (double sampleRate, int maximumBlockSize);
    // Not concurrent with the audio thread: clears the convolution's history and silences the gain.
    void reset() noexcept;

    // Message thread. A new base response at its own rate (an analysis' response): kept with its
    // normalising gain, then shaped by decaySeconds and handed over. An empty one changes nothing.
    void setResponse (const std::vector<float>& response, double sampleRate, float decaySeconds);
    // Message thread. Shapes the base response again for this decay and hands it over; nothing
    // without a base response.
    void setDecay (float decaySeconds);
    // Message thread, periodically: frees what the audio thread handed back, and rebuilds for a decay
    // that moved by more than kDecayTolerance, at most once per kRebuildIntervalMs of nowMs.
    void followDecay (float decaySeconds, juce::int64 nowMs);
    // Message thread: frees what the audio thread has handed back.
    void collectRetired() { responses.collect(); }

    // Message thread: what the response's life has reached.
    const std::vector<float>& getBaseResponse() const noexcept { return baseResponse; }
    float getNormalisingGain() const noexcept { return normalisingGain; }
    // The decay the last rebuild used; negative before the first.
    float getAppliedDecay() const noexcept { return appliedDecay; }
    // Rebuilds handed over since construction.
    int getLoadCount() const noexcept { return loadCount; }
    bool isResponseWaiting() const noexcept { return responses.isWaiting(); }
    bool isRetiredWaiting() const noexcept { return responses.hasReturned(); }

    // Any thread but the audio thread: the response as last handed to the convolution (at the host's
    // rate once prepared), before its levelling gain; for export.
    LoadedResponse getLoadedResponse() const;

    // Any thread but the audio thread (allocates and plans): the convolution's response for these
    // samples at the host rate, levelled by their energy (energyOf).
    std::unique_ptr<PartitionedConvolution::Response> makeLevelledResponse (const std::vector<float>& samples) const;

    // Audio thread, once per block before render: starts a newly handed-over response when the
    // convolution can take it and hands back the one it let go of. Never waits, allocates or frees;
    // a crossfade under way or a return slot not yet emptied leaves the new response waiting.
    void exchangeResponses() noexcept;
    // Audio thread, once per block: mix and influence in 0..1. A path that comes back after being
    // silent starts from an empty history: the convolution is not fed while silent, so what it holds
    // is audio from before, which would otherwise come back as a ghost of the old input.
    void setMix (float earlyReflMix, float influence) noexcept;
    // True while there is something to add: a response and a gain that is or will be above zero.
    bool isActive() const noexcept;

    bool render (const float* preDelayedLeft, const float* preDelayedRight, float* outLeft, float* outRight,
                 int n) noexcept override;
    int ringLength() const noexcept override { return convolution.ringLength(); }
    void passSilence (int n) noexcept override;

    // After prepare: whether to use the AVX2 loops (only where simd::avx2Available()).
    void setWideVectors (bool useWide) noexcept { convolution.setWideVectors (useWide); }
    // For tests that drive the convolution directly.
    PartitionedConvolution& getConvolution() noexcept { return convolution; }
    const PartitionedConvolution& getConvolution() const noexcept { return convolution; }

    static double energyOf (const float* samples, int n) noexcept;

private:
    void silenceGain() noexcept;
    // Audio thread: moves what the convolution let go of towards the message thread as far as it can.
    void handBackRetired() noexcept;
    // Under responseLock: the shaped response brought to sampleRate and installed at once.
    void installShapedAt (double sampleRate);

    // Our own engine (see PartitionedConvolution.h): JUCE's took several times as long per block.
    PartitionedConvolution convolution;
    juce::SmoothedValue<float> gain;
    bool wasActive = false;
    bool historyIsStale = false;

    // Audio thread: a response the convolution let go of, until the return slot takes it.
    std::unique_ptr<PartitionedConvolution::Response> returning;
    HandOff<PartitionedConvolution::Response> responses;

    // Message thread.
    std::vector<float> baseResponse;
    double baseSampleRate = 44100.0;
    float normalisingGain = 1.0f;
    float appliedDecay = -1.0f;
    juce::int64 lastRebuildMs = 0;
    int loadCount = 0;

    // Between the message thread's rebuilds, prepare and export (never the audio thread): the shaped
    // response at its own rate and as last handed over, and the rate and layout the rebuild is for.
    juce::CriticalSection responseLock;
    std::vector<float> shapedResponse;
    double shapedSampleRate = 0.0;
    LoadedResponse loaded;
    double hostSampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE (ConvolutionEarlyReflections)
};
