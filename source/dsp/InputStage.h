#pragma once

#include "dsp/SmoothRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// The engine's way in: the input made safe (its sanitised copy is also the dry signal), the
// pre-delay, and eight short allpass diffusers in series that smear the mono sum before it enters the
// lines. prepare allocates; reset clears; process runs on the audio thread.
class InputStage
{
public:
    static constexpr int kNumDiffusers = 8;
    // A stage's line holds its delay and this many samples more, so that groups of samples can be
    // read and written as vectors without wrapping round the line most of the time: the delayed slot
    // lies this far ahead of the write position, modulo the line.
    static constexpr int kLineSlack = 2048;
    // A frozen reverb takes nothing new into its tail: what the lines and the early path hear fades
    // out over this time (and back in when the freeze ends). The dry copy never changes.
    static constexpr double kSendFadeSeconds = 0.03;

    struct Diffuser
    {
        std::vector<float> line;
        int length = 0;
        int writePos = 0;
        int delay = 0;
        float coefficient = 0.7f;
    };

    InputStage() = default;

    void prepare (double sampleRate, int maximumBlockSize);
    // Clears the pre-delay and the diffusers; leaves the diffusion smoother alone.
    void reset() noexcept;
    // The diffusion ramp back at its start value, as after prepare.
    void resetSmoother() noexcept;
    // Puts a non-finite diffusion ramp back to its default after a fault.
    void heal() noexcept;

    void setDiffusion (float diffusionPercent) noexcept { smoothedDiffusion.setTargetValue (diffusionPercent * 0.01f); }
    void setFrozen (bool frozen) noexcept { smoothedSend.setTargetValue (frozen ? 0.0f : 1.0f); }

    // The first numSamples of input (mono input feeds both sides): sanitised into the dry copy, then
    // pre-delayed and diffused. keepPreDelayed also keeps the pre-delayed stereo signal for the early path.
    void process (const juce::AudioBuffer<float>& input, int numSamples, float preDelayMs,
                  bool keepPreDelayed) noexcept;
    // process in two steps: the sanitised dry copy (returns its largest magnitude), then the pre-delay
    // and the diffusers over it.
    float takeDry (const juce::AudioBuffer<float>& input, int numSamples) noexcept;
    void processDry (int numSamples, float preDelayMs, bool keepPreDelayed) noexcept;

    // Resting through silence (see ReverbEngine), audio thread. After a processed block whose dry
    // peak was at most level: whether the pre-delay and the diffusers now hold nothing louder.
    bool holdsOnlyQuiet (float dryPeak, float level, int numSamples) noexcept;
    // Clears the pre-delay and the diffusers to exact zeros once resting starts.
    void clearForRest() noexcept;
    // A block in which the stage holds exact zeros and hears silence: the write positions, the
    // pre-delay's crossfade and the diffusion ramp move on as processDry would have moved them.
    void passSilence (int numSamples, float preDelayMs) noexcept;
    int getPreDelayLength() const noexcept { return preDelayLength; }

    const float* dryLeft() const noexcept { return dryBuffer.getReadPointer (0); }
    const float* dryRight() const noexcept { return dryBuffer.getReadPointer (1); }
    const float* diffused() const noexcept { return diffusedInput.data(); }
    const float* preDelayedLeft() const noexcept { return preDelayedBuffer.getReadPointer (0); }
    const float* preDelayedRight() const noexcept { return preDelayedBuffer.getReadPointer (1); }

    // Before processing (prepare picks it where the processor has AVX2): whether the diffusers run
    // eight samples at a time, so that tests can compare both builds.
    void setWideVectors (bool useWide) noexcept { wide = useWide; }

    // The diffusers' delays in samples at a sample rate: whole samples, pairwise coprime, each near
    // its nominal length. The network's lines are chosen coprime to these too.
    static std::array<int, kNumDiffusers> diffuserDelaysFor (double sampleRate) noexcept;
    const std::array<int, kNumDiffusers>& diffuserDelays() const noexcept { return delays; }

    // The allpass coefficient of the diffusers for a diffusion in 0..1.
    static float coefficientFor (float diffusion) noexcept;

private:
    // The pre-delay in samples for the knob, starting a crossfade to it when it moved.
    void choosePreDelay (float preDelayMs) noexcept;
    void preDelay (int numSamples, int preDelaySamples, bool keepPreDelayed) noexcept;
    // While the pre-delay moves: each sample read at the old and the new delay, crossfaded.
    void preDelayCrossfading (int numSamples, bool keepPreDelayed) noexcept;
    void diffuse (int numSamples) noexcept;
    // The send's fade: the diffused signal (and the kept pre-delayed one) times the send gain.
    void fadeSend (int numSamples, bool keepPreDelayed) noexcept;
    // The AVX2 build (InputStageAvx2.cpp), eight samples at a time with the operations of the
    // four-wide code, so both give the same bits. Returns how many leading samples it did, a multiple
    // of 8; the portable loop finishes the block. 0 where AVX2 cannot exist, and while a stage's
    // delay is below 8 samples.
    // g holds each sample's coefficient and h its 1 - g^2.
    static int diffuseAvx2 (Diffuser* stages, float* x, const float* g, const float* h, int numSamples) noexcept;
    // The AVX2 build of the dry copy, both sides in one pass: the leading multiple of 8 samples copied
    // as the portable code copies them (anything at or beyond maxLevel, or not a number, becomes 0);
    // returns how many it did and raises peak to their largest magnitude. 0 where AVX2 cannot exist.
    static int sanitiseAvx2 (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples,
                             float maxLevel, float& peak) noexcept;
    float sanitise (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                    int numSamples) const noexcept;

    double sampleRate = 44100.0;
    juce::AudioBuffer<float> dryBuffer;
    std::vector<float> preDelayLeft;
    std::vector<float> preDelayRight;
    int preDelayLength = 0;
    int preDelayWritePos = 0;
    // A new pre-delay is reached by a raised-cosine crossfade from the old read position to the new
    // one: heard as the delay changing, not as a jump of the signal. A change during a crossfade waits
    // for it to end.
    int preDelaySamplesNow = -1;
    int preDelaySamplesBefore = 0;
    int preDelayFadeLength = 1;
    int preDelayFadeLeft = 0;
    juce::AudioBuffer<float> preDelayedBuffer;
    std::array<Diffuser, kNumDiffusers> diffusers;
    std::array<int, kNumDiffusers> delays {};
    std::vector<float> diffusedInput;
    std::vector<float> diffusionCoefficients;
    std::vector<float> delayedGains; // 1 - g^2 per sample
    juce::SmoothedValue<float> smoothedDiffusion;
    SmoothRamp smoothedSend;
    bool wide = false;
    // Samples in a row of quiet dry input, and of quiet writes into every diffuser (up to a million).
    int quietInputSamples = 0;
    int quietDiffuserSamples = 0;

    JUCE_DECLARE_NON_COPYABLE (InputStage)
};
