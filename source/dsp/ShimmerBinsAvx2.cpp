// The pitch shifter's analysis and synthesis bin loops, eight bins at a time, for x86-64 processors
// with AVX2: the maths of ShimmerBinSteps.h on eight lanes, with the loads and stores of this width.
// Only these functions carry the AVX2 target (no FMA: see ShimmerBinSteps.h); ShimmerProcessor calls
// them only where the processor has it.
#include "dsp/ShimmerBinSteps.h"
#include "dsp/ShimmerProcessor.h"
#include "dsp/simd/Cpu.h"
#include "dsp/simd/LanesEight.h"

#if PRISMORA_HAS_AVX2_BUILD

#include <immintrin.h>

namespace
{
using lanes::fromRegister;
using lanes::toRegister;
using lanes::V8;

PRISMORA_TARGET_AVX2 inline V8 binsFrom (int k0) noexcept
{
    return fromRegister (_mm256_add_ps (_mm256_set1_ps ((float) k0), _mm256_setr_ps (0, 1, 2, 3, 4, 5, 6, 7)));
}
// (x0 x1 | x2 x3 | x4 x5 | x6 x7) in 64-bit pairs, reordered from (0 2 1 3).
PRISMORA_TARGET_AVX2 inline __m256 pairsInOrder (__m256 v) noexcept
{
    return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (v), _MM_SHUFFLE (3, 1, 2, 0)));
}
} // namespace

PRISMORA_TARGET_AVX2 void ShimmerProcessor::analyseBinsAvx2 (const float* data, int numBins,
                                                             float toFrequencyScale) noexcept
{
    const V8 binWidth = lanes::splatEight (binHz), step = lanes::splatEight (expectedPhaseStep);
    const V8 toFrequency = lanes::splatEight (toFrequencyScale);
    for (int k0 = 0; k0 + 8 <= numBins; k0 += 8)
    {
        const __m256 a = _mm256_loadu_ps (data + 2 * k0);
        const __m256 b = _mm256_loadu_ps (data + 2 * k0 + 8);
        const V8 re = fromRegister (pairsInOrder (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0))));
        const V8 im = fromRegister (pairsInOrder (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1))));
        V8 phase = lanes::loadEight (lastPhase.data() + k0);
        const V8 frequency = shimmerBinSteps::trueFrequency (re, im, phase, binsFrom (k0), binWidth, step, toFrequency);
        lanes::storeEight (lastPhase.data() + k0, phase);
        lanes::storeEight (analysisFrequency.data() + k0, frequency);
        lanes::storeEight (analysisMagnitude.data() + k0, lanes::squareRoot (re * re + im * im));
    }
}

PRISMORA_TARGET_AVX2 void ShimmerProcessor::synthesiseBinsAvx2 (float* data, int numBins, float toPhaseScale) noexcept
{
    const V8 binWidth = lanes::splatEight (binHz), step = lanes::splatEight (expectedPhaseStep);
    const V8 toPhase = lanes::splatEight (toPhaseScale);
    for (int k0 = 0; k0 + 8 <= numBins; k0 += 8)
    {
        const V8 phase = shimmerBinSteps::advancedPhase (lanes::loadEight (synthesisFrequency.data() + k0),
                                                         lanes::loadEight (sumPhase.data() + k0), binsFrom (k0),
                                                         binWidth, step, toPhase);
        V8 sine, cosine;
        phasemath::sinCosLanes (phase, sine, cosine);
        const V8 magnitude = lanes::loadEight (synthesisMagnitude.data() + k0);
        const __m256 re = toRegister (magnitude * cosine);
        const __m256 im = toRegister (magnitude * sine);
        lanes::storeEight (sumPhase.data() + k0, phase);
        const __m256 low = _mm256_unpacklo_ps (re, im);
        const __m256 high = _mm256_unpackhi_ps (re, im);
        _mm256_storeu_ps (data + 2 * k0, _mm256_permute2f128_ps (low, high, 0x20));
        _mm256_storeu_ps (data + 2 * k0 + 8, _mm256_permute2f128_ps (low, high, 0x31));
    }
}

#else
// Never called where AVX2 cannot exist.
void ShimmerProcessor::analyseBinsAvx2 (const float*, int, float) noexcept {}
void ShimmerProcessor::synthesiseBinsAvx2 (float*, int, float) noexcept {}
#endif
