// The output stage's clip, width and mix, eight samples at a time, for x86-64 processors with AVX2.
// It repeats the four-wide code of OutputStage.cpp operation by operation; FMA is left out on
// purpose, so that no multiply and add are contracted and both builds give the same bits. Only this
// function carries the AVX2 target; the stage calls it only where the processor has it.
#include "dsp/OutputStage.h"

#include "dsp/simd/LanesEight.h"
#include "dsp/simd/LaneMaths.h"

#if PRISMORA_HAS_AVX2_BUILD

#include <immintrin.h>

#define PRISMORA_AVX2_ONLY PRISMORA_TARGET_AVX2

namespace
{
PRISMORA_AVX2_ONLY inline __m256 splat (float x) noexcept { return _mm256_set1_ps (x); }

PRISMORA_AVX2_ONLY inline __m256 softClipEight (__m256 t) noexcept
{
    return lanes::toRegister (lanes::softClip (lanes::fromRegister (t)));
}
} // namespace

PRISMORA_AVX2_ONLY int OutputStage::renderAvx2 (const float* tapL, const float* tapR, const float* dryL,
                                                const float* dryR, float* outL, float* outR, int n, float wet,
                                                float gain, float width) noexcept
{
    const __m256 wetGain = splat (wet);
    const __m256 dryGain = splat (1.0f - wet);
    const __m256 outputGain = splat (gain);
    const __m256 widthGain = splat (width);
    const int wideSamples = n - n % 8;
    for (int k = 0; k < wideSamples; k += 8)
    {
        const __m256 l =
            _mm256_mul_ps (splat (1.6f), softClipEight (_mm256_mul_ps (_mm256_loadu_ps (tapL + k), splat (0.625f))));
        const __m256 r =
            _mm256_mul_ps (splat (1.6f), softClipEight (_mm256_mul_ps (_mm256_loadu_ps (tapR + k), splat (0.625f))));
        const __m256 mid = _mm256_mul_ps (splat (0.5f), _mm256_add_ps (l, r));
        const __m256 side = _mm256_mul_ps (_mm256_mul_ps (splat (0.5f), _mm256_sub_ps (l, r)), widthGain);
        const __m256 left = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (mid, side), wetGain),
                                                          _mm256_mul_ps (_mm256_loadu_ps (dryL + k), dryGain)),
                                           outputGain);
        _mm256_storeu_ps (outL + k, left);
        if (outR != nullptr)
        {
            const __m256 right = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (mid, side), wetGain),
                                                               _mm256_mul_ps (_mm256_loadu_ps (dryR + k), dryGain)),
                                                outputGain);
            _mm256_storeu_ps (outR + k, right);
        }
    }
    return wideSamples;
}

#else
// Nothing done here: the portable loop takes the whole block.
int OutputStage::renderAvx2 (const float*, const float*, const float*, const float*, float*, float*, int, float, float,
                             float) noexcept
{
    return 0;
}
#endif
