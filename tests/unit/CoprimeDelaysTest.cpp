#include "dsp/CoprimeDelays.h"
#include "dsp/BlockParameters.h"
#include "dsp/FeedbackNetwork.h"
#include "dsp/InputStage.h"
#include "dsp/ReverbEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
void expectPairwiseCoprime (const std::vector<int>& lengths, const std::string& what)
{
    for (size_t a = 0; a < lengths.size(); ++a)
        for (size_t b = a + 1; b < lengths.size(); ++b)
            EXPECT_TRUE (CoprimeDelays::coprime (lengths[a], lengths[b]))
                << what << ": " << lengths[a] << " and " << lengths[b];
}

const double kRates[] = { 44100.0, 48000.0, 96000.0 };
} // namespace

// Hostile wanted sets at each rate: the lengths come out whole, in range, pairwise coprime with each
// other and the fixed ones, and each near what was wanted.
TEST (CoprimeDelays, SnapsHostileSetsToNearbyCoprimeLengths)
{
    struct Row
    {
        const char* name;
        std::vector<double> wantedMs;
        // Eight lengths of a few samples each cannot all find a coprime place within 3 samples, nor can
        // three lengths that all want the same short 10 ms (a window of nine integers, most of which
        // share a factor with the diffusers or with each other): these may stray up to 8 samples.
        bool withinTolerance = true;
    };
    const std::vector<Row> rows {
        { "defaults", { 23, 29, 37, 41, 53, 61, 71, 79 } },
        { "all equal", { 40, 40, 40, 40, 40, 40, 40, 40 } },
        { "multiples of 10 ms", { 10, 20, 30, 40, 50, 60, 70, 80 } },
        { "multiples of one sample count", { 12.5, 25, 37.5, 50, 62.5, 75, 87.5, 100 } },
        { "tiny", { 0.02, 0.02, 0.04, 0.06, 0.0, -1.0, 0.05, 0.03 }, false },
        { "the maximum", { 250, 250, 250, 250, 250, 250, 250, 250 } },
        { "picture range ends", { 10, 10, 250, 250, 10.02, 249.98, 125, 125 }, false },
        { "picture lengths close together", { 10, 10, 250, 250, 11, 249, 125, 125 } },
    };
    for (const double rate : kRates)
    {
        const auto fixed = InputStage::diffuserDelaysFor (rate);
        const int maxLength = (int) (0.341 * rate) + 3;
        for (const auto& row : rows)
        {
            const std::string what = std::string (row.name) + " at " + std::to_string ((int) rate);
            std::vector<double> wanted;
            for (const double ms : row.wantedMs)
                wanted.push_back (ms * 0.001 * rate);
            std::vector<int> out (wanted.size(), -1);
            CoprimeDelays::snap (wanted.data(), (int) wanted.size(), fixed.data(), (int) fixed.size(), maxLength,
                                 out.data());

            std::vector<int> all (fixed.begin(), fixed.end());
            all.insert (all.end(), out.begin(), out.end());
            expectPairwiseCoprime (all, what);
            for (size_t i = 0; i < out.size(); ++i)
            {
                const double w = std::max (1.0, wanted[i]);
                EXPECT_GE (out[i], 1) << what;
                EXPECT_LE (out[i], maxLength) << what;
                EXPECT_LE (std::abs (out[i] - w),
                           std::max (CoprimeDelays::toleranceFor (w), row.withinTolerance ? 0.0 : 8.0))
                    << what << ", length " << i;
            }

            std::vector<int> again (wanted.size(), -1);
            CoprimeDelays::snap (wanted.data(), (int) wanted.size(), fixed.data(), (int) fixed.size(), maxLength,
                                 again.data());
            EXPECT_EQ (again, out) << what;
        }
    }
}

TEST (CoprimeDelays, KeepsWholeCoprimeLengthsAndTakesTheNearestOtherwise)
{
    // Already whole and coprime: unchanged.
    const double primes[] = { 1009, 1013, 1019, 1021 };
    int out[4] {};
    CoprimeDelays::snap (primes, 4, nullptr, 0, 100000, out);
    EXPECT_EQ (out[0], 1009);
    EXPECT_EQ (out[3], 1021);

    // 1000.4 is nearest 1000, which shares 2 and 5 with the fixed 10; 1001 (7 x 11 x 13) is next nearest.
    const double wanted[] = { 1000.4 };
    const int fixed[] = { 10 };
    CoprimeDelays::snap (wanted, 1, fixed, 1, 100000, out);
    EXPECT_EQ (out[0], 1001);

    // Asked for lengths free of factors below 11: 206.4 is nearest 206 (2 x 103) but takes 209
    // (11 x 19), still within 3 samples; where no such length lies within the tolerance, the nearest.
    const double rough[] = { 206.4, 6.0 };
    CoprimeDelays::snap (rough, 2, nullptr, 0, 100000, out, 11);
    EXPECT_EQ (out[0], 209);
    EXPECT_EQ (out[1], 6);
    EXPECT_TRUE (CoprimeDelays::rough (209, 11));
    EXPECT_FALSE (CoprimeDelays::rough (7, 11));
    EXPECT_FALSE (CoprimeDelays::rough (121 * 3, 11));
    EXPECT_TRUE (CoprimeDelays::rough (121, 11));

    // Leaning: from the end of the tolerance (10 samples here) inwards.
    const double thousand[] = { 1000.0, 1000.0 };
    const int lean[] = { 1, -1 };
    CoprimeDelays::snap (thousand, 2, fixed, 1, 100000, out, 2, lean);
    EXPECT_EQ (out[0], 1009);
    EXPECT_EQ (out[1], 991);

    // A tie goes to the lower; a NaN and an infinity land inside the range.
    const double tie[] = { 100.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };
    CoprimeDelays::snap (tie, 3, nullptr, 0, 500, out);
    EXPECT_EQ (out[0], 100);
    EXPECT_GE (out[1], 1);
    EXPECT_LE (out[2], 500);
    EXPECT_TRUE (CoprimeDelays::coprime (out[0], out[2]));
}

// Through the engine: the diffusers' delays, the in-loop diffusers' and the lengths the lines settle
// on, at every rate, for the default lines and for picture lengths as the analysis blend hands them
// over.
TEST (CoprimeDelays, EngineDelaysAreWholeCoprimeAndNearTheirLengths)
{
    const double diffuserMs[] = { 0.4, 0.5, 0.7, 1.1, 1.7, 2.9, 4.3, 6.7 };
    struct Row
    {
        const char* name;
        bool picture;
        std::array<float, 8> ms;
    };
    const std::vector<Row> rows {
        { "default lines", false, BlockParameters::kDefaultDelayTimesMs },
        { "picture, all equal", true, { 40, 40, 40, 40, 40, 40, 40, 40 } },
        { "picture, multiples of 10 ms", true, { 10, 20, 30, 40, 50, 60, 70, 80 } },
        { "picture, blended", true, { 16.5f, 24.7f, 120.25f, 33.3f, 207.9f, 61.0f, 88.8f, 250.0f } },
    };
    for (const double rate : kRates)
        for (const auto& row : rows)
        {
            const std::string what = std::string (row.name) + " at " + std::to_string ((int) rate);
            ReverbEngine engine;
            engine.prepare (rate, 256);
            BlockParameters p;
            p.hasFeedbackMatrix = row.picture;
            p.delayTimesMs = row.ms;
            FeedbackNetwork::fillHadamardMatrix (p.feedbackMatrix);
            juce::AudioBuffer<float> block (2, 256);
            // Past the 100 ms glide.
            for (int b = 0; b * 256 < (int) (0.15 * rate); ++b)
            {
                block.clear();
                engine.process (block, p, 1.0f);
            }

            std::vector<int> all;
            const auto& diffusers = engine.getInput().diffuserDelays();
            for (int s = 0; s < InputStage::kNumDiffusers; ++s)
            {
                const double nominal = diffuserMs[s] * 0.001 * rate;
                EXPECT_LE (std::abs (diffusers[(size_t) s] - nominal), CoprimeDelays::toleranceFor (nominal)) << what;
                all.push_back (diffusers[(size_t) s]);
            }
            for (int i = 0; i < FeedbackNetwork::kNumLines; ++i)
            {
                const int loop = engine.getNetwork().getLoopDiffuserDelay (i);
                const double nominal = FeedbackNetwork::kLoopDiffuserMs[(size_t) i] * 0.001 * rate;
                EXPECT_LE (std::abs (loop - nominal), CoprimeDelays::toleranceFor (nominal)) << what << ", loop " << i;
                all.push_back (loop);
            }
            for (int i = 0; i < FeedbackNetwork::kNumLines; ++i)
            {
                const float length = engine.getNetwork().getLineLength (i);
                ASSERT_EQ (length, std::round (length)) << what << ", line " << i;
                const double nominal = row.ms[(size_t) i] * 0.001 * rate;
                // (The engine works out the wanted length in float.)
                EXPECT_LE (std::abs (length - nominal), CoprimeDelays::toleranceFor (nominal) + 1.0e-3)
                    << what << ", line " << i;
                all.push_back ((int) length);
            }
            expectPairwiseCoprime (all, what);
        }
}
