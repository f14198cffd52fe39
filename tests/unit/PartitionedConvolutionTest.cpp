#include "dsp/PartitionedConvolution.h"
#include "dsp/NetworkKernel.h"
#include "dsp/simd/Cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

std::vector<float> noise (int n, unsigned seed, float level = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    std::vector<float> out ((size_t) n);
    for (auto& x : out)
        x = dist (rng);
    return out;
}

// A decaying noise response, like the pictures' ones.
std::vector<float> makeResponse (int length, unsigned seed)
{
    auto h = noise (length, seed);
    for (int i = 0; i < length; ++i)
        h[(size_t) i] *= std::exp (-4.0f * (float) i / (float) std::max (1, length));
    return h;
}

// y[n] = sum h[k] x[n - k] in double precision, at one output sample.
double direct (const std::vector<float>& x, const std::vector<float>& h, float gain, int n)
{
    double sum = 0.0;
    for (int k = 0; k < (int) h.size() && k <= n; ++k)
        sum += (double) h[(size_t) k] * (double) x[(size_t) (n - k)];
    return sum * (double) gain;
}

bool wideAvailable() { return simd::avx2Available(); }

struct Output
{
    std::vector<float> left, right;
};

// Runs left/right through the engine in blocks whose sizes repeat from the list.
Output run (PartitionedConvolution& engine, const std::vector<float>& left, const std::vector<float>& right,
            const std::vector<int>& blocks)
{
    Output out { std::vector<float> (left.size()), std::vector<float> (left.size()) };
    for (size_t start = 0, b = 0; start < left.size(); ++b)
    {
        const int n = (int) std::min ((size_t) blocks[b % blocks.size()], left.size() - start);
        engine.process (left.data() + start, right.data() + start, out.left.data() + start, out.right.data() + start,
                        n);
        start += (size_t) n;
    }
    return out;
}

void prepareWith (PartitionedConvolution& engine, int maximumBlock, int responseLength, int partitionSize, bool wide,
                  const std::vector<float>& response, float gain)
{
    engine.prepare (kRate, maximumBlock, responseLength, partitionSize);
    engine.setWideVectors (wide);
    engine.setResponse (engine.makeResponse (response.data(), (int) response.size(), gain));
}
} // namespace

TEST (PartitionedConvolution, MatchesDirectConvolution)
{
    struct Case
    {
        int responseLength;
        int partitionSize; // 0: the engine's choice for the largest block
        int maximumBlock;
        std::vector<int> blocks;
        int samples;
        int checkStride; // output samples checked: every one, or one in so many for the long cases
    };
    const std::vector<Case> cases = {
        { 1, 0, 512, { 512 }, 3000, 1 },
        { 300, 0, 512, { 1 }, 2000, 1 },                          // shorter than a partition, one sample a call
        { 3 * 512, 0, 512, { 7, 13, 250, 1, 512, 99 }, 6000, 1 }, // an exact multiple, irregular calls
        { 1500, 64, 512, { 37, 64, 1, 200, 3 }, 6000, 1 },        // 24 partitions, calls across several
        { 1500, 64, 64, { 2000 }, 6000, 1 },                      // longer than prepared
        { 24000, 0, 512, { 512 }, 30000, 7 },                     // the full response, the host's blocks
        { 24000, 0, 512, { 511, 1, 512, 300, 724, 3 }, 30000, 7 },
        { 24000, 1024, 512, { 512, 128, 384 }, 30000, 7 },
    };

    for (const bool wide : { false, true })
    {
        if (wide && !wideAvailable())
            continue;
        for (const auto& c : cases)
        {
            const auto h = makeResponse (c.responseLength, 3);
            const float gain = 1.0f / std::sqrt ((float) c.responseLength);
            const auto left = noise (c.samples, 1), right = noise (c.samples, 2);
            PartitionedConvolution engine;
            prepareWith (engine, c.maximumBlock, c.responseLength, c.partitionSize, wide, h, gain);
            const auto out = run (engine, left, right, c.blocks);

            double worst = 0.0;
            for (int n = 0; n < c.samples; n += (n < 4096 ? 1 : c.checkStride))
            {
                worst = std::max (worst, std::abs (out.left[(size_t) n] - direct (left, h, gain, n)));
                worst = std::max (worst, std::abs (out.right[(size_t) n] - direct (right, h, gain, n)));
            }
            // The outputs are about 0.4 RMS; float rounding stays near 1e-6.
            EXPECT_LT (worst, 2.0e-5) << "length " << c.responseLength << ", partition " << engine.getPartitionSize()
                                      << ", first block " << c.blocks[0] << (wide ? ", AVX2" : ", portable");
        }
    }
}

TEST (PartitionedConvolution, NoLatencyAndResetClearsTheHistory)
{
    const auto h = makeResponse (5000, 4);
    for (const bool wide : { false, true })
    {
        if (wide && !wideAvailable())
            continue;
        PartitionedConvolution engine;
        prepareWith (engine, 512, 5000, 0, wide, h, 1.0f);
        const auto loud = noise (7000, 5);
        run (engine, loud, loud, { 333 });
        engine.reset();

        // After the reset, an impulse at sample 100 of an odd-sized call gives the response from
        // that very sample on, and nothing of the noise before it.
        std::vector<float> impulse (6000, 0.0f), silence (6000, 0.0f);
        impulse[100] = 1.0f;
        const auto out = run (engine, impulse, silence, { 173 });
        for (int n = 0; n < 100; ++n)
            ASSERT_NEAR (out.left[(size_t) n], 0.0f, 1.0e-6f) << n; // the call's transform rounds

        for (int n = 100; n < 5100; ++n)
            ASSERT_NEAR (out.left[(size_t) n], h[(size_t) (n - 100)], 1.0e-5f) << n;
        for (int n = 5100; n < 6000; ++n)
            ASSERT_NEAR (out.left[(size_t) n], 0.0f, 1.0e-5f) << n;
        // The other channel's input was silent: its output is exactly silent.
        EXPECT_TRUE (std::all_of (out.right.begin(), out.right.end(), [] (float y) { return y == 0.0f; }));
    }
}

TEST (PartitionedConvolution, PortableAndWideLoopsAgree)
{
    if (!wideAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    const auto h = makeResponse (24000, 6);
    const auto left = noise (20000, 7), right = noise (20000, 8);
    Output outputs[2];
    for (int w = 0; w < 2; ++w)
    {
        PartitionedConvolution engine;
        prepareWith (engine, 512, 24000, 0, w == 1, h, 0.01f);
        outputs[w] = run (engine, left, right, { 512, 100, 412 });
    }
    for (size_t n = 0; n < left.size(); ++n)
    {
        ASSERT_NEAR (outputs[0].left[n], outputs[1].left[n], 2.0e-6f) << n;
        ASSERT_NEAR (outputs[0].right[n], outputs[1].right[n], 2.0e-6f) << n;
    }
}

TEST (PartitionedConvolution, ReplacingAResponseCrossfades)
{
    // The new response is built on another thread while the audio keeps running, offered until the
    // engine takes it; the outputs go from the old response's to the new one's without a jump, and
    // the old response comes back for freeing only once it is no longer heard.
    const auto a = makeResponse (24000, 9);
    const auto b = makeResponse (12000, 10);
    const int block = 512, total = 96 * block;
    const auto left = noise (total, 11), right = noise (total, 12);

    for (const bool wide : { false, true })
    {
        if (wide && !wideAvailable())
            continue;
        PartitionedConvolution onlyA, onlyB, engine;
        prepareWith (onlyA, block, 24000, 0, wide, a, 0.01f);
        prepareWith (onlyB, block, 24000, 0, wide, b, 0.02f);
        prepareWith (engine, block, 24000, 0, wide, a, 0.01f);
        const auto yA = run (onlyA, left, right, { block });
        const auto yB = run (onlyB, left, right, { block });

        std::unique_ptr<PartitionedConvolution::Response> pending, retired;
        std::atomic<bool> built { false };
        std::thread builder (
            [&]
            {
                pending = engine.makeResponse (b.data(), (int) b.size(), 0.02f);
                built.store (true);
            });
        Output y { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
        int offeredAt = -1, retiredAt = -1;
        for (int start = 0; start < total; start += block)
        {
            if (start == 8 * block)
            {
                // Offered at a fixed block whatever the machine's load: the audio ran on while the
                // response was built, and waits for it here only if the builder is slower than that.
                while (!built.load())
                    std::this_thread::yield();
                ASSERT_TRUE (engine.offerResponse (pending));
                EXPECT_EQ (pending, nullptr);
                offeredAt = start;
                // A second replacement waits until this one is done.
                auto another = engine.makeResponse (a.data(), 100, 1.0f);
                EXPECT_FALSE (engine.offerResponse (another));
                EXPECT_NE (another, nullptr);
            }
            engine.process (left.data() + start, right.data() + start, y.left.data() + start, y.right.data() + start,
                            block);
            if (auto old = engine.takeRetired())
            {
                EXPECT_EQ (retiredAt, -1);
                retiredAt = start + block;
                retired = std::move (old);
            }
        }
        builder.join();
        ASSERT_GE (offeredAt, 0);
        ASSERT_GT (retiredAt, offeredAt);
        ASSERT_NE (retired, nullptr);
        EXPECT_FALSE (engine.isCrossfading());

        const float tolerance = 2.0e-5f;
        int fading = 0;
        for (int n = 1; n < total; ++n)
        {
            const auto i = (size_t) n;
            const float fromA = std::abs (y.left[i] - yA.left[i]), fromB = std::abs (y.left[i] - yB.left[i]);
            if (n < offeredAt)
            {
                ASSERT_LT (fromA, tolerance) << n;
            }
            if (n >= retiredAt)
            {
                ASSERT_LT (fromB, tolerance) << n;
            }
            // Between the two, always: no further from either than they are from each other.
            const float apart = std::abs (yA.left[i] - yB.left[i]);
            ASSERT_LE (std::max (fromA, fromB), apart + tolerance) << n;
            // The step from sample to sample is the signals' own plus the fade's share of their gap.
            const float step = std::abs (y.left[i] - y.left[i - 1]);
            const float ownStep =
                std::max (std::abs (yA.left[i] - yA.left[i - 1]), std::abs (yB.left[i] - yB.left[i - 1]));
            ASSERT_LE (step, ownStep + 2.0f * apart / 400.0f + tolerance) << n;
            if (fromA > tolerance && fromB > tolerance)
                ++fading;
        }
        // The fade lasts its 20 ms, not one sample.
        EXPECT_GT (fading, 600);
        // Taken up at the start of an even partition, heard two partitions later, then the fade.
        const int partition = engine.getPartitionSize();
        EXPECT_LE (retiredAt - offeredAt, 4 * partition + (int) (PartitionedConvolution::kFadeSeconds * kRate) + block);
    }
}
