#include "dsp/Ducker.h"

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
    // 10^(-48/20): below it there is nothing to work out.
    constexpr float kNoneLevel = 0.00398107171f;
    if (level > kNoneLevel)
    {
        // In base 2, whose functions cost a fraction of the decimal ones.
        const float db = 6.02059991f * std::log2 (level);
        wanted = amount * std::clamp ((db - kNoneDbfs) / (kFullDbfs - kNoneDbfs), 0.0f, 1.0f);
    }
    reduction += (wanted - reduction) * (wanted > reduction ? attackCoefficient : releaseCoefficient);
    if (amount <= 0.0f && reduction < 1.0e-4f)
        reduction = 0.0f;

    // The smoothers' distances, measured from the new target.
    const float newTarget = reduction > 0.0f ? std::exp2 (-0.166096404f * reduction) : 1.0f; // 10^(-r/20)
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
        float p = peak;
        for (int i = 0; i < length; ++i)
        {
            const auto j = (size_t) (phase + i);
            p = std::max (p, std::max (std::abs (dryL[k + i]), std::abs (dryR[k + i])));
            const float gain = t + (decayPower[j] * second + crossTerm[j] * first);
            wetL[k + i] *= gain;
            wetR[k + i] *= gain;
        }
        peak = p;
        const auto last = (size_t) (phase + length - 1);
        errorFirst = decayPower[last] * first;
        errorSecond = decayPower[last] * second + crossTerm[last] * first;
        k += length;
        phase += length;
        if (phase == kSubBlock)
        {
            phase = 0;
            endSubBlock();
            // Back at rest with nothing to do: the gain is 1 to within a part in a million.
            if (amount <= 0.0f && reduction == 0.0f && std::abs (startSecond) < 1.0e-6f &&
                std::abs (startFirst) < 1.0e-6f)
            {
                reset();
                running = false;
                return;
            }
        }
    }
}
