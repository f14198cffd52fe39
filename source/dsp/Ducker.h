#pragma once

#include <array>

// Turns the wet signal down while the dry input plays. A peak detector on the dry input (held over a
// few milliseconds, so that a steady tone reads steady) gives a reduction in dB: the full amount
// above kFullDbfs, none below kNoneDbfs, linear in dB between. The reduction follows it with an
// attack of kAttackSeconds and the set release, and the gain it gives reaches the samples through two
// one-pole smoothers, so it moves without a kink. At an amount of 0, once the gain is back at 1, the
// stage does not run. prepare runs while no block is processed; everything else on the audio thread.
class Ducker
{
public:
    static constexpr float kFullDbfs = -24.0f;
    static constexpr float kNoneDbfs = -48.0f;
    static constexpr double kAttackSeconds = 0.01;
    static constexpr double kHoldSeconds = 0.005;
    static constexpr double kSmoothingSeconds = 0.001; // each of the gain's two smoothers
    static constexpr int kSubBlock = 32;               // the detector's step, in samples

    void prepare (double sampleRate) noexcept;
    // Back at rest: no reduction, the detector empty.
    void reset() noexcept;

    // Once per block, before process: duckAmount (dB, 0..30) and duckRelease (ms).
    void setTargets (float amountDb, float releaseMs) noexcept;
    bool isActive() const noexcept { return running; }
    // Multiplies both wet channels by the gain the dry channels call for.
    void process (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight,
                  int numSamples) noexcept;

    // A block while the engine rests, the dry input below its rest level: the envelope and the gain's
    // smoothers move on as process would move them (such an input reads as silence to the detector),
    // with no wet signal to scale.
    void passSilence (int numSamples) noexcept;

    // The gain applied to the last sample (1 while at rest).
    float currentGain() const noexcept { return target + errorSecond; }
    // The release time constant of the reduction itself: the set release less the detector's hold
    // and the smoothers' lag, so that the applied gain recovers 63 % of its dB within the release.
    static double reductionReleaseSeconds (double releaseSeconds, double sampleRate) noexcept;

private:
    void endSubBlock() noexcept;
    // After length samples of the sub-block, with the smoothers' distances it started from: false once
    // the stage stops.
    bool finishPiece (int length, float first, float second) noexcept;

    double sampleRate = 44100.0;
    bool running = false;
    float amount = 0.0f;
    float releaseMs = -1.0f;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;

    static constexpr int kMaxHold = 64;
    std::array<float, kMaxHold> held {};
    int holdLength = 1, holdIndex = 0;
    float peak = 0.0f;
    int phase = 0;
    float reduction = 0.0f;                          // dB
    float targetReduction = 0.0f, targetGain = 1.0f; // the last reduction turned into a gain, and that gain

    // The gain's two smoothers in closed form: the target and each smoother's distance from it at the
    // start of the sub-block, and what the distances come to after j + 1 samples of it.
    float target = 1.0f;
    float errorFirst = 0.0f, errorSecond = 0.0f;
    float startFirst = 0.0f, startSecond = 0.0f;
    std::array<float, kSubBlock> decayPower {}, crossTerm {};
};
