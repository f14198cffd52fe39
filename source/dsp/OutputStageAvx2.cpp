// The output stage's clip, width and mix, eight samples at a time, for x86-64 processors with AVX2:
// OutputStage::mixSamples on eight lanes. FMA is left out on purpose, so that no multiply and add
// are contracted and both builds give the same bits. Only this function carries the AVX2 target; the
// stage calls it only where the processor has it.
#include "dsp/OutputStage.h"

#include "dsp/simd/LanesEight.h"

#include <algorithm>

#if PRISMORA_HAS_AVX2_BUILD

PRISMORA_TARGET_AVX2 int OutputStage::renderAvx2 (const float* tapL, const float* tapR, const float* dryL,
                                                  const float* dryR, float* outL, float* outR, int n, float wet,
                                                  float gain, float width) noexcept
{
    using namespace lanes;
    // The gains in lanes once, by the broadcasts of this function.
    const V8 wetGain = fromRegister (_mm256_set1_ps (wet));
    const V8 dryGain = fromRegister (_mm256_set1_ps (1.0f - wet));
    const V8 outputGain = fromRegister (_mm256_set1_ps (gain));
    const V8 widthGain = fromRegister (_mm256_set1_ps (width));
    const int wideSamples = n - n % 8;
    for (int k = 0; k < wideSamples; k += 8)
    {
        V8 left, right;
        mixSamples (loadEight (tapL + k), loadEight (tapR + k), loadEight (dryL + k), loadEight (dryR + k), wetGain,
                    dryGain, outputGain, widthGain, left, right);
        storeEight (outL + k, left);
        if (outR != nullptr)
            storeEight (outR + k, right);
    }
    return wideSamples;
}

PRISMORA_TARGET_AVX2 int OutputStage::silentTapsAvx2 (const float* dryL, const float* dryR, float* outL, float* outR,
                                                      int n, float dryGain, float gain, float& peak) noexcept
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 dryGains = _mm256_set1_ps (dryGain);
    const __m256 gains = _mm256_set1_ps (gain);
    const __m256 magnitudeBits = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    // A NaN leaves the maximum as it was (the first operand's NaN is passed over), as in the portable loop.
    __m256 loudest = zero;
    const int wideSamples = n - n % 8;
    for (int k = 0; k < wideSamples; k += 8)
    {
        const __m256 left =
            _mm256_mul_ps (_mm256_add_ps (zero, _mm256_mul_ps (_mm256_loadu_ps (dryL + k), dryGains)), gains);
        _mm256_storeu_ps (outL + k, left);
        loudest = _mm256_max_ps (_mm256_and_ps (left, magnitudeBits), loudest);
        if (outR != nullptr)
        {
            const __m256 right =
                _mm256_mul_ps (_mm256_add_ps (zero, _mm256_mul_ps (_mm256_loadu_ps (dryR + k), dryGains)), gains);
            _mm256_storeu_ps (outR + k, right);
            loudest = _mm256_max_ps (_mm256_and_ps (right, magnitudeBits), loudest);
        }
    }
    alignas (32) float largest[8];
    _mm256_store_ps (largest, loudest);
    for (const float m : largest)
        peak = std::max (peak, m);
    return wideSamples;
}

#else
// Nothing done here: the portable loop takes the whole block.
int OutputStage::renderAvx2 (const float*, const float*, const float*, const float*, float*, float*, int, float, float,
                             float) noexcept
{
    return 0;
}
int OutputStage::silentTapsAvx2 (const float*, const float*, float*, float*, int, float, float, float&) noexcept
{
    return 0;
}
#endif
