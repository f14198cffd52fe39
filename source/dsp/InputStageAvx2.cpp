// The diffusers of InputStage, eight samples at a time, for x86-64 processors with AVX2: the allpass
// step of DiffuserStep.h on eight lanes, with the reads, writes and wrapping of this width. FMA is
// left out on purpose, so that no multiply and add are contracted and both builds give the same bits.
// Only these functions carry the AVX2 target; the stage calls them only where the processor has it.
#include "dsp/DiffuserStep.h"
#include "dsp/InputStage.h"
#include "dsp/simd/Cpu.h"
#include "dsp/simd/LanesEight.h"

#if PRISMORA_HAS_AVX2_BUILD

#include <immintrin.h>

#include <algorithm>

namespace
{
using diffuserStep::allpass;
using lanes::fromRegister;
using lanes::loadEight;
using lanes::storeEight;
using lanes::toRegister;
using lanes::V8;

// Eight samples of a stage where its slots wrap: the delayed values gathered from slots r + j
// modulo the length, the new ones stored one by one. Reloading the group through memory after
// scalar stores instead would stall the loop far longer than this takes. Out of line, so that the
// stages' state stays in registers in the loop that calls it.
PRISMORA_TARGET_AVX2 __attribute__ ((noinline)) void diffuseAcrossWrap (float* line, int& w, int& r, int length,
                                                                        V8 coefficient, V8 delayedGain, V8& v) noexcept
{
    const __m256i lane = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    __m256i slot = _mm256_add_epi32 (_mm256_set1_epi32 (r), lane);
    slot = _mm256_sub_epi32 (
        slot, _mm256_and_si256 (_mm256_cmpgt_epi32 (slot, _mm256_set1_epi32 (length - 1)), _mm256_set1_epi32 (length)));
    const V8 delayed = fromRegister (_mm256_i32gather_ps (line, slot, 4));
    V8 group;
    v = allpass (v, delayed, coefficient, delayedGain, group);
    float written[8];
    storeEight (written, group);
    for (float value : written)
    {
        line[w] = value;
        if (++w >= length)
            w = 0;
    }
    r += 8;
    if (r >= length)
        r -= length;
}

// One allpass stage's state while a block runs through it: the write position w and the read
// position r of the slot written D samples ago. Eight samples at once read slots r .. r + 7 before
// they write w .. w + 7, which is right only while the delay is at least 8: otherwise a sample would
// need a value its own group writes.
struct DiffuserStage
{
    float* line;
    int w;
    int r;
    int length;
    int lastContiguous; // the last position from which a group neither reads nor writes across the wrap
                        // and leaves both positions inside the line

    explicit DiffuserStage (InputStage::Diffuser& d) noexcept
        : line (d.line.data()), w (d.writePos),
          r (d.writePos >= d.delay ? d.writePos - d.delay : d.writePos + InputStage::kLineSlack), length (d.length),
          lastContiguous (d.length - 9)
    {
    }

    PRISMORA_TARGET_AVX2 V8 run (V8 v, V8 coefficient, V8 delayedGain) noexcept
    {
        if (w > lastContiguous || r > lastContiguous)
        {
            diffuseAcrossWrap (line, w, r, length, coefficient, delayedGain, v);
            return v;
        }
        V8 written;
        v = allpass (v, loadEight (line + r), coefficient, delayedGain, written);
        storeEight (line + w, written);
        w += 8;
        r += 8;
        return v;
    }

    // How many samples from here on neither read nor write across the end of the line.
    int contiguousAhead() const noexcept { return std::min (length - w, length - r); }

    void advance (int samples) noexcept
    {
        w += samples;
        r += samples;
        if (w >= length)
            w -= length;
        if (r >= length)
            r -= length;
    }
};
} // namespace

// All stages run on each group of eight samples in turn, so the group stays in a register from the
// first stage to the last; each stage still sees its samples in order, which is all its line depends
// on.
PRISMORA_TARGET_AVX2 int InputStage::diffuseAvx2 (Diffuser* stages, float* x, const float* g, const float* h,
                                                  int n) noexcept
{
    // Delays below 8 samples (sample rates below about 27 kHz) are left to the portable loops.
    for (int s = 0; s < kNumDiffusers; ++s)
        if (stages[s].delay < 8)
            return 0;

    DiffuserStage stage[kNumDiffusers] { DiffuserStage (stages[0]), DiffuserStage (stages[1]),
                                         DiffuserStage (stages[2]), DiffuserStage (stages[3]),
                                         DiffuserStage (stages[4]), DiffuserStage (stages[5]),
                                         DiffuserStage (stages[6]), DiffuserStage (stages[7]) };
    static_assert (kNumDiffusers == 8, "one stage record per diffuser");
    // Two consecutive groups can go through a stage together while its delay is at least 16: the
    // second group's delayed values were then all written before the first group's. Each stage's
    // result waits on the stage before, so two independent chains keep the processor busier.
    bool pairs = true;
    for (int s = 0; s < kNumDiffusers; ++s)
        pairs = pairs && stages[s].delay >= 16;

    const int wideSamples = n - n % 8;
    for (int k = 0; k < wideSamples;)
    {
        // A stretch that no stage wraps in runs without any checks, every stage at the same offset.
        int stretch = wideSamples - k;
        for (const auto& s : stage)
            stretch = std::min (stretch, s.contiguousAhead());
        stretch -= stretch % 8;
        if (stretch == 0)
        {
            const V8 coefficient = loadEight (g + k);
            const V8 delayedGain = loadEight (h + k);
            V8 v = loadEight (x + k);
            for (auto& s : stage)
                v = s.run (v, coefficient, delayedGain);
            storeEight (x + k, v);
            k += 8;
            continue;
        }

        float* writeAt[kNumDiffusers];
        const float* readAt[kNumDiffusers];
        for (int s = 0; s < kNumDiffusers; ++s)
        {
            writeAt[s] = stage[s].line + stage[s].w;
            readAt[s] = stage[s].line + stage[s].r;
        }
        float* xs = x + k;
        const float* gs = g + k;
        const float* hs = h + k;
        int j = 0;
        for (; pairs && j + 16 <= stretch; j += 16)
        {
            const V8 cA = loadEight (gs + j), cB = loadEight (gs + j + 8);
            const V8 hA = loadEight (hs + j), hB = loadEight (hs + j + 8);
            V8 a = loadEight (xs + j);
            V8 b = loadEight (xs + j + 8);
            for (int s = 0; s < kNumDiffusers; ++s)
            {
                V8 writtenA, writtenB;
                a = allpass (a, loadEight (readAt[s] + j), cA, hA, writtenA);
                b = allpass (b, loadEight (readAt[s] + j + 8), cB, hB, writtenB);
                storeEight (writeAt[s] + j, writtenA);
                storeEight (writeAt[s] + j + 8, writtenB);
            }
            storeEight (xs + j, a);
            storeEight (xs + j + 8, b);
        }
        for (; j < stretch; j += 8)
        {
            const V8 c = loadEight (gs + j);
            const V8 d = loadEight (hs + j);
            V8 v = loadEight (xs + j);
            for (int s = 0; s < kNumDiffusers; ++s)
            {
                V8 written;
                v = allpass (v, loadEight (readAt[s] + j), c, d, written);
                storeEight (writeAt[s] + j, written);
            }
            storeEight (xs + j, v);
        }
        for (auto& s : stage)
            s.advance (stretch);
        k += stretch;
    }
    for (int s = 0; s < kNumDiffusers; ++s)
        stages[s].writePos = stage[s].w;
    return wideSamples;
}

PRISMORA_TARGET_AVX2 int InputStage::sanitiseAvx2 (const float* inLeft, const float* inRight, float* outLeft,
                                                   float* outRight, int n, float maxLevel, float& peak) noexcept
{
    const __m256 magnitudeBits = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 limit = _mm256_set1_ps (maxLevel);
    __m256 loudest = _mm256_setzero_ps();
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        for (int c = 0; c < 2; ++c)
        {
            const __m256 v = _mm256_loadu_ps ((c == 0 ? inLeft : inRight) + k);
            const __m256 magnitude = _mm256_and_ps (v, magnitudeBits);
            // Ordered: a NaN fails the comparison and becomes 0, as in the portable code.
            const __m256 keep = _mm256_cmp_ps (magnitude, limit, _CMP_LT_OQ);
            _mm256_storeu_ps ((c == 0 ? outLeft : outRight) + k, _mm256_and_ps (keep, v));
            loudest = _mm256_max_ps (loudest, _mm256_and_ps (keep, magnitude));
        }
    }
    alignas (32) float largest[8];
    _mm256_store_ps (largest, loudest);
    for (const float m : largest)
        peak = std::max (peak, m);
    return k;
}

#else
// Nothing done here: the portable loop takes the whole block.
int InputStage::diffuseAvx2 (Diffuser*, float*, const float*, const float*, int) noexcept { return 0; }
int InputStage::sanitiseAvx2 (const float*, const float*, float*, float*, int, float, float&) noexcept { return 0; }
#endif
