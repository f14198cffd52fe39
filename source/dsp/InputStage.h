#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// The engine's way in: the input made safe (its sanitised copy is also the dry signal), the
// pre-delay, and four allpass diffusers in series that smear the mono sum before it enters the
// lines. prepare allocates; reset clears; process runs on the audio thread.
class InputStage
{
public:
    static constexpr int kNumDiffusers = 4;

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

    // The first numSamples of input (mono input feeds both sides): sanitised into the dry copy, then
    // pre-delayed and diffused. keepPreDelayed also keeps the pre-delayed stereo signal for the early path.
    void process (const juce::AudioBuffer<float>& input, int numSamples, float preDelayMs,
                  bool keepPreDelayed) noexcept;

    const float* dryLeft() const noexcept { return dryBuffer.getReadPointer (0); }
    const float* dryRight() const noexcept { return dryBuffer.getReadPointer (1); }
    const float* diffused() const noexcept { return diffusedInput.data(); }
    const float* preDelayedLeft() const noexcept { return preDelayedBuffer.getReadPointer (0); }
    const float* preDelayedRight() const noexcept { return preDelayedBuffer.getReadPointer (1); }

    // Before processing (prepare picks it where the processor has AVX2): whether the diffusers run
    // eight samples at a time, so that tests can compare both builds.
    void setWideVectors (bool useWide) noexcept { wide = useWide; }

private:
    void preDelay (int numSamples, int preDelaySamples, bool keepPreDelayed) noexcept;
    // While the pre-delay moves: each sample read at the old and the new delay, crossfaded.
    void preDelayCrossfading (int numSamples, bool keepPreDelayed) noexcept;
    void diffuse (int numSamples) noexcept;
    // The AVX2 build (InputStageAvx2.cpp), eight samples at a time with the operations of the
    // four-wide code, so both give the same bits. Returns how many leading samples it did, a multiple
    // of 8; the portable loop finishes the block. 0 where AVX2 cannot exist, and while a stage's
    // delay is below 8 samples.
    static int diffuseAvx2 (Diffuser* stages, float* x, const float* g, int numSamples) noexcept;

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
    std::vector<float> diffusedInput;
    std::vector<float> diffusionCoefficients;
    juce::SmoothedValue<float> smoothedDiffusion;
    bool wide = false;

    JUCE_DECLARE_NON_COPYABLE (InputStage)
};
