#include "dsp/WetToneFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using Kind = WetToneFilter::Kind;

// The steady gain in dB the cut gives a sine at frequency hz: the cut set and settled first, then
// the RMS of the output over whole seconds against that of the input.
double gainDb (Kind kind, double sampleRate, float cutoffHz, double hz)
{
    WetToneFilter filter (kind);
    filter.prepare (sampleRate);
    const int block = 256;
    const int settle = (int) (0.6 * sampleRate) / block * block; // the glide, the fade and the filter's own ringing
    const int measured = (int) sampleRate;
    std::vector<float> left ((size_t) block), right ((size_t) block);
    double in = 0.0, out = 0.0;
    for (int start = 0; start < settle + measured; start += block)
    {
        filter.setCutoff (cutoffHz);
        for (int k = 0; k < block; ++k)
            left[(size_t) k] = right[(size_t) k] =
                (float) (0.5 * std::sin (2.0 * M_PI * hz * (double) (start + k) / sampleRate));
        std::vector<float> input = left;
        filter.process (left.data(), right.data(), block);
        if (start >= settle)
            for (int k = 0; k < block; ++k)
            {
                in += (double) input[(size_t) k] * input[(size_t) k];
                out += (double) left[(size_t) k] * left[(size_t) k];
                EXPECT_EQ (left[(size_t) k], right[(size_t) k]);
            }
    }
    return 10.0 * std::log10 (out / in);
}
} // namespace

// The response at the set frequency, two octaves into the stop band and an octave into the pass
// band, for each cut at each common rate.
TEST (WetToneFilter, ResponseIsTwentyFourDbPerOctaveButterworthAtTheSetFrequency)
{
    struct Case
    {
        Kind kind;
        float cutoff;
    };
    const Case cases[] = {
        { Kind::lowCut, 40.0f },    { Kind::lowCut, 100.0f },    { Kind::lowCut, 320.0f },
        { Kind::lowCut, 1000.0f },  { Kind::highCut, 1000.0f },  { Kind::highCut, 3000.0f },
        { Kind::highCut, 5000.0f }, { Kind::highCut, 10000.0f }, { Kind::highCut, 16000.0f },
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.kind == Kind::lowCut ? "low cut " : "high cut ") + std::to_string (c.cutoff) +
                          " Hz at " + std::to_string (rate));
            const bool low = c.kind == Kind::lowCut;
            EXPECT_NEAR (gainDb (c.kind, rate, c.cutoff, c.cutoff), -3.0, 0.5);
            const double inside = low ? 2.0 * c.cutoff : 0.5 * c.cutoff;
            if (inside < 0.45 * rate)
            {
                EXPECT_NEAR (gainDb (c.kind, rate, c.cutoff, inside), 0.0, 0.2);
            }
            const double beyond = low ? 0.25 * c.cutoff : 4.0 * c.cutoff;
            if (beyond < 0.45 * rate)
            {
                EXPECT_LE (gainDb (c.kind, rate, c.cutoff, beyond), -45.0);
            }
        }
}

// At the off positions the cut never runs; leaving one, it runs; back at it, it stops once its
// glide and its fade are over and from then on passes the signal bit for bit.
TEST (WetToneFilter, OffPositionsLeaveTheSignalUntouchedAndAReturnStopsTheCut)
{
    for (const Kind kind : { Kind::lowCut, Kind::highCut })
    {
        const float off = kind == Kind::lowCut ? WetToneFilter::kLowCutOffHz : WetToneFilter::kHighCutOffHz;
        const float on = kind == Kind::lowCut ? 300.0f : 3000.0f;
        WetToneFilter filter (kind);
        filter.prepare (48000.0);
        std::vector<float> left (480), right (480);
        auto fill = [&] (int block)
        {
            for (size_t k = 0; k < left.size(); ++k)
            {
                left[k] = (float) std::sin (0.05 * (double) (block * 480 + (int) k));
                right[k] = -left[k];
            }
        };

        filter.setCutoff (off);
        fill (0);
        auto before = left;
        filter.process (left.data(), right.data(), 480);
        EXPECT_FALSE (filter.isActive());
        EXPECT_EQ (left, before);

        filter.setCutoff (on);
        EXPECT_TRUE (filter.isActive());
        fill (1);
        before = left;
        filter.process (left.data(), right.data(), 480);
        EXPECT_NE (left, before);

        int blocks = 0;
        for (; blocks < 100 && filter.isActive(); ++blocks)
        {
            filter.setCutoff (off);
            fill (2 + blocks);
            filter.process (left.data(), right.data(), 480);
        }
        EXPECT_FALSE (filter.isActive());
        // The glide (50 ms) and the fade (20 ms) come first: not sooner than 7 blocks of 10 ms.
        EXPECT_GE (blocks, 7);
        EXPECT_LE (blocks, 9);
        fill (200);
        before = left;
        filter.setCutoff (off);
        filter.process (left.data(), right.data(), 480);
        EXPECT_EQ (left, before);
    }
}

// The host's blocks do not change the result: the coefficients move on a grid of their own.
TEST (WetToneFilter, SameOutputWhateverTheBlockSizeWhileTheCutoffMoves)
{
    auto render = [] (int block)
    {
        WetToneFilter filter (Kind::lowCut);
        filter.prepare (48000.0);
        std::vector<float> left (48000), right (48000);
        for (size_t k = 0; k < left.size(); ++k)
            left[k] = right[k] = (float) std::sin (0.03 * (double) k) * 0.5f;
        for (int start = 0; start < 48000; start += block)
        {
            const int n = std::min (block, 48000 - start);
            // Whole blocks of 4096 change the knob at the same samples as the smaller ones.
            filter.setCutoff (start < 8192 ? 20.0f : (start < 24576 ? 800.0f : 60.0f));
            filter.process (left.data() + start, right.data() + start, n);
        }
        return left;
    };
    const auto reference = render (32);
    for (const int block : { 64, 512, 4096 })
        EXPECT_EQ (render (block), reference) << block;
}

// Straight after prepare a cut is already where its knob is: the first block is filtered as fully as
// the steady state, with no glide from the off edge.
TEST (WetToneFilter, AfterPrepareTheCutStartsAtItsKnob)
{
    auto render = [] (bool settledFirst)
    {
        WetToneFilter filter (Kind::lowCut);
        filter.prepare (48000.0);
        std::vector<float> left (4800), right (4800);
        if (settledFirst)
        {
            // The same cut reached by a glide from the off edge, then cleared of its past.
            filter.setCutoff (20.0f);
            filter.process (left.data(), right.data(), 4800);
            for (int i = 0; i < 20; ++i)
            {
                filter.setCutoff (500.0f);
                filter.process (left.data(), right.data(), 4800);
            }
            filter.reset();
        }
        for (size_t k = 0; k < left.size(); ++k)
            left[k] = right[k] = (float) std::sin (0.02 * (double) k);
        filter.setCutoff (500.0f);
        filter.process (left.data(), right.data(), 4800);
        return left;
    };
    EXPECT_EQ (render (false), render (true));
}

namespace
{
// Both cuts held at their knobs from prepare, over seeded noise in blocks of the given size.
std::vector<float> heldCuts (int block, bool wide, double rate = 48000.0, float low = 120.0f, float high = 8000.0f)
{
    WetToneFilter lowCut (Kind::lowCut), highCut (Kind::highCut);
    lowCut.prepare (rate);
    highCut.prepare (rate);
    lowCut.setWideVectors (wide);
    highCut.setWideVectors (wide);
    const int total = 24000;
    std::vector<float> left ((size_t) total), right ((size_t) total);
    unsigned seed = 12345u;
    for (int k = 0; k < total; ++k)
    {
        seed = seed * 1664525u + 1013904223u;
        left[(size_t) k] = (float) ((double) (seed >> 8) / 16777216.0 - 0.5);
        right[(size_t) k] = -0.5f * left[(size_t) k];
    }
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        lowCut.setCutoff (low);
        highCut.setCutoff (high);
        WetToneFilter::processBoth (lowCut, highCut, left.data() + start, right.data() + start, n);
    }
    left.insert (left.end(), right.begin(), right.end());
    return left;
}
} // namespace

// Held, the cuts work two samples a step on a grid of their own: blocks that end between the two
// samples of a step (odd sizes, single samples) give the same bits, and so do the eight-lane and the
// four-lane builds.
TEST (WetToneFilter, HeldCutsGiveTheSameBitsWhateverTheBlocksAndTheBuild)
{
    const auto reference = heldCuts (512, false);
    for (const int block : { 1, 7, 100, 333, 4096 })
        for (const bool wide : { false, true })
            EXPECT_EQ (heldCuts (block, wide), reference) << block << (wide ? " wide" : " four lanes");
}

// The two-samples-a-step form stays as exact as the cut's design: against the same Butterworth
// sections worked out in double precision, sample by sample, the error stays 100 dB below the signal,
// with the cutoffs at the ends of their ranges, where the coefficients crowd against 1.
TEST (WetToneFilter, HeldCutsTrackADoublePrecisionCascade)
{
    struct Case
    {
        double rate;
        float low, high;
    };
    for (const auto& c :
         { Case { 48000.0, 120.0f, 8000.0f }, Case { 96000.0, 20.5f, 19990.0f }, Case { 44100.0, 1000.0f, 1000.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.low << " / " << c.high);
        const auto out = heldCuts (512, true, c.rate, c.low, c.high);
        // The same input, the same four sections, in double precision.
        const int total = 24000;
        unsigned seed = 12345u;
        double states[4][2] {};
        double error = 0.0, signal = 0.0;
        for (int k = 0; k < total; ++k)
        {
            seed = seed * 1664525u + 1013904223u;
            double x = (double) (float) ((double) (seed >> 8) / 16777216.0 - 0.5);
            for (int s = 0; s < 4; ++s)
            {
                const bool lowSection = s < 2;
                const double hz = lowSection ? c.low : std::min ((double) c.high, 0.47 * c.rate);
                const double gain = std::tan (M_PI * hz / c.rate);
                const double damping = (s % 2 == 0) ? 1.84775907 : 0.765366865;
                const double a1 = 1.0 / (1.0 + gain * (gain + damping)), a2 = gain * a1, a3 = gain * a2;
                double& s1 = states[s][0];
                double& s2 = states[s][1];
                const double v3 = x - s2;
                const double v1 = a1 * s1 + a2 * v3;
                const double v2 = s2 + a2 * s1 + a3 * v3;
                s1 = 2.0 * v1 - s1;
                s2 = 2.0 * v2 - s2;
                x = lowSection ? x - damping * v1 - v2 : v2;
            }
            error += (out[(size_t) k] - x) * (out[(size_t) k] - x);
            signal += x * x;
        }
        EXPECT_LT (10.0 * std::log10 (error / signal), -100.0);
    }
}
