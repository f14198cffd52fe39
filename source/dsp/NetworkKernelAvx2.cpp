// The network loop of NetworkKernel for x86-64 processors with AVX2 and FMA: lane i of every 256-bit
// register is line i. Only the functions below carry the AVX2 target, so nothing else in the program
// can pick up AVX2 instructions; NetworkKernel::choose() calls runAvx2 only where they exist.
#include "dsp/NetworkKernel.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#define PRISMORA_AVX2 __attribute__ ((target ("avx2,fma")))

namespace
{
constexpr int kNumLines = NetworkKernel::kNumLines;
constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;
constexpr float kDenormalFloor = 1.0e-30f;
constexpr float kInvSqrt8 = 0.353553385f;

PRISMORA_AVX2 inline __m256 splat (float x) noexcept { return _mm256_set1_ps (x); }

// Operand orders follow the four-lane code: min (a, b) and max (a, b) keep a when b is a NaN.
PRISMORA_AVX2 inline __m256 minimum (__m256 a, __m256 b) noexcept { return _mm256_min_ps (b, a); }
PRISMORA_AVX2 inline __m256 maximum (__m256 a, __m256 b) noexcept { return _mm256_max_ps (b, a); }
PRISMORA_AVX2 inline __m256 absolute (__m256 v) noexcept
{
    return _mm256_and_ps (v, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
}
// v, or exactly 0 where |v| < 1e-30; a NaN stays a NaN.
PRISMORA_AVX2 inline __m256 flushBelowFloor (__m256 v) noexcept
{
    return _mm256_andnot_ps (_mm256_cmp_ps (absolute (v), splat (kDenormalFloor), _CMP_LT_OQ), v);
}
// x where the mask is set, else 0.
PRISMORA_AVX2 inline __m256 where (__m256 mask, __m256 x) noexcept { return _mm256_and_ps (mask, x); }

// 4 softClip (h / 4) in one step: with x = h limited to +-12 it is x (432 + x^2) / (432 + 9 x^2),
// which is the same float result, since scaling every operand by a power of two scales each rounded
// step exactly.
PRISMORA_AVX2 inline __m256 feedbackSaturation (__m256 h) noexcept
{
    const __m256 x = maximum (minimum (h, splat (12.0f)), splat (-12.0f));
    const __m256 x2 = _mm256_mul_ps (x, x);
    const __m256 numerator = _mm256_mul_ps (x, _mm256_add_ps (splat (432.0f), x2));
    return _mm256_div_ps (numerator, _mm256_add_ps (splat (432.0f), _mm256_mul_ps (splat (9.0f), x2)));
}

// H8 x as a butterfly with the additions of FeedbackDelayNetwork::hadamard(): neighbours, pairs of
// neighbours, then the two halves; a lane that takes a difference adds its partner's negation.
PRISMORA_AVX2 inline __m256 hadamardEight (__m256 x) noexcept
{
    const float s = -0.0f;
    const __m256 odd = _mm256_setr_ps (0.0f, s, 0.0f, s, 0.0f, s, 0.0f, s);
    const __m256 upperPair = _mm256_setr_ps (0.0f, 0.0f, s, s, 0.0f, 0.0f, s, s);
    const __m256 upperHalf = _mm256_setr_ps (0.0f, 0.0f, 0.0f, 0.0f, s, s, s, s);
    x = _mm256_add_ps (_mm256_permute_ps (x, _MM_SHUFFLE (2, 3, 0, 1)), _mm256_xor_ps (x, odd));
    x = _mm256_add_ps (_mm256_permute_ps (x, _MM_SHUFFLE (1, 0, 3, 2)), _mm256_xor_ps (x, upperPair));
    x = _mm256_add_ps (_mm256_permute2f128_ps (x, x, 1), _mm256_xor_ps (x, upperHalf));
    return _mm256_mul_ps (x, splat (kInvSqrt8));
}

// M x with M given by its columns, summed in column order.
PRISMORA_AVX2 inline __m256 multiplyColumns (const __m256 columns[kNumLines], __m256 x) noexcept
{
    __m256 y = _mm256_mul_ps (columns[0], _mm256_permutevar8x32_ps (x, _mm256_set1_epi32 (0)));
    for (int c = 1; c < kNumLines; ++c)
        y = _mm256_add_ps (y, _mm256_mul_ps (columns[c], _mm256_permutevar8x32_ps (x, _mm256_set1_epi32 (c))));
    return y;
}
// The loop for one combination of steady or gliding lengths and controls: with a stride of 0 the
// compiler keeps the block's values in registers instead of reloading them every sample.
template <int lengthStride, int controlStride>
PRISMORA_AVX2 void runLoop (NetworkKernel::Block& b) noexcept
{
    using Block = NetworkKernel::Block;
    // A private copy: the stores into the lines and outputs cannot alias it, so its fields stay in
    // registers across the loop.
    const Block s = b;
    const int n = s.numSamples;
    const int size = s.size;
    float* memory = s.memory;

    __m256 phase = _mm256_loadu_ps (s.phase);
    __m256 lowpassState = _mm256_loadu_ps (s.lowpass);
    __m256 highpassOut = _mm256_loadu_ps (s.highpassOut);
    __m256 highpassIn = _mm256_loadu_ps (s.highpassIn);
    const __m256 gain = _mm256_loadu_ps (s.gain);
    __m256 probe = _mm256_setzero_ps();

    __m256 newColumns[kNumLines];
    __m256 oldColumns[kNumLines];
    for (int c = 0; c < kNumLines; ++c)
    {
        float newColumn[kNumLines], oldColumn[kNumLines];
        for (int r = 0; r < kNumLines; ++r)
        {
            newColumn[r] = s.newMatrix[r][c];
            oldColumn[r] = s.oldMatrix[r][c];
        }
        newColumns[c] = _mm256_loadu_ps (newColumn);
        oldColumns[c] = _mm256_loadu_ps (oldColumn);
    }

    int writePos = s.writePos;
    float crossfade = s.crossfade;
    const float crossfadeStep = 1.0f / 512.0f;
    __m128 dcOut = _mm_setr_ps (s.dcOut[0], s.dcOut[1], 0.0f, 0.0f);
    __m128 dcIn = _mm_setr_ps (s.dcIn[0], s.dcIn[1], 0.0f, 0.0f);
    const __m128 dcCoefficient = _mm_set1_ps (s.dcCoefficient);
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 floor = _mm_set1_ps (kDenormalFloor);
    float shimmerOut = s.shimmerOut, shimmerPrevious = s.shimmerIn;

    const __m256 twoPi = splat (kTwoPi);
    const __m256 pi = splat (kPi);
    const __m256 wholeTurn = splat (s.wholeTurn);
    const __m256 increment = splat (s.phaseIncrement);
    const __m256 signBit = splat (-0.0f);
    const __m256 maxDelay = splat ((float) (size - 2));
    const __m256i elements = _mm256_set1_epi32 (size * kNumLines);
    const __m256i rowStep = _mm256_set1_epi32 (kNumLines);
    // Lane i of slot p sits at p * 8 + i.
    const __m256i laneOffsets = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);

    // The LFOs and read positions depend on nothing but the phases, lengths and write position, so
    // they run ahead in chunks of 64 samples, outside the loop that carries the filters' state;
    // the chunk's reads (and, at its end, its writes) join them when no read of the chunk reaches a
    // sample written within it.
    constexpr int kChunk = 64;
    alignas (32) float fractionChunk[kChunk * kNumLines];
    alignas (32) std::int32_t firstChunk[kChunk * kNumLines];
    alignas (32) std::int32_t secondChunk[kChunk * kNumLines];
    alignas (32) float outChunk[kChunk * kNumLines];
    bool readsAhead = false;
    alignas (32) float filteredChunk[kChunk * kNumLines];
    float injectionChunk[kChunk], returnChunk[kChunk];
    int chunkCount = 0, chunkStart = 0;
    for (int k = 0; k < n; ++k)
    {
        if (k % kChunk == 0)
        {
            const int count = std::min (kChunk, n - k);
            chunkCount = count;
            chunkStart = writePos;
            __m256i nearest = _mm256_set1_epi32 (size);
            for (int t = 0; t < count; ++t)
            {
                // Modulation phase, its turn count, and Bhaskara's rational sine. The wrap is a blend,
                // so that the subtraction runs beside the comparison.
                const __m256 next = _mm256_add_ps (phase, increment);
                phase = _mm256_blendv_ps (next, _mm256_sub_ps (next, twoPi), _mm256_cmp_ps (next, twoPi, _CMP_GE_OQ));
                __m256 theta;
                if (s.phasesInFirstTurn)
                    theta = _mm256_sub_ps (phase, where (_mm256_cmp_ps (phase, wholeTurn, _CMP_GE_OQ), twoPi));
                else
                    theta = _mm256_sub_ps (phase,
                                           _mm256_mul_ps (twoPi, _mm256_floor_ps (_mm256_div_ps (phase, twoPi))));
                const __m256 secondHalf = _mm256_cmp_ps (theta, pi, _CMP_GT_OQ);
                const __m256 u = _mm256_sub_ps (theta, where (secondHalf, pi));
                const __m256 p = _mm256_mul_ps (u, _mm256_sub_ps (pi, u));
                const __m256 sine = _mm256_div_ps (_mm256_mul_ps (splat (16.0f), p),
                                                   _mm256_sub_ps (splat (49.348026f), _mm256_mul_ps (splat (4.0f), p)));
                const __m256 lfo = _mm256_xor_ps (sine, _mm256_and_ps (secondHalf, signBit));

                // Read position, limited as in the four-lane code.
                const __m256 length = _mm256_loadu_ps (s.lengths + (k + t) * lengthStride);
                const __m256 m =
                    _mm256_add_ps (length, _mm256_mul_ps (lfo, splat (s.depthSamples[(k + t) * controlStride])));
                __m256 v = maximum (splat (1.0f), m);
                v = minimum (v, _mm256_mul_ps (splat (1.5f), length));
                v = minimum (v, maxDelay);
                v = maximum (v, _mm256_setzero_ps());

                const __m256i j = _mm256_cvttps_epi32 (v);
                _mm256_store_ps (fractionChunk + t * kNumLines, _mm256_sub_ps (v, _mm256_cvtepi32_ps (j)));
                // Element indices of the two taps, wrapped into the line: a negative index, seen as
                // unsigned, is larger than itself plus the line's element count, so the unsigned
                // minimum wraps. The write position moves on by one slot per sample.
                const int slot = writePos + t < size ? writePos + t : writePos + t - size;
                const __m256i position = _mm256_add_epi32 (_mm256_set1_epi32 (slot * kNumLines), laneOffsets);
                __m256i firstIndex = _mm256_sub_epi32 (position, _mm256_slli_epi32 (j, 3));
                firstIndex = _mm256_min_epu32 (firstIndex, _mm256_add_epi32 (firstIndex, elements));
                __m256i secondIndex = _mm256_sub_epi32 (firstIndex, rowStep);
                secondIndex = _mm256_min_epu32 (secondIndex, _mm256_add_epi32 (secondIndex, elements));
                _mm256_store_si256 (reinterpret_cast<__m256i*> (firstChunk + t * kNumLines), firstIndex);
                _mm256_store_si256 (reinterpret_cast<__m256i*> (secondChunk + t * kNumLines), secondIndex);
                nearest = _mm256_min_epi32 (nearest, j);
            }

            // When every read of the chunk reaches back beyond the chunk's start, all of them see
            // samples written before it, and the reads themselves can run ahead too.
            const __m128i n4 = _mm_min_epi32 (_mm256_castsi256_si128 (nearest), _mm256_extracti128_si256 (nearest, 1));
            const __m128i n2 = _mm_min_epi32 (n4, _mm_shuffle_epi32 (n4, _MM_SHUFFLE (1, 0, 3, 2)));
            const __m128i n1 = _mm_min_epi32 (n2, _mm_shuffle_epi32 (n2, _MM_SHUFFLE (2, 3, 0, 1)));
            readsAhead = _mm_cvtsi128_si32 (n1) > count;
            if (readsAhead)
                for (int t = 0; t < count; ++t)
                {
                    const __m256 fraction = _mm256_load_ps (fractionChunk + t * kNumLines);
                    const std::int32_t* f = firstChunk + t * kNumLines;
                    const std::int32_t* o = secondChunk + t * kNumLines;
                    const __m256 newer = _mm256_setr_ps (memory[f[0]], memory[f[1]], memory[f[2]], memory[f[3]],
                                                         memory[f[4]], memory[f[5]], memory[f[6]], memory[f[7]]);
                    const __m256 older = _mm256_setr_ps (memory[o[0]], memory[o[1]], memory[o[2]], memory[o[3]],
                                                         memory[o[4]], memory[o[5]], memory[o[6]], memory[o[7]]);
                    _mm256_store_ps (outChunk + t * kNumLines,
                                     _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (splat (1.0f), fraction), newer),
                                                    _mm256_mul_ps (fraction, older)));
                }
        }
        const int t = k % kChunk;
        __m256 out;
        if (readsAhead)
        {
            out = _mm256_load_ps (outChunk + t * kNumLines);
        }
        else
        {
            const __m256 fraction = _mm256_load_ps (fractionChunk + t * kNumLines);
            const __m256 newer = _mm256_i32gather_ps (
                memory, _mm256_load_si256 (reinterpret_cast<const __m256i*> (firstChunk + t * kNumLines)), 4);
            const __m256 older = _mm256_i32gather_ps (
                memory, _mm256_load_si256 (reinterpret_cast<const __m256i*> (secondChunk + t * kNumLines)), 4);
            out = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (splat (1.0f), fraction), newer),
                                 _mm256_mul_ps (fraction, older));
        }
        const int c = k * controlStride;

        const float injection = s.diffused[k] * s.inputScale;

        // Even and odd lines make the left and right taps; all of them the shimmer send.
        const __m128 pairs = _mm_add_ps (_mm256_castps256_ps128 (out), _mm256_extractf128_ps (out, 1));
        const __m128 sums = _mm_add_ps (pairs, _mm_movehl_ps (pairs, pairs));
        const float evenSum = _mm_cvtss_f32 (sums);
        const float oddSum = _mm_cvtss_f32 (_mm_shuffle_ps (sums, sums, _MM_SHUFFLE (1, 1, 1, 1)));
        s.send[k] = (evenSum + oddSum) * kInvSqrt8;

        __m256 y;
        if (crossfade < 1.0f)
        {
            const __m256 yOld = s.oldIsHadamard ? hadamardEight (out) : multiplyColumns (oldColumns, out);
            const __m256 yNew = s.newIsHadamard ? hadamardEight (out) : multiplyColumns (newColumns, out);
            const float q = crossfade;
            y = _mm256_add_ps (_mm256_mul_ps (splat (1.0f - q), yOld), _mm256_mul_ps (splat (q), yNew));
            crossfade = std::min (1.0f, q + crossfadeStep);
        }
        else
        {
            y = s.newIsHadamard ? hadamardEight (out) : multiplyColumns (newColumns, out);
        }

        const float shimmerReturn =
            s.shimmerReturn != nullptr
                ? NetworkKernel::shimmerReturnSample (s.shimmerReturn[k], s.shimmerCoefficient, shimmerOut, shimmerPrevious)
                : 0.0f;

        // Line writes: gain and damping here; saturation, the common input and one store for all
        // eight lines below.
        const __m256 lowpass = _mm256_add_ps (_mm256_mul_ps (splat (s.lowpassGain[c]), _mm256_mul_ps (gain, y)),
                                              _mm256_mul_ps (splat (s.lowpassCoeff[c]), lowpassState));
        const __m256 h = flushBelowFloor (_mm256_mul_ps (
            splat (s.highpassCoeff[c]), _mm256_sub_ps (_mm256_add_ps (highpassOut, lowpass), highpassIn)));
        highpassIn = lowpass;
        lowpassState = flushBelowFloor (lowpass);
        highpassOut = h;
        // Saturation and the store: deferred to the chunk's end while no read of the chunk needs
        // what it writes, so that only the filters' recursion stays in this loop.
        if (readsAhead)
        {
            _mm256_store_ps (filteredChunk + t * kNumLines, h);
            injectionChunk[t] = injection;
            returnChunk[t] = shimmerReturn;
            if (t == chunkCount - 1)
                for (int u = 0, slot = chunkStart; u < chunkCount; ++u)
                {
                    const __m256 filtered = _mm256_load_ps (filteredChunk + u * kNumLines);
                    const __m256 written = flushBelowFloor (_mm256_add_ps (
                        _mm256_add_ps (feedbackSaturation (filtered), splat (injectionChunk[u])), splat (returnChunk[u])));
                    probe = _mm256_add_ps (probe, _mm256_mul_ps (written, _mm256_setzero_ps()));
                    _mm256_storeu_ps (memory + slot * kNumLines, written);
                    if (++slot >= size)
                        slot = 0;
                }
        }
        else
        {
            const __m256 written = flushBelowFloor (
                _mm256_add_ps (_mm256_add_ps (feedbackSaturation (h), splat (injection)), splat (shimmerReturn)));
            probe = _mm256_add_ps (probe, _mm256_mul_ps (written, _mm256_setzero_ps()));
            _mm256_storeu_ps (memory + writePos * kNumLines, written);
        }
        if (++writePos >= size)
            writePos = 0;

        // Stereo taps of the line reads (before mixing), with the early path, DC-blocked: left and
        // right in lanes 0 and 1 of one register.
        __m128 taps = _mm_mul_ps (_mm_set1_ps (0.25f), sums);
        if (s.earlyLeft != nullptr)
            taps = _mm_add_ps (taps, _mm_unpacklo_ps (_mm_load_ss (s.earlyLeft + k), _mm_load_ss (s.earlyRight + k)));
        __m128 dc = _mm_mul_ps (dcCoefficient, _mm_sub_ps (_mm_add_ps (dcOut, taps), dcIn));
        dc = _mm_andnot_ps (_mm_cmplt_ps (_mm_and_ps (dc, absMask), floor), dc);
        dcIn = taps;
        dcOut = dc;
        _mm_store_ss (s.tapLeft + k, dc);
        _mm_store_ss (s.tapRight + k, _mm_movehdup_ps (dc));
    }

    _mm256_storeu_ps (b.phase, phase);
    _mm256_storeu_ps (b.lowpass, lowpassState);
    _mm256_storeu_ps (b.highpassOut, highpassOut);
    _mm256_storeu_ps (b.highpassIn, highpassIn);
    b.writePos = writePos;
    b.crossfade = crossfade;
    b.dcOut[0] = _mm_cvtss_f32 (dcOut);
    b.dcOut[1] = _mm_cvtss_f32 (_mm_movehdup_ps (dcOut));
    b.dcIn[0] = _mm_cvtss_f32 (dcIn);
    b.dcIn[1] = _mm_cvtss_f32 (_mm_movehdup_ps (dcIn));
    b.shimmerOut = shimmerOut;
    b.shimmerIn = shimmerPrevious;
    b.fault = _mm256_movemask_ps (_mm256_cmp_ps (probe, _mm256_setzero_ps(), _CMP_NEQ_UQ)) != 0;
}
} // namespace

PRISMORA_AVX2 void NetworkKernel::runAvx2 (Block& b) noexcept
{
    const bool lengthsGlide = b.lengthStride != 0;
    const bool controlsGlide = b.controlStride != 0;
    if (lengthsGlide)
        controlsGlide ? runLoop<kNumLines, 1> (b) : runLoop<kNumLines, 0> (b);
    else
        controlsGlide ? runLoop<0, 1> (b) : runLoop<0, 0> (b);
}

#endif
