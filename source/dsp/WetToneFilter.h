#pragma once

#include "dsp/SmoothRamp.h"

// One of the wet path's two cuts: a 24 dB/octave Butterworth high-pass (the low cut) or low-pass (the
// high cut), both channels, as two cascaded state-variable sections in their trapezoidal form, whose
// states stay meaningful while the cutoff moves. At its off position the cut does not run and leaves
// the signal untouched, bit for bit; leaving it, the cut starts at the off edge and crossfades in
// while its cutoff glides to the knob's, and going back it glides to the edge and crossfades out.
// Straight after prepare it starts at the knob's cutoff at once.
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
    // A block while the engine rests, the input and the states at exact zeros: the glide, the
    // crossfade and the grid move on as process would move them, with no output to work out.
    void passSilence (int numSamples) noexcept;
    // The two cuts one after the other, in place: in one pass while both hold still, which gives the
    // same bits as first.process then second.process.
    static void processBoth (WetToneFilter& first, WetToneFilter& second, float* left, float* right,
                             int numSamples) noexcept;

    // Before processing (prepare picks the AVX2 build where the processor has it): whether both cuts
    // together run eight lanes wide or as two groups of four; the bits are the same.
    void setWideVectors (bool useWide) noexcept;

    // The cutoff a value in Hz gives at this sample rate (the high cut stays below Nyquist).
    float clampedCutoff (float hz) const noexcept;

private:
    bool isOn (float hz) const noexcept;
    float offEdge() const noexcept;
    float gainFor (float log2Hz) const noexcept;
    void setCoefficients (float g) noexcept;
    // A piece of a sub-block while the cutoff glides: the coefficients move on every sample.
    void runGlide (float* left, float* right, int length, bool fading) noexcept;
    void beginSubBlock() noexcept;
    void run (float* left, float* right, int numSamples) noexcept;
    void finishBlock() noexcept;
    // Running at its cutoff, fully faded in: nothing to work out per sample.
    bool isSteady() const noexcept;

    Kind kind;
    double sampleRate = 44100.0;
    bool wide = false;
    bool running = false;
    bool wanted = false;
    bool freshlyPrepared = true;
    int phase = 0;

    SmoothRamp cutoff; // log2 of the cutoff in Hz
    SmoothRamp mix;    // 0 = the input as it came, 1 = filtered
    float g = 0.0f, gStep = 0.0f;
    bool gliding = false;

public:
    static constexpr int kSections = 2;
    // One section as a state-space step: the integrators' states s1, s2 and the input x give
    // s1' = a11 s1 + a12 s2 + b1 x, s2' = a21 s1 + a22 s2 + b2 x and the output c1 s1 + c2 s2 + d x.
    // The states are those of the trapezoidal integrators, so a change of cutoff keeps them.
    struct Section
    {
        float a11, a12, b1, a21, a22, b2, c1, c2, d;
    };
    // The same section two samples a step (see WetTonePairStep.h): c, d as above, e = c A, f = c b,
    // p = A^2, q = A b; worked out in double precision from the one-sample coefficients.
    struct PairSection
    {
        float c1, c2, d, e1, e2, f, p11, p12, q1, b1, p21, p22, q2, b2;
    };

private:
    // Held coefficients: the cuts' sections in series over a stretch, two samples a step on the grid's
    // even samples, so that the result does not depend on where the host's blocks end. A stretch that
    // ends on an even sample gives that sample's output and keeps its input until the next stretch
    // takes its pair's second sample. Every filter given shares the grid's phase.
    static void runHeld (WetToneFilter* const* filters, int count, float* left, float* right, int n) noexcept;
    void refreshPairs() noexcept;
    void finishPair (float& left, float& right) noexcept;
    void startPair (float& left, float& right) noexcept;
    // Four sections (both cuts) over whole pairs as a wavefront on eight lanes: the same bits as the
    // four-lane one. Called only where the processor has AVX2; false where the build has none.
    static bool runPairsAvx2 (const PairSection* const* sections, float (*const* state1)[2], float (*const* state2)[2],
                              float* left, float* right, int pairs) noexcept;

    Section sections[kSections] {};
    PairSection pairSections[kSections] {};
    bool pairsStale = true;
    bool pending = false; // a pair's first sample given out, its input kept
    float pendingInput[kSections][2] {};
    float state1[kSections][2] {}, state2[kSections][2] {};
};
