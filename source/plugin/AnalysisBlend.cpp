/*
 * Mixes a picture's analysis into the knob values and picks out what the early-reflection pattern
 * needs from it. Fields are clamped before they are mixed, so a wild value cannot leak through at
 * partial influence. The blend writes over the parameters it reads, so it expects fresh knob
 * values; a second pass over its own output would blend twice. The pattern's input does not depend
 * on influence, so moving that knob leaves it unchanged.
 */
#include "plugin/AnalysisBlend.h"

#include <algorithm>
#include <cstddef>

namespace
{
// NaN goes to the low end.
constexpr float clampTo (float value, float low, float high) noexcept
{
    return value > low ? (value < high ? value : high) : low;
}
} // namespace

void AnalysisBlend::apply (BlockParameters& p, const ImageAnalysisResult& r, float influence) noexcept
{
    using R = ImageAnalysisResult;
    const float a = clampTo (influence, 0.0f, 1.0f);
    const float b = 1.0f - a;

    // The flag and the matrix are taken whole at any influence, even 0: a mix of two orthogonal
    // matrices is in general not orthogonal, which would change the energy going round the loop.
    // Without a matrix the delay times and matrix already in p are left alone.
    p.hasFeedbackMatrix = r.hasFeedbackMatrix;
    if (p.hasFeedbackMatrix)
    {
        for (int i = 0; i < 8; ++i)
        {
            const float ms = clampTo (r.delayTimesMs[(std::size_t) i], R::kMinDelayMs, R::kMaxDelayMs);
            p.delayTimesMs[(std::size_t) i] = ms * a + BlockParameters::kDefaultDelayTimesMs[(std::size_t) i] * b;
            for (int c = 0; c < 8; ++c)
                p.feedbackMatrix[i][c] = clampTo (r.feedbackMatrix[(std::size_t) (i * 8 + c)], -1.0f, 1.0f);
        }
    }

    // Line gains fade towards 1 as influence drops to 0.
    for (std::size_t i = 0; i < 8; ++i)
        p.lineGains[i] = clampTo (r.lineGains[i], R::kMinLineGain, R::kMaxLineGain) * a + b;

    // Fields run from 0 to 1 and scale stretches them to the knob's units: a knob at 40 with a
    // field of 0.8 at influence 0.5 gives 20 + 40 = 60.
    const auto target = [a, b] (float knob, float field, float scale, float low, float high)
    { return clampTo (knob * b + clampTo (field, 0.0f, 1.0f) * scale * a, low, high); };
    p.modDepth = target (p.modDepth, r.modDepth, 100.0f, 0.0f, 100.0f);
    p.modRate = target (p.modRate, r.modRate, 10.0f, 0.1f, 10.0f);
    p.diffusion = target (p.diffusion, r.diffusion, 100.0f, 0.0f, 100.0f);
    p.stereoWidth = target (p.stereoWidth, r.stereoWidth, 100.0f, 0.0f, 100.0f);
    // With the knob at 20 and a field of 1 at full influence the target is 100, but the result
    // stops at 35; a field of 0 brings it down to 0.
    p.hfDamping = std::min (p.hfDamping + 15.0f, target (p.hfDamping, r.hfDamping, 100.0f, 0.0f, 100.0f));
    p.lfDamping = std::min (p.lfDamping + 15.0f, target (p.lfDamping, r.lfDamping, 100.0f, 0.0f, 100.0f));
}

EarlyPatternBuilder::Picture AnalysisBlend::earlyPictureOf (const ImageAnalysisResult& analysis) noexcept
{
    EarlyPatternBuilder::Picture picture;
    picture.roomSize = analysis.roomSize;
    picture.earlyReflections = analysis.earlyReflections;
    picture.diffusion = analysis.diffusion;
    picture.brightness = analysis.brightness;
    picture.featureVector = analysis.featureVector;
    picture.delayTimesMs = analysis.delayTimesMs;
    picture.mode = analysis.mode;
    // Each line is blended from the picture's length to its default by influence, so at any influence
    // the shortest line is at most the shortest of the larger of the two.
    float shortestMs = 1.0e9f;
    for (std::size_t i = 0; i < 8; ++i)
    {
        const float byDefault = BlockParameters::kDefaultDelayTimesMs[i];
        const float byPicture =
            clampTo (analysis.delayTimesMs[i], ImageAnalysisResult::kMinDelayMs, ImageAnalysisResult::kMaxDelayMs);
        // A blend of two lengths cannot exceed the larger one. Without a matrix the picture's
        // delays are not used, so the default alone counts.
        shortestMs = std::min (shortestMs, analysis.hasFeedbackMatrix ? std::max (byPicture, byDefault) : byDefault);
    }
    picture.networkOnsetSeconds = shortestMs * 0.001f;
    return picture;
}
