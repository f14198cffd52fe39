#pragma once

#include <algorithm>

#include "dsp/EarlyPatternBuilder.h"
#include "dsp/EarlyReflectionPath.h"
#include "dsp/HandOff.h"
#include "dsp/PartitionedConvolution.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

// The picture's early-reflection pattern (EarlyPatternBuilder) heard through two convolutions run
// over the pre-delayed input, one per ear, each ear hearing both input channels; scaled by a
// smoothed gain. Patterns are levelled by their energy, so pictures of any loudness sit at the same
// level against the network, and a crossfade between two patterns blends levelled outputs.
//
// It also keeps the pattern's life: the picture's room and tone are kept, the pattern is built for
// the decay time at the host's rate and into partition spectra on the message thread and handed to
// the audio thread through a HandOff; the responses the convolutions let go of come back the same
// way and are freed on the message thread.
class ConvolutionEarlyReflections : public EarlyReflectionPath
{
public:
    // Makes the convolution's part as loud (RMS) as the network's wet output for pink noise when the
    // early-reflection mix and the image influence are both at 100 %.
    static constexpr float kCalibration = 0.092f;

    // A rebuild for a new decay time waits for a change above this fraction, at most one per
    // kRebuildIntervalMs.
    static constexpr float kDecayTolerance = 0.01f;
    static constexpr juce::int64 kRebuildIntervalMs = 50;

    // Patterns are built at this rate until the host's is known.
    static constexpr double kRateBeforePrepare = 48000.0;

    ConvolutionEarlyReflections() = default;

    // Host's preparing thread, not concurrent with the audio thread. Sizes the convolutions for this
    // rate and block size and installs the pattern built at the new rate at once, so an offline
    // render always starts from the same state. The gain starts silent.
    void prepare (double sampleRate, int maximumBlockSize);
    // Not concurrent with the audio thread: clears the convolutions' history and silences the gain.
    void reset() noexcept;

    // Message thread. A new picture: its room, and its analysis' response at its own rate for the
    // tone; the pattern is built for decaySeconds and handed over. An empty response changes nothing.
    void setPicture (const EarlyPatternBuilder::Picture& picture, const std::vector<float>& response,
                     double responseRate, float decaySeconds);
    // Message thread. Builds the pattern again for this decay and hands it over; nothing without a
    // picture.
    void setDecay (float decaySeconds);
    // Message thread, periodically: frees what the audio thread handed back, and rebuilds for a decay
    // that moved by more than kDecayTolerance, at most once per kRebuildIntervalMs of nowMs.
    void followDecay (float decaySeconds, juce::int64 nowMs);
    // Message thread: frees what the audio thread has handed back.
    void collectRetired() { responses.collect(); }

    // Message thread: what the pattern's life has reached.
    const std::vector<float>& getBaseResponse() const noexcept { return baseResponse; }
    // The decay the last rebuild used; negative before the first.
    float getAppliedDecay() const noexcept { return appliedDecay; }
    // Rebuilds handed over since construction.
    int getLoadCount() const noexcept { return loadCount; }
    bool isResponseWaiting() const noexcept { return responses.isWaiting(); }
    bool isRetiredWaiting() const noexcept { return responses.hasReturned(); }

    // Any thread but the audio thread: the stereo pattern exactly as this path plays it at an
    // early-reflection mix and an image influence of 100 % (levelled and calibrated), for a unit
    // impulse into both input channels, at the host's rate once prepared; before the output stage's
    // width and mix. Empty without a picture. The one place that yields the pattern as heard.
    EarlyPatternBuilder::Pattern getHeardPattern() const;

    // Audio thread, once per block before render: starts a newly handed-over response when the
    // convolution can take it and hands back the one it let go of. Never waits, allocates or frees;
    // a crossfade under way or a return slot not yet emptied leaves the new response waiting.
    void exchangeResponses() noexcept;
    // Audio thread, once per block: mix and influence in 0..1. A path that comes back after being
    // silent starts from an empty history: the convolution is not fed while silent, so what it holds
    // is audio from before, which would otherwise come back as a ghost of the old input.
    void setMix (float earlyReflMix, float influence) noexcept;
    // True while there is something to add: a pattern and a gain that is or will be above zero.
    bool isActive() const noexcept;

    bool render (const float* preDelayedLeft, const float* preDelayedRight, float* outLeft, float* outRight,
                 int n) noexcept override;
    int ringLength() const noexcept override
    {
        return std::max (convolutions[0].ringLength(), convolutions[1].ringLength());
    }
    void passSilence (int n) noexcept override;

    // After prepare: whether to use the AVX2 loops (only where simd::avx2Available()).
    void setWideVectors (bool useWide) noexcept
    {
        for (auto& convolution : convolutions)
            convolution.setWideVectors (useWide);
    }
    // For tests that look into the convolutions: 0 the left ear's, 1 the right's.
    const PartitionedConvolution& getConvolution (int ear) const noexcept { return convolutions[ear & 1]; }

    // The gain that levels one ear's pattern: its energy for pink noise (energyOf) brought to 1, so
    // both ears are as loud whatever the room gave each. 0 for a silent one.
    static float levellingGainFor (const std::vector<float>& ear) noexcept;
    static double energyOf (const float* samples, int n) noexcept;

private:
    // One pattern's partition spectra, left ear and right, handed over together.
    struct StereoResponse
    {
        std::unique_ptr<PartitionedConvolution::Response> ears[2];
    };

    void silenceGain() noexcept;
    // Audio thread: moves what the convolutions let go of towards the message thread as far as it can.
    void handBackRetired() noexcept;
    // Under responseLock: the pattern for the current picture and decay at this rate, levelled.
    void buildPatternAt (double sampleRate);
    // Under responseLock, any thread but the audio thread: the built pattern's spectra for the
    // convolutions' layout; null when they are not prepared.
    std::unique_ptr<StereoResponse> makeStereoResponse() const;

    // Our own engine (see PartitionedConvolution.h): JUCE's took several times as long per block.
    PartitionedConvolution convolutions[2];
    juce::SmoothedValue<float> gain;
    bool wasActive = false;
    bool historyIsStale = false;
    std::vector<float> scratch; // the channel of each ear's convolution that is summed second

    // Audio thread: a pair the convolutions let go of, until the return slot takes it, and an
    // emptied pair kept to carry the next ones back (the audio thread never allocates one).
    std::unique_ptr<StereoResponse> returning, spare;
    HandOff<StereoResponse> responses;

    // Message thread.
    std::vector<float> baseResponse;
    float appliedDecay = -1.0f;
    juce::int64 lastRebuildMs = 0;
    int loadCount = 0;

    // Between the message thread's rebuilds, prepare and export (never the audio thread): the
    // picture's room and tone, the pattern as last built and its levelling gain, and the rate and
    // layout the rebuild is for.
    juce::CriticalSection responseLock;
    bool hasPicture = false;
    EarlyPatternBuilder::Picture picture;
    EarlyPatternBuilder::Tone tone;
    EarlyPatternBuilder::Pattern pattern;
    float levellingGains[2] {};
    double hostSampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE (ConvolutionEarlyReflections)
};
