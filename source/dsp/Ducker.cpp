#include "dsp/Ducker.h"

#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

double Ducker::reductionReleaseSeconds (double releaseSeconds, double rate) noexcept
{
    const int holdLength = std::clamp ((int) std::ceil (kHoldSeconds * rate / kSubBlock), 1, kMaxHold);
    const double lag = (holdLength + 1) * kSubBlock / rate + 2.0 * kSmoothingSeconds;
    return std::max (0.01, releaseSeconds - lag);
}

void Ducker::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    holdLength = std::clamp ((int) std::ceil (kHoldSeconds * sampleRate / kSubBlock), 1, kMaxHold);
    attackCoefficient = (float) (1.0 - std::exp (-kSubBlock / (kAttackSeconds * sampleRate)));
    // e1[j+1] = q e1[j]; e2[j+1] = q e2[j] + c e1[j]: so e2[j] = q^j e2[0] + j c q^(j-1) e1[0].
    const double c = 1.0 - std::exp (-1.0 / (kSmoothingSeconds * sampleRate));
    const double q = 1.0 - c;
    for (int j = 0; j < kSubBlock; ++j)
    {
        decayPower[(size_t) j] = (float) std::pow (q, j + 1);
        crossTerm[(size_t) j] = (float) ((j + 1) * c * std::pow (q, j));
    }
    releaseMs = -1.0f;
    amount = 0.0f;
    running = false;
    phase = 0;
    reset();
}

void Ducker::reset() noexcept
{
    held.fill (0.0f);
    holdIndex = 0;
    peak = 0.0f;
    reduction = 0.0f;
    targetReduction = 0.0f;
    targetGain = 1.0f;
    target = 1.0f;
    errorFirst = errorSecond = startFirst = startSecond = 0.0f;
}

void Ducker::setTargets (float amountDb, float newReleaseMs) noexcept
{
    amount = std::isfinite (amountDb) ? std::clamp (amountDb, 0.0f, 30.0f) : 0.0f;
    if (newReleaseMs != releaseMs && std::isfinite (newReleaseMs))
    {
        releaseMs = std::clamp (newReleaseMs, 1.0f, 10000.0f);
        const double tau = reductionReleaseSeconds (0.001 * releaseMs, sampleRate);
        releaseCoefficient = (float) (1.0 - std::exp (-kSubBlock / (tau * sampleRate)));
    }
    if (!running && amount > 0.0f)
    {
        reset();
        running = true;
    }
}

void Ducker::endSubBlock() noexcept
{
    held[(size_t) holdIndex] = peak;
    holdIndex = holdIndex + 1 == holdLength ? 0 : holdIndex + 1;
    peak = 0.0f;
    float level = 0.0f;
    for (int i = 0; i < holdLength; ++i)
        level = std::max (level, held[(size_t) i]);

    float wanted = 0.0f;
    // 10^(-48/20): below it there is nothing to work out; and a little above 10^(-24/20), where the
    // ratio below is clamped to 1 whatever the logarithm's rounding, the full amount.
    constexpr float kNoneLevel = 0.00398107171f;
    constexpr float kFullLevel = 0.0632f;
    if (level >= kFullLevel)
        wanted = amount;
    else if (level > kNoneLevel)
    {
        // In base 2, whose functions cost a fraction of the decimal ones.
        const float db = 6.02059991f * std::log2 (level);
        wanted = amount * std::clamp ((db - kNoneDbfs) / (kFullDbfs - kNoneDbfs), 0.0f, 1.0f);
    }
    reduction += (wanted - reduction) * (wanted > reduction ? attackCoefficient : releaseCoefficient);
    if (amount <= 0.0f && reduction < 1.0e-4f)
        reduction = 0.0f;

    // The smoothers' distances, measured from the new target.
    // A reduction that holds (a steady level, or one settled at its floor) gives the gain it gave.
    if (!(reduction == targetReduction))
    {
        targetReduction = reduction;
        targetGain = reduction > 0.0f ? std::exp2 (-0.166096404f * reduction) : 1.0f; // 10^(-r/20)
    }
    const float newTarget = targetGain;
    startFirst = errorFirst + (target - newTarget);
    startSecond = errorSecond + (target - newTarget);
    target = newTarget;
}

void Ducker::process (const float* dryL, const float* dryR, float* wetL, float* wetR, int n) noexcept
{
    if (!running)
        return;
    for (int k = 0; k < n;)
    {
        // Up to the end of this sub-block, with what it needs in locals: the wet buffers could
        // otherwise be the members, as far as the compiler knows.
        const int length = std::min (n - k, kSubBlock - phase);
        const float t = target, first = startFirst, second = startSecond;
        // Four samples at a time: the same operations lane by lane, and the maximum is exact whatever
        // order it is taken in, so the lanes give the bits of the loop below.
        const lanes::V4 t4 = lanes::splat (t), first4 = lanes::splat (first), second4 = lanes::splat (second);
        lanes::V4 p4 = lanes::splat (peak);
        const int wide = length - length % 4;
        for (int i = 0; i < wide; i += 4)
        {
            const auto j = (size_t) (phase + i);
            p4 = lanes::maximum (p4, lanes::maximum (lanes::absolute (lanes::loadFour (dryL + k + i)),
                                                     lanes::absolute (lanes::loadFour (dryR + k + i))));
            const lanes::V4 gain = t4 + (lanes::loadFour (decayPower.data() + j) * second4 +
                                         lanes::loadFour (crossTerm.data() + j) * first4);
            lanes::storeFour (wetL + k + i, lanes::loadFour (wetL + k + i) * gain);
            lanes::storeFour (wetR + k + i, lanes::loadFour (wetR + k + i) * gain);
        }
        float p = std::max (std::max (p4[0], p4[1]), std::max (p4[2], p4[3]));
        for (int i = wide; i < length; ++i)
        {
            const auto j = (size_t) (phase + i);
            p = std::max (p, std::max (std::abs (dryL[k + i]), std::abs (dryR[k + i])));
            const float gain = t + (decayPower[j] * second + crossTerm[j] * first);
            wetL[k + i] *= gain;
            wetR[k + i] *= gain;
        }
        peak = p;
        k += length;
        if (!finishPiece (length, first, second))
            return;
    }
}

void Ducker::passSilence (int n) noexcept
{
    if (!running)
        return;
    for (int k = 0; k < n;)
    {
        const int length = std::min (n - k, kSubBlock - phase);
        k += length;
        if (!finishPiece (length, startFirst, startSecond))
            return;
    }
}

bool Ducker::finishPiece (int length, float first, float second) noexcept
{
    const auto last = (size_t) (phase + length - 1);
    errorFirst = decayPower[last] * first;
    errorSecond = decayPower[last] * second + crossTerm[last] * first;
    phase += length;
    if (phase < kSubBlock)
        return true;
    phase = 0;
    endSubBlock();
    // Back at rest with nothing to do: the gain is 1 to within a part in a million.
    if (amount <= 0.0f && reduction == 0.0f && std::abs (startSecond) < 1.0e-6f && std::abs (startFirst) < 1.0e-6f)
    {
        reset();
        running = false;
        return false;
    }
    return true;
}
