#pragma once

#include "dsp/BlockParameters.h"
#include "dsp/CoprimeDelays.h"
#include "dsp/FeedbackNetwork.h"
#include "dsp/LineAbsorption.h"
#include "dsp/ReverbEngine.h"
#include "dsp/ShimmerProcessor.h"
#include "dsp/SmoothRamp.h"
#include "dsp/SoftClip.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// A plain, sample-by-sample rendering of the reverb engine, written for clarity and not for speed:
// explicit matrix products, per-line state and caches, every smoother stepped where it is used. Tests
// compare the optimised engine against it so that speed work cannot quietly change the sound. It
// shares only the pitch shifter, the matrix orthonormalisation, the two clip curves, the coprime
// snapping of the delay lengths and the design of the lines' absorption filters (LineAbsorption),
// which have their own tests, and the shimmer gain law. Blocks are at most 512 samples, as the engine
// cuts them.
class ReferenceReverb
{
public:
    static constexpr int N = 8;

    void prepare (double sampleRate, int blockSize)
    {
        fs = sampleRate;
        preLength = (int) (1.001 * fs) + 1;
        preL.assign ((size_t) preLength, 0.0f);
        preR.assign ((size_t) preLength, 0.0f);
        prePos = 0;
        preNow = -1;
        preFadeLeft = 0;
        preFadeLength = std::max (1, (int) (0.02 * fs));
        const double diffuserSeconds[] = { 0.0004, 0.0005, 0.0007, 0.0011, 0.0017, 0.0029, 0.0043, 0.0067 };
        double wanted[kStages];
        for (int s = 0; s < kStages; ++s)
            wanted[s] = fs * diffuserSeconds[s];
        CoprimeDelays::snap (wanted, kStages, nullptr, 0, (int) (fs * 0.1) + 16, diffuserDelays, 11);
        for (int s = 0; s < kStages; ++s)
        {
            diff[s].delay = diffuserDelays[s];
            diff[s].line.assign ((size_t) diff[s].delay + 3, 0.0f);
            diff[s].pos = 0;
        }
        // The in-loop diffusers: one allpass per line before it, coprime to the input's diffusers.
        double loopWanted[N];
        for (int i = 0; i < N; ++i)
            loopWanted[i] = (double) FeedbackNetwork::kLoopDiffuserMs[i] * 0.001 * fs;
        CoprimeDelays::snap (loopWanted, N, diffuserDelays, kStages, (int) (0.341 * fs) + 5 - 2, loopDelays, 100);
        for (int i = 0; i < N; ++i)
        {
            loopDelays[i] = std::max (loopDelays[i], 65);
            loop[i].line.assign ((size_t) loopDelays[i], 0.0f);
            loop[i].pos = 0;
            loop[i].delay = loopDelays[i];
        }
        int lengths[N];
        snapLines (BlockParameters::kDefaultDelayTimesMs.data(), lengths);
        for (int i = 0; i < N; ++i)
        {
            auto& l = line[i];
            l.buffer.assign ((size_t) ((int) (0.341 * fs) + 5), 0.0f);
            l.pos = 0;
            l.s1 = l.s2 = l.lp = 0.0f;
            phase[i] = (float) i * juce::MathConstants<float>::pi * 0.25f;
            lengthNow[i] = lengthFrom[i] = (float) lengths[i];
            gainNow[i] = gainFrom[i] = 1.0f;
        }
        lengthFadeLength = std::max (1, (int) std::floor (1.8 * fs));
        fadePowerCoeff = (float) (1.0 - std::exp (-1.0 / (0.02 * fs)));
        lengthFadeDone = 0;
        lengthFading = false;
        linesEmpty = true;
        // The network mixes by H8 until a picture's matrix arrives.
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c)
                current[r][c] = held[r][c] = asked[r][c] =
                    (__builtin_popcount ((unsigned) (r & c)) % 2 == 0 ? 1.0f : -1.0f) * 0.35355338f;
        settleLength = std::max (1, (int) std::floor (0.12 * fs));
        stillFor = settleLength;
        for (int i = 0; i < N; ++i)
        {
            askedLength[i] = lengths[i];
            askedGain[i] = 1.0f;
        }
        shimmer.prepare (fs, blockSize);
        send.assign ((size_t) blockSize, 0.0f);
        ret.assign ((size_t) blockSize, 0.0f);
        sendTrail.clear();
        shimmerOn = false;
        lastInputScale = 0.353553385f;
        shimmerDc = {};
        outDc[0] = outDc[1] = {};
        shimmerDcCoeff = coefficient (25.0);
        outDcCoeff = coefficient (20.0);

        const auto setup = [this] (auto& s, double seconds, float value)
        {
            s.reset ((int) std::floor (seconds * fs));
            s.setCurrentAndTargetValue (value);
        };
        setup (decay, 0.4, std::log (2.5f));
        setup (weightDecay, 0.2, std::log (2.5f));
        setup (diffusion, 0.02, 0.5f);
        setup (hfDamping, 0.25, 40.0f * 0.01f);
        setup (lfDamping, 0.1, 20.0f * 0.01f);
        setup (shimmerGain, ReverbEngine::kShimmerRampSeconds, 0.0f);
        setup (depthSamples, 0.2, 20.0f * 0.01f * FeedbackNetwork::modulationDepthSeconds (0.5f) * (float) fs);
        appliedScale = 0.353553385f;
        setup (modRate, 0.05, 0.5f);
        setup (frozenShare, 0.03, 0.0f);
        setup (sendGain, 0.03, 1.0f);
        setup (wetMix, 0.01, 40.0f * 0.01f);
        setup (outGain, 0.01, 1.0f);
        setup (width, 0.01, 100.0f * 0.01f);
    }

    // Processes a stereo block of at most the prepared size.
    void process (juce::AudioBuffer<float>& buffer, const BlockParameters& p, float influence)
    {
        const int n = buffer.getNumSamples();
        const float f = (float) fs;
        constexpr float twoPi = juce::MathConstants<float>::twoPi;
        constexpr float pi = juce::MathConstants<float>::pi;

        // The decay glides in its logarithm.
        decayKnob = std::max (0.05f, std::min (100.0f, p.decayTime));
        decay.setTargetValue (std::log (decayKnob));
        weightDecay.setTargetValue (std::log (decayKnob));
        diffusion.setTargetValue (p.diffusion * 0.01f);
        hfDamping.setTargetValue (p.hfDamping * 0.01f);
        lfDamping.setTargetValue (p.lfDamping * 0.01f);
        // Frozen: the send fades out, the lines glide to lossless, the modulation to nothing, and the
        // lengths, the matrix and the shimmer's return hold (the return at silence).
        frozenShare.setTargetValue (p.freeze ? 1.0f : 0.0f);
        sendGain.setTargetValue (p.freeze ? 0.0f : 1.0f);
        depthSamples.setTargetValue (
            p.freeze ? 0.0f : p.modDepth * 0.01f * FeedbackNetwork::modulationDepthSeconds (p.modRate) * f);
        modRate.setTargetValue (p.modRate);
        wetMix.setTargetValue (p.wetDryMix * 0.01f);
        outGain.setTargetValue (p.outputGain > -100.0f ? std::pow (10.0f, p.outputGain * 0.05f) : 0.0f);
        width.setTargetValue (p.stereoWidth * 0.01f);

        std::vector<float> dryL (buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        std::vector<float> dryR (buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        buffer.clear();

        const int preDelayWanted = juce::jlimit (0, preLength - 1, (int) (p.preDelay * 0.001 * fs));
        if (preNow < 0)
            preNow = preDelayWanted;
        if (preDelayWanted != preNow && preFadeLeft == 0)
        {
            preBefore = preNow;
            preNow = preDelayWanted;
            preFadeLeft = preFadeLength;
        }

        float pitch = p.shimmerPitch;
        if (p.shimmerHarmonicLock)
        {
            const float candidates[] = { -24, -19, -17, -12, -7, -5, 0, 5, 7, 12, 17, 19, 24 };
            float best = candidates[0];
            for (float c : candidates)
                if (std::abs (pitch - c) < std::abs (pitch - best))
                    best = c;
            pitch = best;
        }
        const float ratio = juce::jlimit (0.25f, 4.0f, std::pow (2.0f, pitch / 12.0f));
        shimmerGain.setTargetValue (
            p.freeze ? 0.0f : ReverbEngine::shimmerGainFor (p.shimmerAmount * 0.01f, p.shimmerDecay, pitch));

        // New lengths, line gains or matrix: once they have held still for 0.12 s, the lines read at
        // the old and the new lengths and crossfade the two reads and the two matrices' products
        // (raised cosine over 1.8 s, each mix keeping the power of the two), the gain law following
        // the mix; a change while a crossfade runs waits for its end. Frozen, the lines hold their
        // lengths, gains and matrix, and what changed meanwhile is crossfaded to after.
        int snapped[N];
        snapLines (p.hasFeedbackMatrix ? p.delayTimesMs.data() : BlockParameters::kDefaultDelayTimesMs.data(), snapped);
        bool newLines = false;
        for (int i = 0; i < N; ++i)
            newLines = newLines || (float) snapped[i] != lengthNow[i] || p.lineGains[(size_t) i] != gainNow[i];
        const auto startFade = [&] (bool newMatrix, bool settled)
        {
            if (lengthFading || p.freeze || !settled || !(newLines || newMatrix))
                return;
            for (int i = 0; i < N; ++i)
            {
                lengthFrom[i] = lengthNow[i];
                lengthNow[i] = (float) snapped[i];
                gainFrom[i] = gainNow[i];
                gainNow[i] = p.lineGains[(size_t) i];
            }
            // Lines that never held a sound since the start take the new settings at once.
            if (linesEmpty)
                return;
            lengthFadeDone = 0;
            lengthFading = true;
            for (auto& power : fadePower)
                for (auto& trackers : power)
                    trackers[0] = trackers[1] = trackers[2] = 0.0f;
        };

        const float rate = blockValue (modRate, n);
        const float increment = rate * twoPi / f;

        // The gain law and the absorption, from each 64-sample chunk's first values.
        // The input scale of each 32-sample piece, reached linearly across it from the last one's.
        float pieceScale = appliedScale;
        int pieceStart = 0, pieceCount = 1;
        LineAbsorption::Coefficients filters[N];
        // Each line's share of the input: its sign times its own decay's loss over the time its loop
        // takes beyond the shortest, scaled to keep the power fed (a piece's, as the filters).
        float injectionWeights[N];
        const auto designChunk = [&] (const float (&lengths)[N], const float (&lineGains)[N], float decaySeconds,
                                      float hf, float lf, float depth)
        {
            const float swept = std::max (0.0f, std::min (1.0f, depth));
            const float interpolated = std::min (1.0f, 6.0f * (0.636619772f * swept - 0.5f * swept * swept));
            // A pass round a loop takes the line's length and its diffuser's delay.
            float loops[N];
            for (int i = 0; i < N; ++i)
                loops[i] = lengths[i] + (float) loopDelays[i];
            float lengthSum = 0.0f, weighted = 0.0f;
            for (int i = 0; i < N; ++i)
            {
                lengthSum += loops[i];
                weighted += loops[i] / std::max (1.0e-3f, lineGains[i]);
            }
            const float spread = weighted / lengthSum;
            float gainSum = 0.0f, referenceSum = 0.0f, power = 0.0f;
            const float shortest = *std::min_element (loops, loops + N);
            for (int i = 0; i < N; ++i)
            {
                const float d = (float) (loops[i] / fs * 1000.0);
                const float weight = lineGains[i] * spread;
                const float t = juce::jlimit (0.05f, 100.0f, weight * decaySeconds);
                const float g = std::min (0.99995f, std::pow (10.0f, -3.0f * d / (1000.0f * t)));
                const float tr = juce::jlimit (0.05f, 100.0f, weight * 4.0f);
                gainSum += g;
                referenceSum += std::min (0.99995f, std::pow (10.0f, -3.0f * d / (1000.0f * tr)));
                filters[i] = LineAbsorption::design (g, hf, lf, fs, 0.99995, interpolated);
                // (For the decay as its own, faster glide has it.)
                const float tw = juce::jlimit (0.05f, 100.0f, weight * weightDecayNow);
                const float gw = std::min (0.99995f, std::pow (10.0f, -3.0f * d / (1000.0f * tw)));
                injectionWeights[i] = std::pow (gw, (loops[i] - shortest) / loops[i]);
                power += injectionWeights[i] * injectionWeights[i];
            }
            const float signs[N] = { 1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f };
            const float scale = std::sqrt ((float) N / power);
            for (int i = 0; i < N; ++i)
                injectionWeights[i] = signs[i] * injectionWeights[i] * scale;
            const float gm = gainSum / N, rm = referenceSum / N;
            pieceScale =
                0.353553385f *
                std::min (1.0f, std::sqrt (std::max (1.0e-4f, 1.0f - gm * gm) / std::max (1.0e-4f, 1.0f - rm * rm)));
        };

        const float matrixBlend = p.hasFeedbackMatrix ? 0.65f * influence : 0.0f;
        // The shifter hears the send of 512 samples before, whatever the block; turned on, it starts
        // from silence; its gain ramps sample by sample.
        const bool shimmerActive = shimmerOn || shimmerGain.isSmoothing();
        if (shimmerActive)
        {
            if (!shimmerOn)
            {
                shimmer.reset();
                shimmerDc = {};
            }
            shimmerOn = true;
            std::vector<float> heard ((size_t) n, 0.0f);
            for (int k = 0; k < n; ++k)
            {
                const long long t = (long long) sendTrail.size() + k - 512;
                heard[(size_t) k] = t >= 0 ? sendTrail[(size_t) t] : 0.0f;
            }
            std::fill (ret.begin(), ret.end(), 0.0f);
            shimmer.process (heard.data(), ret.data(), n, ratio, 1.0f);
            // Fed as the input is, by the last block's input scale.
            const float share = juce::jlimit (0.0f, 1.0f, lastInputScale / 0.353553385f);
            const float feed = share * share;
            for (int k = 0; k < n; ++k)
                ret[(size_t) k] *= shimmerGain.getNextValue() * feed;
            // Frozen, the shifter runs on at no gain, so that its return fades back in after.
            if (!shimmerGain.isSmoothing() && shimmerGain.getCurrentValue() <= 0.0f && !p.freeze)
                shimmerOn = false;
        }

        float hadamard[N][N];
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c)
                hadamard[r][c] = (__builtin_popcount ((unsigned) (r & c)) % 2 == 0 ? 1.0f : -1.0f) * 0.35355338f;
        const auto copy = [] (const float (&from)[N][N], float (&to)[N][N])
        {
            for (int r = 0; r < N; ++r)
                for (int c = 0; c < N; ++c)
                    to[r][c] = from[r][c];
        };

        // The matrix the block asks for; a change of it joins the lines' crossfade (below).
        float wanted[N][N];
        if (matrixBlend > 0.001f && p.hasFeedbackMatrix)
            FeedbackNetwork::buildOrthoBlendedMatrix (p.feedbackMatrix, matrixBlend, wanted);
        else
            copy (hadamard, wanted);
        bool newMatrix = false;
        bool moved = false;
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c)
            {
                newMatrix = newMatrix || wanted[r][c] != current[r][c];
                moved = moved || wanted[r][c] != asked[r][c];
            }
        for (int i = 0; i < N; ++i)
            moved = moved || snapped[i] != askedLength[i] || p.lineGains[(size_t) i] != askedGain[i];
        if (moved)
        {
            copy (wanted, asked);
            for (int i = 0; i < N; ++i)
            {
                askedLength[i] = snapped[i];
                askedGain[i] = p.lineGains[(size_t) i];
            }
            stillFor = 0;
        }
        const bool settled = stillFor >= settleLength || linesEmpty;
        stillFor = std::min (settleLength, stillFor + n);
        if (!lengthFading && !p.freeze && settled && (newLines || newMatrix))
        {
            copy (current, held);
            copy (wanted, current);
        }
        startFade (newMatrix, settled);
        const bool fadeThisBlock = lengthFading;

        // On the way to a freeze and back, each sample keeps only a share of the lines' absorption.
        const bool freezing = frozenShare.isSmoothing() || frozenShare.getCurrentValue() > 0.0f;
        // Frozen through the block: the mixed value passes whole and the filters rest.
        const bool lossless = !frozenShare.isSmoothing() && frozenShare.getCurrentValue() >= 1.0f;

        float* outL = buffer.getWritePointer (0);
        float* outR = buffer.getWritePointer (1);
        for (int k = 0; k < n; ++k)
        {
            const float kept = freezing ? 1.0f - frozenShare.getNextValue() : 1.0f;
            const float logDecayNow = decay.getNextValue();
            const float decayNow = decay.isSmoothing() ? std::exp (logDecayNow) : decayKnob;
            const float logWeightDecayNow = weightDecay.getNextValue();
            weightDecayNow = weightDecay.isSmoothing() ? std::exp (logWeightDecayNow) : decayKnob;
            const float hf = juce::jlimit (0.0f, 1.0f, hfDamping.getNextValue());
            const float lf = juce::jlimit (0.0f, 1.0f, lfDamping.getNextValue());
            const float depth = depthSamples.getNextValue();
            float towardsNew = 1.0f;
            if (fadeThisBlock)
            {
                lengthFadeDone = std::min (lengthFadeLength, lengthFadeDone + 1);
                towardsNew = 0.5f - 0.5f * std::cos (pi * (float) lengthFadeDone / (float) lengthFadeLength);
            }
            // The gain law sees the reads' mix of old and new lengths.
            float lengths[N], lineGains[N];
            for (int i = 0; i < N; ++i)
            {
                lengths[i] = fadeThisBlock ? lengthFrom[i] + towardsNew * (lengthNow[i] - lengthFrom[i]) : lengthNow[i];
                lineGains[i] = fadeThisBlock ? gainFrom[i] + towardsNew * (gainNow[i] - gainFrom[i]) : gainNow[i];
            }
            if (k % 32 == 0)
            {
                appliedScale = pieceScale;
                designChunk (lengths, lineGains, decayNow, hf, lf, depth);
                pieceStart = k;
                pieceCount = std::min (32, n - k);
            }
            const float from = appliedScale;
            const float inputScale = from + (pieceScale - from) * (float) (k - pieceStart + 1) / (float) pieceCount;

            preL[(size_t) prePos] = dryL[(size_t) k];
            preR[(size_t) prePos] = dryR[(size_t) k];
            const int rp = (prePos - preNow + preLength) % preLength;
            float pl = preL[(size_t) rp], pr = preR[(size_t) rp];
            if (preFadeLeft > 0)
            {
                // A raised-cosine crossfade from the old delay to the new one.
                const int old = (prePos - preBefore + preLength) % preLength;
                const float done = 1.0f - (float) preFadeLeft / (float) preFadeLength;
                const float toNew = 0.5f - 0.5f * std::cos (pi * done);
                pl = toNew * pl + (1.0f - toNew) * preL[(size_t) old];
                pr = toNew * pr + (1.0f - toNew) * preR[(size_t) old];
                --preFadeLeft;
            }
            float x = 0.5f * (pl + pr);
            prePos = (prePos + 1) % preLength;

            const float g = juce::jlimit (-0.999f, 0.999f, 0.3f + 0.38f * diffusion.getNextValue());
            for (auto& d : diff)
            {
                const int size = (int) d.line.size();
                const float delayed = d.line[(size_t) ((d.pos - d.delay + size) % size)];
                d.line[(size_t) d.pos] = x + g * delayed;
                d.pos = (d.pos + 1) % size;
                x = (1.0f - g * g) * delayed - g * x;
            }
            x *= sendGain.getNextValue();

            float out[N];
            for (int i = 0; i < N; ++i)
            {
                float ph = phase[i] + increment;
                if (ph >= twoPi)
                    ph -= twoPi;
                phase[i] = ph;
                const float theta = ph - twoPi * std::floor (ph / twoPi);
                const float u = theta > pi ? theta - pi : theta;
                const float s = 16.0f * u * (pi - u) / (49.348026f - 4.0f * u * (pi - u));
                const float lfo = theta > pi ? -s : s;

                const auto read = [&] (float d)
                {
                    const float m = d + lfo * depth;
                    const int size = (int) line[i].buffer.size();
                    float v = m < 1.0f ? 1.0f : std::min ({ (float) (size - 1), 1.5f * d, m });
                    v = std::min ((float) (size - 2), v);
                    const int j = (int) v;
                    const float frac = v - (float) j;
                    const int i1 = ((line[i].pos - j) % size + size) % size;
                    const int i2 = (i1 - 1 + size) % size;
                    return (1.0f - frac) * line[i].buffer[(size_t) i1] + frac * line[i].buffer[(size_t) i2];
                };
                out[i] = read (lengthNow[i]);
                if (fadeThisBlock)
                    out[i] = keepPower (read (lengthFrom[i]), out[i], towardsNew, fadePower[0][i]);
            }

            const float injection = x * inputScale;
            float sum = 0.0f;
            for (float o : out)
                sum += o;
            send[(size_t) k] = sum * 0.353553385f;
            sendTrail.push_back (send[(size_t) k]);

            float y[N];
            for (int r = 0; r < N; ++r)
            {
                float a = 0.0f, b = 0.0f;
                for (int c = 0; c < N; ++c)
                {
                    a += current[r][c] * out[c];
                    b += held[r][c] * out[c];
                }
                y[r] = fadeThisBlock ? keepPower (b, a, towardsNew, fadePower[1][r]) : a;
            }

            float shimmerReturn = 0.0f;
            if (shimmerActive)
            {
                const float s = ret[(size_t) k] * 0.353553385f;
                float v = shimmerDcCoeff * (shimmerDc.out + s - shimmerDc.in);
                shimmerDc.in = s;
                if (std::abs (v) < 1.0e-30f)
                    v = 0.0f;
                shimmerDc.out = v;
                shimmerReturn = v;
            }

            const auto flush = [] (float v) { return std::abs (v) < 1.0e-30f ? 0.0f : v; };
            for (int i = 0; i < N; ++i)
            {
                auto& l = line[i];
                const auto& c = filters[i];
                float h = y[i];
                if (!lossless)
                {
                    const float shelved = c.b0 * y[i] + l.s1;
                    l.s1 = flush (c.b1 * y[i] - c.a1 * shelved + l.s2);
                    l.s2 = flush (c.b2 * y[i] - c.a2 * shelved);
                    l.lp = flush (l.lp + c.lowCoeff * (shelved - l.lp));
                    const float absorbed = shelved - c.lowDepth * l.lp;
                    h = freezing ? y[i] + kept * (absorbed - y[i]) : absorbed;
                }
                float v = feedbackSaturation (h) + injectionWeights[i] * injection + shimmerReturn;
                if (std::abs (v) < 1.0e-30f)
                    v = 0.0f;
                // Through the line's in-loop diffuser (an allpass, as the input's diffusers).
                auto& a = loop[i];
                const float ag = FeedbackNetwork::kLoopDiffuserCoefficient;
                const float delayed = a.line[(size_t) a.pos];
                const float stored = flush (v + ag * delayed);
                a.line[(size_t) a.pos] = stored;
                a.pos = (a.pos + 1) % a.delay;
                const float passed = (1.0f - ag * ag) * delayed - ag * v;
                l.buffer[(size_t) l.pos] = passed;
                linesEmpty = linesEmpty && passed == 0.0f && stored == 0.0f;
                l.pos = (l.pos + 1) % (int) l.buffer.size();
            }

            float wl = 0.25f * (out[0] + out[2] + out[4] + out[6]);
            float wr = 0.25f * (out[1] + out[3] + out[5] + out[7]);
            wl = wetClip (outDc[0].step (wl, outDcCoeff));
            wr = wetClip (outDc[1].step (wr, outDcCoeff));
            const float wet = wetMix.getNextValue();
            const float gain = outGain.getNextValue();
            const float w = width.getNextValue();
            const float mid = 0.5f * (wl + wr);
            const float side = 0.5f * (wl - wr) * w;
            outL[k] = ((mid + side) * wet + dryL[(size_t) k] * (1.0f - wet)) * gain;
            outR[k] = ((mid - side) * wet + dryR[(size_t) k] * (1.0f - wet)) * gain;
        }

        appliedScale = pieceScale;
        lengthFading = fadeThisBlock && lengthFadeDone < lengthFadeLength;
        lastInputScale = pieceScale;
    }

private:
    struct Dc
    {
        float out = 0.0f, in = 0.0f;
        float step (float x, float c)
        {
            float v = c * (out + x - in);
            in = x;
            if (std::abs (v) < 1.0e-30f)
                v = 0.0f;
            out = v;
            return v;
        }
    };
    struct Line
    {
        std::vector<float> buffer;
        int pos = 0;
        float s1 = 0, s2 = 0, lp = 0;
    };
    struct Stage
    {
        std::vector<float> line;
        int pos = 0, delay = 0;
    };

    // Whole samples, coprime to each other, to the diffusers and to the in-loop diffusers, leaning
    // alternately to the ends of their tolerance.
    void snapLines (const float* ms, int* out) const
    {
        double wanted[N];
        for (int i = 0; i < N; ++i)
            wanted[i] = (double) (ms[i] * 0.001f * (float) fs);
        const int lean[N] = { 1, -1, 1, -1, 1, -1, 1, -1 };
        int avoided[kStages + N];
        std::copy (diffuserDelays, diffuserDelays + kStages, avoided);
        std::copy (loopDelays, loopDelays + N, avoided + kStages);
        CoprimeDelays::snap (wanted, N, avoided, kStages + N, (int) (0.341 * fs) + 5 - 2, out, 2, lean);
    }

    template <typename Ramp> static float blockValue (Ramp& s, int n)
    {
        s.skip (n - 1);
        return s.getNextValue();
    }
    float coefficient (double hz) const
    {
        const double rc = 1.0 / (2.0 * juce::MathConstants<double>::pi * hz);
        return (float) (rc / (rc + 1.0 / fs));
    }

    double fs = 44100.0;
    std::vector<float> preL, preR;
    int preLength = 0, prePos = 0, preNow = -1, preBefore = 0, preFadeLeft = 0, preFadeLength = 1;
    static constexpr int kStages = 8;
    Stage diff[kStages];
    int diffuserDelays[kStages] {};
    Stage loop[N];
    int loopDelays[N] {};
    Line line[N];
    float phase[N] {};
    float lengthNow[N] {}, lengthFrom[N] {}, gainNow[N] {}, gainFrom[N] {};
    int lengthFadeLength = 1, lengthFadeDone = 0;
    // While the lines crossfade: each line's running power of the old value, the new one and their mix,
    // for the reads [0] and the matrices' products [1].
    float fadePower[2][N][3] {};
    float fadePowerCoeff = 0.0f;
    // The old and new values mixed by the weight w of the new, raised back to the power the two bring
    // over the last few milliseconds, but never by more than unrelated values of equal power need.
    float keepPower (float oldValue, float newValue, float w, float power[3]) const
    {
        const float mixed = w * newValue + (1.0f - w) * oldValue;
        const float values[3] = { oldValue, newValue, mixed };
        for (int j = 0; j < 3; ++j)
        {
            power[j] += fadePowerCoeff * (values[j] * values[j] - power[j]);
            if (power[j] < 1.0e-30f)
                power[j] = 0.0f;
        }
        const float wanted = (1.0f - w) * power[0] + w * power[1];
        const float most = 1.0f / (w * w + (1.0f - w) * (1.0f - w));
        return mixed * (wanted < power[2] * most ? std::sqrt (wanted / power[2]) : std::sqrt (most));
    }
    bool lengthFading = false;
    bool linesEmpty = true;
    ShimmerProcessor shimmer;
    std::vector<float> send, ret, sendTrail;
    bool shimmerOn = false;
    float lastInputScale = 0.353553385f;
    float current[N][N] {};
    float held[N][N] {};
    // What the last block asked the crossfade for, and for how many samples it has asked the same.
    float asked[N][N] {};
    int askedLength[N] {};
    float askedGain[N] {};
    int stillFor = 0, settleLength = 1;
    Dc shimmerDc, outDc[2];
    float shimmerDcCoeff = 0, outDcCoeff = 0;
    float appliedScale = 0.353553385f;
    juce::SmoothedValue<float> diffusion;
    float decayKnob = 2.5f;
    float weightDecayNow = 2.5f;
    SmoothRamp weightDecay;
    SmoothRamp decay, hfDamping, lfDamping, shimmerGain, depthSamples, modRate, wetMix, outGain, width;
    SmoothRamp frozenShare, sendGain;
};
