// The diffusers of InputStage, eight samples at a time, for x86-64 processors with AVX2. They repeat
// the four-wide code of InputStage.cpp operation by operation; FMA is left out on purpose, so that no
// multiply and add are contracted and both builds give the same bits. Only these functions carry the
// AVX2 target; the stage calls them only where the processor has it.
#include "dsp/InputStage.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <algorithm>

#define PRISMORA_AVX2_ONLY __attribute__ ((target ("avx2")))

namespace
{
// Eight samples of a stage where its slots wrap: the delayed values gathered from slots r + j
// modulo the length, the new ones stored one by one. Reloading the group through memory after
// scalar stores instead would stall the loop far longer than this takes. Out of line, so that the
// stages' state stays in registers in the loop that calls it.
PRISMORA_AVX2_ONLY __attribute__ ((noinline)) void
diffuseAcrossWrap (float* line, int& w, int& r, int length, __m256 coefficient, __m256 delayedGain, __m256& v) noexcept
{
    const __m256i lane = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    __m256i slot = _mm256_add_epi32 (_mm256_set1_epi32 (r), lane);
    slot = _mm256_sub_epi32 (
        slot, _mm256_and_si256 (_mm256_cmpgt_epi32 (slot, _mm256_set1_epi32 (length - 1)), _mm256_set1_epi32 (length)));
    const __m256 delayed = _mm256_i32gather_ps (line, slot, 4);
    alignas (32) float written[8];
    _mm256_store_ps (written, _mm256_add_ps (v, _mm256_mul_ps (coefficient, delayed)));
    v = _mm256_sub_ps (_mm256_mul_ps (delayedGain, delayed), _mm256_mul_ps (coefficient, v));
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

    PRISMORA_AVX2_ONLY __m256 run (__m256 v, __m256 coefficient, __m256 delayedGain) noexcept
    {
        if (w > lastContiguous || r > lastContiguous)
        {
            diffuseAcrossWrap (line, w, r, length, coefficient, delayedGain, v);
            return v;
        }
        const __m256 delayed = _mm256_loadu_ps (line + r);
        _mm256_storeu_ps (line + w, _mm256_add_ps (v, _mm256_mul_ps (coefficient, delayed)));
        w += 8;
        r += 8;
        return _mm256_sub_ps (_mm256_mul_ps (delayedGain, delayed), _mm256_mul_ps (coefficient, v));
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
PRISMORA_AVX2_ONLY int InputStage::diffuseAvx2 (Diffuser* stages, float* x, const float* g, const float* h,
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
            const __m256 coefficient = _mm256_loadu_ps (g + k);
            const __m256 delayedGain = _mm256_loadu_ps (h + k);
            __m256 v = _mm256_loadu_ps (x + k);
            for (auto& s : stage)
                v = s.run (v, coefficient, delayedGain);
            _mm256_storeu_ps (x + k, v);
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
            const __m256 cA = _mm256_loadu_ps (gs + j), cB = _mm256_loadu_ps (gs + j + 8);
            const __m256 hA = _mm256_loadu_ps (hs + j), hB = _mm256_loadu_ps (hs + j + 8);
            __m256 a = _mm256_loadu_ps (xs + j);
            __m256 b = _mm256_loadu_ps (xs + j + 8);
            for (int s = 0; s < kNumDiffusers; ++s)
            {
                const __m256 dA = _mm256_loadu_ps (readAt[s] + j);
                const __m256 dB = _mm256_loadu_ps (readAt[s] + j + 8);
                _mm256_storeu_ps (writeAt[s] + j, _mm256_add_ps (a, _mm256_mul_ps (cA, dA)));
                _mm256_storeu_ps (writeAt[s] + j + 8, _mm256_add_ps (b, _mm256_mul_ps (cB, dB)));
                a = _mm256_sub_ps (_mm256_mul_ps (hA, dA), _mm256_mul_ps (cA, a));
                b = _mm256_sub_ps (_mm256_mul_ps (hB, dB), _mm256_mul_ps (cB, b));
            }
            _mm256_storeu_ps (xs + j, a);
            _mm256_storeu_ps (xs + j + 8, b);
        }
        for (; j < stretch; j += 8)
        {
            const __m256 c = _mm256_loadu_ps (gs + j);
            const __m256 d = _mm256_loadu_ps (hs + j);
            __m256 v = _mm256_loadu_ps (xs + j);
            for (int s = 0; s < kNumDiffusers; ++s)
            {
                const __m256 delayed = _mm256_loadu_ps (readAt[s] + j);
                _mm256_storeu_ps (writeAt[s] + j, _mm256_add_ps (v, _mm256_mul_ps (c, delayed)));
                v = _mm256_sub_ps (_mm256_mul_ps (d, delayed), _mm256_mul_ps (c, v));
            }
            _mm256_storeu_ps (xs + j, v);
        }
        for (auto& s : stage)
            s.advance (stretch);
        k += stretch;
    }
    for (int s = 0; s < kNumDiffusers; ++s)
        stages[s].writePos = stage[s].w;
    return wideSamples;
}

PRISMORA_AVX2_ONLY int InputStage::sanitiseAvx2 (const float* in, float* out, int n, float maxLevel,
                                                 float& peak) noexcept
{
    const __m256 magnitudeBits = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 limit = _mm256_set1_ps (maxLevel);
    __m256 loudest = _mm256_setzero_ps();
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const __m256 v = _mm256_loadu_ps (in + k);
        const __m256 magnitude = _mm256_and_ps (v, magnitudeBits);
        // Ordered: a NaN fails the comparison and becomes 0, as in the portable code.
        const __m256 keep = _mm256_cmp_ps (magnitude, limit, _CMP_LT_OQ);
        _mm256_storeu_ps (out + k, _mm256_and_ps (keep, v));
        loudest = _mm256_max_ps (loudest, _mm256_and_ps (keep, magnitude));
    }
    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, loudest);
    for (const float m : lanes)
        peak = std::max (peak, m);
    return k;
}

#else
// Nothing done here: the portable loop takes the whole block.
int InputStage::diffuseAvx2 (Diffuser*, float*, const float*, const float*, int) noexcept { return 0; }
int InputStage::sanitiseAvx2 (const float*, float*, int, float, float&) noexcept { return 0; }
#endif
