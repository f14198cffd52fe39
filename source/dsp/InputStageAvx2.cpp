// The diffusers of InputStage, eight samples at a time, for x86-64 processors with AVX2. They repeat
// the four-wide code of InputStage.cpp operation by operation; FMA is left out on purpose, so that no
// multiply and add are contracted and both builds give the same bits. Only these functions carry the
// AVX2 target; the stage calls them only where the processor has it.
#include "dsp/InputStage.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#define PRISMORA_AVX2_ONLY __attribute__ ((target ("avx2")))

namespace
{
// Eight samples of a stage where its slots wrap: the delayed values gathered from slots
// w + 3 + j modulo the length, the new ones stored one by one. Reloading the group through memory
// after scalar stores instead would stall the loop far longer than this takes. Out of line, so
// that the stages' state stays in registers in the loop that calls it.
PRISMORA_AVX2_ONLY __attribute__ ((noinline)) int diffuseAcrossWrap (float* line, int w, int length, __m256 coefficient,
                                                                     __m256& v) noexcept
{
    const __m256i lane = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    __m256i slot = _mm256_add_epi32 (_mm256_set1_epi32 (w + 3), lane);
    slot = _mm256_sub_epi32 (
        slot, _mm256_and_si256 (_mm256_cmpgt_epi32 (slot, _mm256_set1_epi32 (length - 1)), _mm256_set1_epi32 (length)));
    const __m256 delayed = _mm256_i32gather_ps (line, slot, 4);
    const __m256 toWrite = _mm256_add_ps (v, _mm256_mul_ps (coefficient, delayed));
    alignas (32) float written[8];
    _mm256_store_ps (written, toWrite);
    v = _mm256_sub_ps (delayed, _mm256_mul_ps (coefficient, toWrite));
    for (float value : written)
    {
        line[w] = value;
        if (++w >= length)
            w = 0;
    }
    return w;
}

// One allpass stage's state while a block runs through it. Eight samples at once read slots
// w + 3 .. w + 10 before they write w .. w + 7, which is right only while the delay is at least 8:
// otherwise a sample would need a value its own group writes.
struct DiffuserStage
{
    float* line;
    int w;
    int length;
    int lastContiguous; // the last write position whose group neither reads nor writes across the wrap

    explicit DiffuserStage (InputStage::Diffuser& d) noexcept
        : line (d.line.data()), w (d.writePos), length (d.length), lastContiguous (d.length - 11)
    {
    }

    PRISMORA_AVX2_ONLY __m256 run (__m256 v, __m256 coefficient) noexcept
    {
        if (w > lastContiguous)
        {
            w = diffuseAcrossWrap (line, w, length, coefficient, v);
            return v;
        }
        const __m256 delayed = _mm256_loadu_ps (line + w + 3);
        const __m256 written = _mm256_add_ps (v, _mm256_mul_ps (coefficient, delayed));
        _mm256_storeu_ps (line + w, written);
        w += 8;
        return _mm256_sub_ps (delayed, _mm256_mul_ps (coefficient, written));
    }
};
} // namespace

// All four stages run on each group of eight samples in turn, so the group stays in a register from
// the first stage to the last; each stage still sees its samples in order, which is all its line
// depends on.
PRISMORA_AVX2_ONLY int InputStage::diffuseAvx2 (Diffuser* stages, float* x, const float* g, int n) noexcept
{
    // Delays below 8 samples (sample rates below about 7.3 kHz) are left to the portable loops.
    for (int s = 0; s < kNumDiffusers; ++s)
        if (stages[s].delay < 8)
            return 0;

    DiffuserStage first (stages[0]), second (stages[1]), third (stages[2]), fourth (stages[3]);
    const int wideSamples = n - n % 8;
    for (int k = 0; k < wideSamples; k += 8)
    {
        const __m256 coefficient = _mm256_loadu_ps (g + k);
        __m256 v = _mm256_loadu_ps (x + k);
        v = first.run (v, coefficient);
        v = second.run (v, coefficient);
        v = third.run (v, coefficient);
        v = fourth.run (v, coefficient);
        _mm256_storeu_ps (x + k, v);
    }
    stages[0].writePos = first.w;
    stages[1].writePos = second.w;
    stages[2].writePos = third.w;
    stages[3].writePos = fourth.w;
    return wideSamples;
}

#else
// Nothing done here: the portable loop takes the whole block.
int InputStage::diffuseAvx2 (Diffuser*, float*, const float*, int) noexcept { return 0; }
#endif
