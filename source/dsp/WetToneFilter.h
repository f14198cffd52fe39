#pragma once

#include "dsp/SmoothRamp.h"

// One of the wet path's two cuts: a 24 dB/octave Butterworth high-pass (the low cut) or low-pass (the
// high cut), both channels, as two cascaded state-variable sections in their trapezoidal form, whose
// states stay meaningful while the cutoff moves. At its off position the cut does not run and leaves
// the signal untouched, bit for bit; leaving it, the cut starts at the off edge and crossfades in
// while its cutoff glides to the knob's, and going back it glides to the edge and crossfades out.
// prepare runs while no block is processed; everything else runs on the audio thread.
class WetToneFilter
{
public:
    enum class Kind
    {
        lowCut,
        highCut
    };

    static constexpr float kLowCutOffHz = 20.0f;     // the low cut's off position (its range's start)
    static constexpr float kHighCutOffHz = 20000.0f; // the high cut's off position (its range's end)
    // The cutoff's glide and the crossfade in and out.
    static constexpr double kGlideSeconds = 0.05;
    static constexpr double kFadeSeconds = 0.02;
    // Coefficients are worked out exactly at this spacing while gliding, and in between per sample
    // by interpolation, on a grid that does not depend on the host's blocks.
    static constexpr int kSubBlock = 16;

    explicit WetToneFilter (Kind filterKind) noexcept : kind (filterKind) {}

    void prepare (double sampleRate) noexcept;
    // Clears the filter states; a running cut keeps running at its cutoff.
    void reset() noexcept;

    // Once per block, before process: the knob's cutoff in Hz (an off position stops the cut, after
    // its glide and fade).
    void setCutoff (float hz) noexcept;
    // Whether process changes the signal in this block.
    bool isActive() const noexcept { return running; }
    // In place, both channels.
    void process (float* left, float* right, int numSamples) noexcept;

    // The cutoff a value in Hz gives at this sample rate (the high cut stays below Nyquist).
    float clampedCutoff (float hz) const noexcept;

private:
    bool isOn (float hz) const noexcept;
    float offEdge() const noexcept;
    float gainFor (float log2Hz) const noexcept;
    void setCoefficients (float g) noexcept;
    void beginSubBlock() noexcept;
    template <bool HighPass>
    void run (float* left, float* right, int numSamples) noexcept;

    Kind kind;
    double sampleRate = 44100.0;
    bool running = false;
    bool wanted = false;
    int phase = 0;

    SmoothRamp cutoff; // log2 of the cutoff in Hz
    SmoothRamp mix;    // 0 = the input as it came, 1 = filtered
    float g = 0.0f, gStep = 0.0f;
    bool gliding = false;

    // Per section: the trapezoidal integrator gains, the damping (1/Q), and the two states per channel.
    static constexpr int kSections = 2;
    float a1[kSections] {}, a2[kSections] {}, a3[kSections] {};
    float ic1[kSections][2] {}, ic2[kSections][2] {};
};
