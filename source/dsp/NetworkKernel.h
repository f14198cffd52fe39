#pragma once

#include "dsp/simd/LaneMaths.h"

#include <cmath>
#include <cstdint>

// The per-sample loop of the eight-line network for one block: line reads with modulation and
// interpolation, the shimmer send, mixing, the shimmer return's DC blocker, line writes with absorption
// and saturation, and the DC-blocked stereo taps. FeedbackNetwork does all block-rate work
// (gains, matrices, control tracks) and hands the loop everything in a Block record.
//
// Two builds of the same loop exist, both in 64-sample chunks: a portable one on four-float lanes,
// and one for processors with AVX2 and FMA that works on eight lines or eight samples of a line per
// 256-bit register. Each is a schedule of named steps (chunk delays, tap reads, mix and feed, damp and
// saturate, write); the steps they share are written once in NetworkKernelSteps.h. The network picks one when it is
// prepared, from the processor the code runs on (see simd/Cpu.h); both agree to float rounding (multiply-adds, the
// order of a few additions, gains multiplied together first), and each is deterministic on its own.
//
// Both run on the audio thread.
class NetworkKernel
{
public:
    static constexpr int kNumLines = 8;
    // Both builds run a block in chunks of this many samples; the absorption filters may change
    // every kFilterChunk samples.
    static constexpr int kChunk = 64;
    static constexpr int kFilterChunk = 32;

    // The eight lines' absorption filters (see LineAbsorption::Coefficients), lane i for line i.
    struct LineFilters
    {
        alignas (32) float b0[kNumLines] {};
        alignas (32) float b1[kNumLines] {};
        alignas (32) float b2[kNumLines] {};
        alignas (32) float a1[kNumLines] {};
        alignas (32) float a2[kNumLines] {};
        alignas (32) float lowCoeff[kNumLines] {};
        alignas (32) float lowDepth[kNumLines] {};
        // What each line's share of the common input is multiplied by: its sign (see
        // networkSteps::kInjectionSigns) times its weight (FeedbackNetwork::injectionWeightsFor).
        alignas (32) float injection[kNumLines] {};
    };

    struct Block
    {
        int numSamples = 0;

        // Line memory, line-major: slot p of line i is memory[i * stride + p]; size slots per line
        // (stride >= size), all lines written at the same position.
        float* memory = nullptr;
        int size = 0;
        int stride = 0;
        int writePos = 0;

        // The lines' lengths, eight for the block (new lengths are reached by a crossfade of reads).
        const float* lengths = nullptr;
        // While new lengths replace old ones, the lines read at both and crossfade the two reads:
        // fadeLengths holds the old lengths (eight for the block), fadeWeights the new reads' weight
        // per sample; nullptr when no crossfade runs. Such a block runs sample by sample.
        const float* fadeLengths = nullptr;
        const float* fadeWeights = nullptr;
        // Mixing two reads (or two matrices' products) of lines that hold unrelated sound loses up to
        // half its power midway, at every pass; each mix is raised back to the power the two bring
        // (weighted as they are), measured per line over a few milliseconds: coherent sound (a steady
        // tone) is left as it is, unrelated sound keeps its level. State, read and written back.
        struct FadePower
        {
            float oldPower[kNumLines] {};
            float newPower[kNumLines] {};
            float mixPower[kNumLines] {};
        };
        FadePower readPower, mixPower;
        float fadePowerCoefficient = 0.0f; // the power trackers' one-pole coefficient
        // Per-sample tracks. A stride of 0 means one value for the whole block.
        const float* depthSamples = nullptr; // modulation depth in samples
        int controlStride = 0;
        // The lines' absorption: one set for the block (stride 0) or one per kFilterChunk samples (stride 1).
        const LineFilters* filters = nullptr;
        int filterStride = 0;
        // Towards a freeze and back: per sample, the share of the absorption the lines keep (1 as ever, 0
        // frozen: the mixed value passes whole). nullptr while not freezing at all.
        const float* absorptionKept = nullptr;
        // Frozen through the whole block: the lines pass the mixed value whole and the absorption
        // filters are not run (their state waits for the thaw).
        bool lossless = false;

        // The lines' in-loop diffusers: one allpass per line between its input and its memory, with
        // its own memory laid out as the lines' (slot p of line i at loopMemory[i * stride + p],
        // written at the same position) and a delay of loopDelays[i] samples (more than 8).
        float* loopMemory = nullptr;
        const int* loopDelays = nullptr;
        float loopCoefficient = 0.0f;
        float loopDelayedGain = 1.0f; // 1 - loopCoefficient^2

        const float* diffused = nullptr; // the diffusers' output, times inputScale gives the injection
        float inputScale = 0.0f;
        const float* shimmerReturn = nullptr; // the shifter's output, or nullptr while it is off
        const float* earlyLeft = nullptr;     // the early path's output, or nullptr while it is off
        const float* earlyRight = nullptr;

        float phaseIncrement = 0.0f;
        bool phasesInFirstTurn = false;
        float wholeTurn = 0.0f;

        // Mixing: matrices by rows; the Hadamard flags select the butterfly instead. The old matrix
        // mixes only while fadeWeights is set.
        const float (*newMatrix)[kNumLines] = nullptr;
        const float (*oldMatrix)[kNumLines] = nullptr;
        bool newIsHadamard = true;
        bool oldIsHadamard = true;

        // Outputs.
        float* send = nullptr;
        float* tapLeft = nullptr;
        float* tapRight = nullptr;

        // State, read at the start and written back at the end.
        float phase[kNumLines] {};
        float shelf1[kNumLines] {};
        float shelf2[kNumLines] {};
        float lowpass[kNumLines] {};
        float dcCoefficient = 0.0f;
        float dcOut[2] {};
        float dcIn[2] {};
        float shimmerCoefficient = 0.0f;
        float shimmerOut = 0.0f;
        float shimmerIn = 0.0f;

        // Set when a non-finite value was written to the lines.
        bool fault = false;
        // The largest magnitude written to the lines in the block (meaningful when no fault): the
        // engine's cheap watch for a tail that has died away.
        float peak = 0.0f;
    };

    // One sample of the shimmer return for the lines: the shifter's output shared over eight lines,
    // through its DC blocker (state in previousOut and previousIn), flushed to 0 below 1e-30. Both
    // loops call it per sample, where its short serial chain overlaps the network's own work.
    static float shimmerReturnSample (float shifted, float coefficient, float& previousOut, float& previousIn) noexcept
    {
        const float returned = shifted * lanes::kInvSqrt8;
        float r = coefficient * (previousOut + returned - previousIn);
        if (std::abs (r) < 1.0e-30f)
            r = 0.0f;
        previousIn = returned;
        previousOut = r;
        return r;
    }

    // One line's mix of an old and a new value, new weighing w, raised to the power the two bring:
    // the trackers (old, new, mixed power) move on by coefficient, and the gain is the root of the
    // weighted powers over the mixed one, never more than what unrelated values of equal power need.
    static float mixKeepingPower (float oldValue, float newValue, float w, float coefficient, float& oldPower,
                                  float& newPower, float& mixPower) noexcept
    {
        const auto track = [coefficient] (float& power, float v)
        {
            power += coefficient * (v * v - power);
            if (power < 1.0e-30f)
                power = 0.0f;
        };
        const float mixed = w * newValue + (1.0f - w) * oldValue;
        track (oldPower, oldValue);
        track (newPower, newValue);
        track (mixPower, mixed);
        const float wanted = (1.0f - w) * oldPower + w * newPower;
        const float mostSquared = 1.0f / (w * w + (1.0f - w) * (1.0f - w));
        const float gain = wanted < mixPower * mostSquared ? std::sqrt (wanted / mixPower) : std::sqrt (mostSquared);
        return mixed * gain;
    }

    using Function = void (*) (Block&) noexcept;

    static void runPortable (Block& block) noexcept;
    // Only where simd::avx2Available().
    static void runAvx2 (Block& block) noexcept;
};
