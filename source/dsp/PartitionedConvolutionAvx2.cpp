// The convolution's spectral loops for x86-64 processors with AVX2 and FMA: the loops of
// PartitionedConvolutionSteps.h on eight lanes. Only these functions carry the AVX2 target;
// PartitionedConvolution calls them only where the processor has it. They agree with the portable
// loops to float rounding (the fused multiply-adds and the order of the sums).
#include "dsp/PartitionedConvolution.h"
#include "dsp/PartitionedConvolutionSteps.h"
#include "dsp/simd/Cpu.h"
#include "dsp/simd/LanesEight.h"

#if PRISMORA_HAS_AVX2_BUILD

PRISMORA_TARGET_AVX2_FMA void PartitionedConvolution::multiplyAccumulateAvx2 (float* acc, const float* const* x,
                                                                              const float* const* h, int count,
                                                                              int bins) noexcept
{
    // Sixteen bins of both channels: eight registers of sums, each taking two dependent FMAs per pair.
    convolutionSteps::multiplyAccumulate<lanes::V8, 2> (acc, x, h, count, bins);
}

PRISMORA_TARGET_AVX2_FMA void PartitionedConvolution::multiplyAccumulateTwoAvx2 (float* acc, float* acc2,
                                                                                 const float* const* x,
                                                                                 const float* const* h,
                                                                                 const float* const* h2, int count,
                                                                                 int bins) noexcept
{
    convolutionSteps::multiplyAccumulateTwo<lanes::V8> (acc, acc2, x, h, h2, count, bins);
}

PRISMORA_TARGET_AVX2_FMA void PartitionedConvolution::multiplyAddInterleaveAvx2 (float* out, const float* xRe,
                                                                                 const float* xIm, const float* hRe,
                                                                                 const float* hIm, const float* accRe,
                                                                                 const float* accIm, int count) noexcept
{
    const int k = convolutionSteps::multiplyAddInterleave<lanes::V8> (out, xRe, xIm, hRe, hIm, accRe, accIm, count);
    multiplyAddInterleavePortable (out + 2 * k, xRe + k, xIm + k, hRe + k, hIm + k, accRe + k, accIm + k, count - k);
}

#else
// Never called where AVX2 cannot exist.
void PartitionedConvolution::multiplyAccumulateTwoAvx2 (float* acc, float* acc2, const float* const* x,
                                                        const float* const* h, const float* const* h2, int count,
                                                        int bins) noexcept
{
    multiplyAccumulateTwoPortable (acc, acc2, x, h, h2, count, bins);
}

void PartitionedConvolution::multiplyAccumulateAvx2 (float* acc, const float* const* x, const float* const* h,
                                                     int count, int bins) noexcept
{
    multiplyAccumulatePortable (acc, x, h, count, bins);
}

void PartitionedConvolution::multiplyAddInterleaveAvx2 (float* out, const float* xRe, const float* xIm,
                                                        const float* hRe, const float* hIm, const float* accRe,
                                                        const float* accIm, int count) noexcept
{
    multiplyAddInterleavePortable (out, xRe, xIm, hRe, hIm, accRe, accIm, count);
}
#endif
