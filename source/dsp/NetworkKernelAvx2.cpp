// The network loop of NetworkKernel for x86-64 processors with AVX2 and FMA: lane i of every 256-bit
// register is line i. Only the functions below carry the AVX2 target, so nothing else in the program
// can pick up AVX2 instructions; the network calls runAvx2 only where they exist.
#include "dsp/NetworkKernel.h"
#include "dsp/NetworkKernelSteps.h"
#include "dsp/simd/Cpu.h"
#include "dsp/simd/LaneMaths.h"
#include "dsp/simd/LanesEight.h"

#if PRISMORA_HAS_AVX2_BUILD

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
using namespace networkSteps;
using lanes::V8;
using Block = NetworkKernel::Block;
// The bits of 1e-30f, the floor below which recursive states are set to 0.
constexpr std::int32_t kFloorBits = 0x0da24260;
using lanes::fromRegister;
using lanes::kInvSqrt8;
using lanes::toRegister;

PRISMORA_TARGET_AVX2_FMA inline __m256 splat (float x) noexcept { return _mm256_set1_ps (x); }

// The bits of |v|: for every float but a NaN they order like the magnitudes, and a NaN's lie above
// those of infinity.
PRISMORA_TARGET_AVX2_FMA inline __m256i magnitudeBits (__m256 v) noexcept
{
    return _mm256_and_si256 (_mm256_castps_si256 (v), _mm256_set1_epi32 (0x7fffffff));
}
// v, or exactly 0 where |v| < 1e-30; a NaN stays a NaN. The comparison is made on the bits, so it
// can run on any vector unit instead of the two that also multiply.
PRISMORA_TARGET_AVX2_FMA inline __m256 flushBelowFloor (__m256 v) noexcept
{
    return _mm256_andnot_ps (
        _mm256_castsi256_ps (_mm256_cmpgt_epi32 (_mm256_set1_epi32 (kFloorBits), magnitudeBits (v))), v);
}
PRISMORA_TARGET_AVX2_FMA inline __m128 flushBelowFloor (__m128 v) noexcept
{
    const __m128i magnitude = _mm_and_si128 (_mm_castps_si128 (v), _mm_set1_epi32 (0x7fffffff));
    return _mm_andnot_ps (_mm_castsi128_ps (_mm_cmpgt_epi32 (_mm_set1_epi32 (kFloorBits), magnitude)), v);
}
PRISMORA_TARGET_AVX2_FMA inline __m256 interpolate (__m256 fraction, __m256 newer, __m256 older) noexcept
{
    return toRegister (lanes::interpolate (fromRegister (fraction), fromRegister (newer), fromRegister (older)));
}

PRISMORA_TARGET_AVX2_FMA inline __m256 feedbackSaturation (__m256 h) noexcept
{
    return toRegister (lanes::feedbackSaturation (fromRegister (h)));
}

// 8 x 8 transpose in registers: element u of r[i] becomes element i of r[u].
PRISMORA_TARGET_AVX2_FMA inline void transposeEight (__m256 r[8]) noexcept
{
    __m256 t[8];
    for (int i = 0; i < 8; i += 2)
    {
        t[i] = _mm256_unpacklo_ps (r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps (r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4)
    {
        r[i] = _mm256_shuffle_ps (t[i], t[i + 2], _MM_SHUFFLE (1, 0, 1, 0));
        r[i + 1] = _mm256_shuffle_ps (t[i], t[i + 2], _MM_SHUFFLE (3, 2, 3, 2));
        r[i + 2] = _mm256_shuffle_ps (t[i + 1], t[i + 3], _MM_SHUFFLE (1, 0, 1, 0));
        r[i + 3] = _mm256_shuffle_ps (t[i + 1], t[i + 3], _MM_SHUFFLE (3, 2, 3, 2));
    }
    for (int i = 0; i < 4; ++i)
    {
        t[i] = _mm256_permute2f128_ps (r[i], r[i + 4], 0x20);
        t[i + 4] = _mm256_permute2f128_ps (r[i], r[i + 4], 0x31);
    }
    for (int i = 0; i < 8; ++i)
        r[i] = t[i];
}

// The same between aligned rows in memory: row r of `in` (rows inStride floats apart) becomes
// column r of `out`.
PRISMORA_TARGET_AVX2_FMA inline void transposeEight (const float* in, int inStride, float* out, int outStride) noexcept
{
    __m256 r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_load_ps (in + i * inStride);
    transposeEight (r);
    for (int i = 0; i < 8; ++i)
        _mm256_store_ps (out + i * outStride, r[i]);
}

// y = M x for eight samples of each line: the butterfly of FeedbackNetwork::hadamard(), or
// a matrix by rows, each row's products summed in column order.
PRISMORA_TARGET_AVX2_FMA inline void mixLines (bool hadamard, const float (*matrix)[kNumLines],
                                               const __m256 out[kNumLines], __m256 result[kNumLines]) noexcept
{
    if (hadamard)
    {
        lanes::hadamardOfLines (out, result, splat (kInvSqrt8));
    }
    else
    {
        for (int r = 0; r < kNumLines; ++r)
        {
            __m256 sum = _mm256_mul_ps (splat (matrix[r][0]), out[0]);
            for (int c = 1; c < kNumLines; ++c)
                sum = _mm256_add_ps (sum, _mm256_mul_ps (splat (matrix[r][c]), out[c]));
            result[r] = sum;
        }
    }
}

// lanes [0, count) of p, the rest 0; and the matching store.
PRISMORA_TARGET_AVX2_FMA inline __m256i firstLanes (int count) noexcept
{
    return _mm256_cmpgt_epi32 (_mm256_set1_epi32 (count), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
}
PRISMORA_TARGET_AVX2_FMA inline __m256 loadFirst (const float* p, int count) noexcept
{
    return count >= 8 ? _mm256_loadu_ps (p) : _mm256_maskload_ps (p, firstLanes (count));
}
PRISMORA_TARGET_AVX2_FMA inline void storeFirst (float* p, __m256 v, int count) noexcept
{
    if (count >= 8)
        _mm256_storeu_ps (p, v);
    else
        _mm256_maskstore_ps (p, firstLanes (count), v);
}

// Every step below is inlined into its loop.
#define PRISMORA_KERNEL_STEP PRISMORA_TARGET_AVX2_FMA inline __attribute__ ((always_inline))

constexpr int kChunk = NetworkKernel::kChunk;

// The lines' absorption coefficients in registers. A step of its own, with the loop's target: a lambda
// would be compiled without it, and eight-lane values cannot cross between the two.
PRISMORA_KERNEL_STEP AbsorptionCoefficients<V8> filtersOf (const NetworkKernel::LineFilters& f) noexcept
{
    return { lanes::loadEight (f.b0),       lanes::loadEight (f.b1),       lanes::loadEight (f.b2),
             lanes::loadEight (f.a1),       lanes::loadEight (f.a2),       lanes::loadEight (f.lowCoeff),
             lanes::loadEight (f.lowDepth), lanes::loadEight (f.injection) };
}

// Chunk delays, one sample: the read delays of the eight lines into row, and each line's shortest
// and longest delay so far. The lengths hold for the block, their limit worked out once.
template <int controlStride>
PRISMORA_KERNEL_STEP void modulateSample (const Block& s, int sample, V8& phase, const Modulation<V8>& modulation,
                                          V8 length, V8 limit, float* row, __m256& nearest, __m256& farthest) noexcept
{
    const __m256 v = toRegister (nextReadDelay (phase, modulation, length, limit,
                                                fromRegister (splat (s.depthSamples[sample * controlStride]))));
    _mm256_store_ps (row, v);
    nearest = _mm256_min_ps (nearest, v);
    farthest = _mm256_max_ps (farthest, v);
}

// Every read of the chunk sees a sample written before it when every delay, rounded down, exceeds
// the chunk's length.
PRISMORA_KERNEL_STEP bool readsAhead (__m256 nearest, int count) noexcept
{
    const __m128 n4 = _mm_min_ps (_mm256_castps256_ps128 (nearest), _mm256_extractf128_ps (nearest, 1));
    const __m128 n2 = _mm_min_ps (n4, _mm_movehl_ps (n4, n4));
    const __m128 n1 = _mm_min_ss (n2, _mm_movehdup_ps (n2));
    return _mm_cvtss_f32 (n1) >= (float) (count + 1);
}

// Where the lines are: slot p of line i sits at memory[i * stride + p].
struct Lines
{
    float* memory;
    int size;
    __m256i offsets; // i * stride, lane by lane
    __m256i sizes;
    // The in-loop diffusers' memory (laid out as the lines'), their delays and coefficients.
    float* loopMemory;
    const int* loopDelays;
    __m256i loopDelayLanes;
    V8 loopCoefficient;
    V8 loopDelayedGain;
};

// Tap reads of one sample straight from the lines, at the delays of row, written at writePos.
PRISMORA_KERNEL_STEP __m256 readSample (const Lines& lines, const float* row, int writePos) noexcept
{
    const __m256 v = _mm256_load_ps (row);
    const __m256i j = _mm256_cvttps_epi32 (v);
    const __m256 fraction = _mm256_sub_ps (v, _mm256_cvtepi32_ps (j));
    // A negative slot, seen as unsigned, is larger than itself plus the size, so the unsigned
    // minimum wraps it.
    __m256i first = _mm256_sub_epi32 (_mm256_set1_epi32 (writePos), j);
    first = _mm256_min_epu32 (first, _mm256_add_epi32 (first, lines.sizes));
    __m256i second = _mm256_sub_epi32 (first, _mm256_set1_epi32 (1));
    second = _mm256_min_epu32 (second, _mm256_add_epi32 (second, lines.sizes));
    const __m256 newer = _mm256_i32gather_ps (lines.memory, _mm256_add_epi32 (first, lines.offsets), 4);
    const __m256 older = _mm256_i32gather_ps (lines.memory, _mm256_add_epi32 (second, lines.offsets), 4);
    return interpolate (fraction, newer, older);
}

// The sums of the even and of the odd lines (pairs of pairs) in lanes 0 and 1, which make the left
// and right taps.
PRISMORA_KERNEL_STEP __m128 sumTaps (__m256 out) noexcept
{
    const __m128 pairs = _mm_add_ps (_mm256_castps256_ps128 (out), _mm256_extractf128_ps (out, 1));
    return _mm_add_ps (pairs, _mm_movehl_ps (pairs, pairs));
}

// Diffuse and write, one sample: the recirculated values with the input added through the in-loop
// diffusers, into every line and every diffuser's memory at writePos. probe keeps the largest magnitude
// bits written.
PRISMORA_KERNEL_STEP void writeSample (const Lines& lines, int stride, V8 recirculated, V8 signs, float injection,
                                       float shimmerReturn, int writePos, __m256i& probe) noexcept
{
    __m256i from = _mm256_sub_epi32 (_mm256_set1_epi32 (writePos), lines.loopDelayLanes);
    from = _mm256_min_epu32 (from, _mm256_add_epi32 (from, lines.sizes));
    const __m256 delayed = _mm256_i32gather_ps (lines.loopMemory, _mm256_add_epi32 (from, lines.offsets), 4);
    V8 stored;
    const __m256 out = toRegister (diffuseInLoop (
        withInput (recirculated, signs, lanes::splatEight (injection), lanes::splatEight (shimmerReturn)),
        fromRegister (delayed), lines.loopCoefficient, lines.loopDelayedGain, stored));
    probe = _mm256_max_epu32 (probe, _mm256_max_epu32 (magnitudeBits (out), magnitudeBits (toRegister (stored))));
    alignas (32) float lanesWritten[kNumLines];
    alignas (32) float lanesStored[kNumLines];
    _mm256_store_ps (lanesWritten, out);
    _mm256_store_ps (lanesStored, toRegister (stored));
    for (int i = 0; i < kNumLines; ++i)
    {
        lines.memory[i * stride + writePos] = lanesWritten[i];
        lines.loopMemory[i * stride + writePos] = lanesStored[i];
    }
}

// Eight consecutive slots of a line's memory from slot on (the first valid ones; they may wrap round
// its end), and the matching store.
PRISMORA_KERNEL_STEP __m256 loadRun (const float* line, int slot, int valid, int size) noexcept
{
    if (slot + valid <= size)
        return loadFirst (line + slot, valid);
    alignas (32) float samples[8] {};
    for (int u = 0; u < valid; ++u)
        samples[u] = line[slot + u < size ? slot + u : slot + u - size];
    return _mm256_load_ps (samples);
}
PRISMORA_KERNEL_STEP void storeRun (float* line, int slot, int valid, int size, __m256 v) noexcept
{
    if (slot + valid <= size)
    {
        storeFirst (line + slot, v, valid);
        return;
    }
    alignas (32) float samples[8];
    _mm256_store_ps (samples, v);
    for (int u = 0; u < valid; ++u)
        line[slot + u < size ? slot + u : slot + u - size] = samples[u];
}

// Chunk delays by line: row i of lineDelays holds the chunk's delays of line i. Rows past the
// chunk's end repeat its last delays, so that their reads stay inside the lines; what they give is
// never used.
PRISMORA_KERNEL_STEP void delaysByLine (float* delays, int count, int groups, float* lineDelays) noexcept
{
    for (int t = count; t < groups * 8; ++t)
        _mm256_store_ps (delays + t * kNumLines, _mm256_load_ps (delays + (count - 1) * kNumLines));
    for (int g = 0; g < groups; ++g)
        transposeEight (delays + g * 8 * kNumLines, kNumLines, lineDelays + g * 8, kChunk);
}

// Tap reads of the whole chunk, eight samples of a line per register: the newer tap of sample t of
// line i is slot chunkStart + t - j, the older one the slot before. Most often a line's whole delay
// j stays the same over the chunk; then its taps are two runs of consecutive slots, read with plain
// loads. Otherwise, since the delays move slowly (far less than a sample per sample), the taps of
// eight samples lie in a 16-slot window starting two before the first sample's newer tap, picked out
// with permutes; a window that would wrap around the line's end, or a delay that jumps, takes the
// taps one by one.
PRISMORA_KERNEL_STEP void readChunk (const Lines& lines, int stride, const float* lineDelays, __m256 nearest,
                                     __m256 farthest, int chunkStart, int groups, float* lineReads) noexcept
{
    const int size = lines.size;
    const __m256i iota = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    alignas (32) std::int32_t shortest[kNumLines], longest[kNumLines];
    _mm256_store_si256 (reinterpret_cast<__m256i*> (shortest), _mm256_cvttps_epi32 (nearest));
    _mm256_store_si256 (reinterpret_cast<__m256i*> (longest), _mm256_cvttps_epi32 (farthest));
    for (int i = 0; i < kNumLines; ++i)
    {
        const float* line = lines.memory + i * stride;
        int newest = chunkStart - shortest[i];
        if (newest < 1)
            newest += size;
        if (shortest[i] == longest[i] && newest >= 1 && newest + groups * 8 <= size)
        {
            const __m256 whole = _mm256_set1_ps ((float) shortest[i]);
            for (int g = 0; g < groups; ++g)
            {
                const __m256 fraction = _mm256_sub_ps (_mm256_load_ps (lineDelays + i * kChunk + g * 8), whole);
                const __m256 newer = _mm256_loadu_ps (line + newest + g * 8);
                const __m256 older = _mm256_loadu_ps (line + newest - 1 + g * 8);
                _mm256_store_ps (lineReads + i * kChunk + g * 8, interpolate (fraction, newer, older));
            }
            continue;
        }
        for (int g = 0; g < groups; ++g)
        {
            const __m256 v = _mm256_load_ps (lineDelays + i * kChunk + g * 8);
            const __m256i j = _mm256_cvttps_epi32 (v);
            const __m256 fraction = _mm256_sub_ps (v, _mm256_cvtepi32_ps (j));
            __m256i newestSlots = _mm256_sub_epi32 (_mm256_add_epi32 (_mm256_set1_epi32 (chunkStart + g * 8), iota), j);
            int start = _mm256_cvtsi256_si32 (newestSlots) - 2;
            if (start < 0)
            {
                start += size;
                newestSlots = _mm256_add_epi32 (newestSlots, lines.sizes);
            }
            else if (start >= size)
            {
                start -= size;
                newestSlots = _mm256_sub_epi32 (newestSlots, lines.sizes);
            }
            const __m256i offset = _mm256_sub_epi32 (newestSlots, _mm256_set1_epi32 (start));
            const __m256i olderOffset = _mm256_sub_epi32 (offset, _mm256_set1_epi32 (1));
            // All older offsets in 0 .. 14 (so newer ones in 1 .. 15), and the window inside the line.
            const __m256i outside = _mm256_or_si256 (_mm256_cmpgt_epi32 (olderOffset, _mm256_set1_epi32 (14)),
                                                     _mm256_cmpgt_epi32 (_mm256_setzero_si256(), olderOffset));
            __m256 newer, older;
            if (start + 16 <= size && _mm256_testz_si256 (outside, outside))
            {
                const __m256 low = _mm256_loadu_ps (line + start);
                const __m256 high = _mm256_loadu_ps (line + start + 8);
                const __m256i seven = _mm256_set1_epi32 (7);
                const __m256 newerHigh = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (offset, seven));
                const __m256 olderHigh = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (olderOffset, seven));
                newer = _mm256_blendv_ps (_mm256_permutevar8x32_ps (low, offset),
                                          _mm256_permutevar8x32_ps (high, offset), newerHigh);
                older = _mm256_blendv_ps (_mm256_permutevar8x32_ps (low, olderOffset),
                                          _mm256_permutevar8x32_ps (high, olderOffset), olderHigh);
            }
            else
            {
                alignas (32) std::int32_t delay[8];
                alignas (32) float newerTaps[8], olderTaps[8];
                _mm256_store_si256 (reinterpret_cast<__m256i*> (delay), j);
                for (int u = 0; u < 8; ++u)
                {
                    int slot = chunkStart + g * 8 + u - delay[u];
                    slot = slot < 0 ? slot + size : (slot >= size ? slot - size : slot);
                    newerTaps[u] = line[slot];
                    olderTaps[u] = line[slot > 0 ? slot - 1 : size - 1];
                }
                newer = _mm256_load_ps (newerTaps);
                older = _mm256_load_ps (olderTaps);
            }
            _mm256_store_ps (lineReads + i * kChunk + g * 8, interpolate (fraction, newer, older));
        }
    }
}

// What the chunk's sample loop needs from the steps across time: the lines' feeds (row t: the eight
// lines' mixed values of sample t), the common input, and the taps as (left,
// right) pairs in sample order.
struct ChunkFeeds
{
    alignas (32) float feeds[kChunk * kNumLines];
    alignas (32) float injections[kChunk];
    alignas (32) float returns[kChunk]; // the shimmer's, 0 while it is off and past the chunk's end
    alignas (32) float tapPairs[kChunk * 2];
};

// Taps, send, and mix and feed for the whole chunk, eight samples at a time.
PRISMORA_KERNEL_STEP void mixChunk (const Block& s, int k, int count, int groups, const float* lineReads,
                                    ChunkFeeds& out) noexcept
{
    for (int g = 0; g < groups; ++g)
    {
        const int valid = std::min (8, count - g * 8);
        __m256 reads[kNumLines];
        for (int i = 0; i < kNumLines; ++i)
            reads[i] = _mm256_load_ps (lineReads + i * kChunk + g * 8);

        // Even and odd lines make the left and right taps (summed as pairs of pairs, like the
        // sample-by-sample path); all of them the shimmer send.
        const __m256 evenSum = _mm256_add_ps (_mm256_add_ps (reads[0], reads[4]), _mm256_add_ps (reads[2], reads[6]));
        const __m256 oddSum = _mm256_add_ps (_mm256_add_ps (reads[1], reads[5]), _mm256_add_ps (reads[3], reads[7]));
        storeFirst (s.send + k + g * 8, _mm256_mul_ps (_mm256_add_ps (evenSum, oddSum), splat (kInvSqrt8)), valid);
        _mm256_store_ps (out.injections + g * 8,
                         _mm256_mul_ps (loadFirst (s.diffused + k + g * 8, valid), splat (s.inputScale)));
        __m256 left = _mm256_mul_ps (splat (0.25f), evenSum);
        __m256 right = _mm256_mul_ps (splat (0.25f), oddSum);
        if (s.earlyLeft != nullptr)
        {
            left = _mm256_add_ps (left, loadFirst (s.earlyLeft + k + g * 8, valid));
            right = _mm256_add_ps (right, loadFirst (s.earlyRight + k + g * 8, valid));
        }
        const __m256 lowPairs = _mm256_unpacklo_ps (left, right);
        const __m256 highPairs = _mm256_unpackhi_ps (left, right);
        _mm256_store_ps (out.tapPairs + g * 16, _mm256_permute2f128_ps (lowPairs, highPairs, 0x20));
        _mm256_store_ps (out.tapPairs + g * 16 + 8, _mm256_permute2f128_ps (lowPairs, highPairs, 0x31));

        // y = M reads for each line.
        __m256 y[kNumLines];
        mixLines (s.newIsHadamard, s.newMatrix, reads, y);
        transposeEight (y);
        for (int u = 0; u < 8; ++u)
            _mm256_store_ps (out.feeds + (g * 8 + u) * kNumLines, y[u]);
    }
}

// The taps' DC blockers across time, one sample of both channels (lanes 0 and 1).
PRISMORA_KERNEL_STEP __m128 blockDcPair (__m128 taps, __m128& previousOut, __m128& previousIn,
                                         __m128 coefficient) noexcept
{
    const __m128 dc = flushBelowFloor (
        _mm_fmadd_ps (coefficient, previousOut, _mm_mul_ps (coefficient, _mm_sub_ps (taps, previousIn))));
    previousIn = taps;
    previousOut = dc;
    return dc;
}

// Write the chunk: the DC-blocked taps back into their channels, and the lines' samples: the
// recirculated values (row t of filtered holds sample t) with the input added through the in-loop
// diffusers, eight samples of one line per store. probe keeps the largest magnitude bits written.
PRISMORA_KERNEL_STEP void writeChunk (const Block& s, const Lines& lines, int stride, int k, int count, int groups,
                                      int chunkStart, const float* filtered, const float* blockedPairs,
                                      const ChunkFeeds& chunk, const float* firstWeights, const float* secondWeights,
                                      __m256i& probe) noexcept
{
    const int size = lines.size;
    for (int g = 0; g < groups; ++g)
    {
        const int valid = std::min (8, count - g * 8);
        const __m256 first = _mm256_load_ps (blockedPairs + g * 16);
        const __m256 second = _mm256_load_ps (blockedPairs + g * 16 + 8);
        const __m256 lefts = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0));
        const __m256 rights = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1));
        storeFirst (s.tapLeft + k + g * 8,
                    _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (lefts), _MM_SHUFFLE (3, 1, 2, 0))),
                    valid);
        storeFirst (s.tapRight + k + g * 8,
                    _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (rights), _MM_SHUFFLE (3, 1, 2, 0))),
                    valid);

        __m256 lineSamples[kNumLines];
        for (int u = 0; u < 8; ++u)
            lineSamples[u] = _mm256_load_ps (filtered + (g * 8 + u) * kNumLines);
        transposeEight (lineSamples);
        int slot = chunkStart + g * 8;
        if (slot >= size)
            slot -= size;
        // The input's weights of the group's samples, from the filters of their half of the chunk.
        const float* weights = g * 8 < NetworkKernel::kFilterChunk ? firstWeights : secondWeights;
        for (int i = 0; i < kNumLines; ++i)
        {
            // Eight samples of a line through its in-loop diffuser at once: its delay is longer than
            // eight, so what they read was written before them.
            float* loop = lines.loopMemory + i * stride;
            int from = slot - lines.loopDelays[i];
            if (from < 0)
                from += size;
            V8 stored;
            const __m256 out = toRegister (diffuseInLoop (
                withInput (fromRegister (lineSamples[i]), lanes::splatEight (weights[i]),
                           lanes::loadEight (chunk.injections + g * 8), lanes::loadEight (chunk.returns + g * 8)),
                fromRegister (loadRun (loop, from, valid, size)), lines.loopCoefficient, lines.loopDelayedGain,
                stored));
            probe =
                _mm256_max_epu32 (probe, _mm256_max_epu32 (magnitudeBits (out), magnitudeBits (toRegister (stored))));
            storeRun (loop, slot, valid, size, toRegister (stored));
            storeRun (lines.memory + i * stride, slot, valid, size, out);
        }
    }
}

// What the sample loops carry from one sample to the next: the recursions' states.
struct Recursions
{
    V8 phase;
    Absorption<V8> absorption;
    __m128 dcOut;
    __m128 dcIn;
    float shimmerOut;
    float shimmerPrevious;
};

// The next chunk's modulation, worked out by this chunk's sample loop: its first sample, how many it
// has, its delays by sample, and each line's shortest and longest delay so far.
struct NextModulation
{
    int start;
    int count;
    float* delays;
    __m256 nearest;
    __m256 farthest;
};

// The block's settings the sample loops read.
struct LoopSettings
{
    Modulation<V8> modulation;
    V8 length;
    V8 limit;
    V8 injectionSigns;
    __m128 dcCoefficient;
};

// Samples [from, to) of a chunk, each reading and writing the lines in turn, under one set of filters.
template <int controlStride, Hold hold>
PRISMORA_KERNEL_STEP void sampleBySample (const Block& s, const Lines& lines, int stride, const LoopSettings& settings,
                                          const Mixing<V8>& mixing, const AbsorptionCoefficients<V8>& filters, int k,
                                          int from, int to, const float* delays, int& writePos, Recursions& r,
                                          NextModulation& next, __m256i& probe) noexcept
{
    for (int t = from; t < to; ++t)
    {
        const __m256 out = readSample (lines, delays + t * kNumLines, writePos);

        // Taps and send, of the reads before mixing.
        const __m128 sums = sumTaps (out);
        const float evenSum = _mm_cvtss_f32 (sums);
        const float oddSum = _mm_cvtss_f32 (_mm_shuffle_ps (sums, sums, _MM_SHUFFLE (1, 1, 1, 1)));
        s.send[k + t] = (evenSum + oddSum) * kInvSqrt8;

        const V8 y = mixSample (mixing, fromRegister (out));
        const float shimmerReturn =
            s.shimmerReturn != nullptr
                ? NetworkKernel::shimmerReturnSample (s.shimmerReturn[k + t], s.shimmerCoefficient, r.shimmerOut,
                                                      r.shimmerPrevious)
                : 0.0f;
        const V8 recirculated = absorbAndSaturate<hold> (r.absorption, y, filters, s.absorptionKept, k + t);
        writeSample (lines, stride, recirculated, filters.injection, s.diffused[k + t] * s.inputScale, shimmerReturn,
                     writePos, probe);
        if (++writePos >= s.size)
            writePos = 0;

        // The stereo taps with the early path, DC-blocked.
        __m128 taps = _mm_mul_ps (_mm_set1_ps (0.25f), sums);
        if (s.earlyLeft != nullptr)
            taps = _mm_add_ps (taps,
                               _mm_unpacklo_ps (_mm_load_ss (s.earlyLeft + k + t), _mm_load_ss (s.earlyRight + k + t)));
        const __m128 dc =
            flushBelowFloor (_mm_mul_ps (settings.dcCoefficient, _mm_sub_ps (_mm_add_ps (r.dcOut, taps), r.dcIn)));
        r.dcIn = taps;
        r.dcOut = dc;
        _mm_store_ss (s.tapLeft + k + t, dc);
        _mm_store_ss (s.tapRight + k + t, _mm_movehdup_ps (dc));

        if (t < next.count)
            modulateSample<controlStride> (s, next.start + t, r.phase, settings.modulation, settings.length,
                                           settings.limit, next.delays + t * kNumLines, next.nearest, next.farthest);
    }
}

// The recursions of samples [from, to) of a chunk whose reads, taps and mixing ran across time, under
// one set of filters: each is a chain of dependent steps, so the saturation, the common input and the
// next chunk's modulation ride along in the same loop for free.
template <int controlStride, Hold hold>
PRISMORA_KERNEL_STEP void chunkRecursions (const Block& s, const LoopSettings& settings, ChunkFeeds& chunk,
                                           const AbsorptionCoefficients<V8>& filters, int k, int from, int to,
                                           float* filtered, float* blockedPairs, Recursions& r,
                                           NextModulation& next) noexcept
{
    for (int t = from; t < to; ++t)
    {
        const __m256 h = toRegister (absorbOrHold<hold> (r.absorption, lanes::loadEight (chunk.feeds + t * kNumLines),
                                                         filters, s.absorptionKept, k + t));
        // The common input and the shimmer's return join in writeChunk.
        _mm256_store_ps (filtered + t * kNumLines, feedbackSaturation (h));
        chunk.returns[t] = s.shimmerReturn != nullptr
                               ? NetworkKernel::shimmerReturnSample (s.shimmerReturn[k + t], s.shimmerCoefficient,
                                                                     r.shimmerOut, r.shimmerPrevious)
                               : 0.0f;

        const __m128 taps = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (chunk.tapPairs + 2 * t)));
        const __m128 dc = blockDcPair (taps, r.dcOut, r.dcIn, settings.dcCoefficient);
        _mm_store_sd (reinterpret_cast<double*> (blockedPairs + 2 * t), _mm_castps_pd (dc));

        if (t < next.count)
            modulateSample<controlStride> (s, next.start + t, r.phase, settings.modulation, settings.length,
                                           settings.limit, next.delays + t * kNumLines, next.nearest, next.farthest);
    }
}

// The loop for one combination of steady or gliding controls and of the block's hold (see Hold): with
// a stride of 0 the compiler keeps the block's values in registers instead of reloading them every
// sample, and each hold carries only its own steps.
//
// The block runs in chunks of up to 64 samples. The LFOs and read delays depend on nothing but the
// phases, lengths and controls, so each chunk's are ready before it starts. When no read of the chunk
// reaches a sample written within it (the usual case: the lines are far longer than a chunk), the
// reads, taps, send and mixing run across time, eight samples of one line per register: the reads as
// plain loads of consecutive slots, the taps and the send as sums of lines, the mixing as a
// butterfly over lines, the writes as eight-sample stores into each line. Only the recursions run
// sample by sample (the absorption filters, the DC blockers, the modulation phases), and with them the
// saturation and the next chunk's LFOs, which then fill the time the recursions wait on each other.
// A chunk that reads what it writes runs sample by sample throughout, with the portable build's steps.
// Either way a chunk's two halves (one set of filters each) run as loops of their own.
template <int controlStride, Hold hold> PRISMORA_TARGET_AVX2_FMA void runLoop (Block& b) noexcept
{
    // A private copy: the stores into the lines and outputs cannot alias it, so its fields stay in
    // registers across the loop.
    const Block s = b;
    const int n = s.numSamples;
    const int stride = s.stride;
    const __m256i iota = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    const Lines lines { s.memory,
                        s.size,
                        _mm256_mullo_epi32 (iota, _mm256_set1_epi32 (stride)),
                        _mm256_set1_epi32 (s.size),
                        s.loopMemory,
                        s.loopDelays,
                        _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (s.loopDelays)),
                        lanes::splatEight (s.loopCoefficient),
                        lanes::splatEight (s.loopDelayedGain) };

    Recursions r { lanes::loadEight (s.phase),
                   { lanes::loadEight (s.shelf1), lanes::loadEight (s.shelf2), lanes::loadEight (s.lowpass) },
                   _mm_setr_ps (s.dcOut[0], s.dcOut[1], 0.0f, 0.0f),
                   _mm_setr_ps (s.dcIn[0], s.dcIn[1], 0.0f, 0.0f),
                   s.shimmerOut,
                   s.shimmerIn };
    // The largest magnitude bits written; at or above infinity's, a non-finite value got in.
    __m256i probe = _mm256_setzero_si256();

    // Only the new matrix: blocks that mix the old one too run on the portable loop.
    Mixing<V8> mixing;
    mixing.newIsHadamard = s.newIsHadamard;
    mixing.oldIsHadamard = true;
    for (int c = 0; c < kNumLines; ++c)
    {
        float newColumn[kNumLines];
        for (int row = 0; row < kNumLines; ++row)
            newColumn[row] = s.newMatrix[row][c];
        mixing.newColumns[c] = lanes::loadEight (newColumn);
        mixing.oldColumns[c] = lanes::splatEight (0.0f);
    }
    int writePos = s.writePos;

    const Modulation<V8> modulation { lanes::splatEight (s.phaseIncrement), lanes::splatEight (s.wholeTurn),
                                      lanes::splatEight ((float) (s.size - 2)), s.phasesInFirstTurn };
    const V8 length = lanes::loadEight (s.lengths);
    const LoopSettings settings { modulation, length, lanes::readDelayLimit (length, modulation.maxDelay),
                                  lanes::loadEight (kInjectionSigns), _mm_set1_ps (s.dcCoefficient) };

    // Sample-major (row t holds the eight lines) and line-major (row i holds the chunk's samples of
    // line i) scratch; the line-major rows have room for the chunk rounded up to whole registers.
    alignas (32) float delayRows[2][kChunk * kNumLines];
    alignas (32) float lineDelays[kNumLines * kChunk];
    alignas (32) float lineReads[kNumLines * kChunk];
    alignas (32) float filtered[kChunk * kNumLines];
    alignas (32) float blockedPairs[kChunk * 2];
    ChunkFeeds chunk;

    // The delays of the chunk being processed and of the next one: each chunk's sample loop works
    // out the next chunk's modulation, whose chain of phase steps then overlaps the filters' chains.
    float* delays = delayRows[0];
    NextModulation first { 0, std::min (kChunk, n), delays, toRegister (modulation.maxDelay), _mm256_setzero_ps() };
    for (int t = 0; t < first.count; ++t)
        modulateSample<controlStride> (s, t, r.phase, modulation, settings.length, settings.limit,
                                       delays + t * kNumLines, first.nearest, first.farthest);
    __m256 nearest = first.nearest;
    __m256 farthest = first.farthest;

    for (int k = 0; k < n; k += kChunk)
    {
        const int count = std::min (kChunk, n - k);
        const int groups = (count + 7) / 8;
        const int chunkStart = writePos;
        float* nextDelays = delays == delayRows[0] ? delayRows[1] : delayRows[0];
        NextModulation next { k + kChunk, std::min (kChunk, n - (k + kChunk)), nextDelays,
                              toRegister (modulation.maxDelay), _mm256_setzero_ps() };
        // The filters of the chunk's first and second half (they may change every kFilterChunk samples).
        constexpr int kHalf = NetworkKernel::kFilterChunk;
        const int piece = k / kHalf;
        const NetworkKernel::LineFilters& firstHalf = s.filters[piece * s.filterStride];
        const NetworkKernel::LineFilters& secondHalf =
            s.filters[std::min (piece + 1, (n - 1) / kHalf) * s.filterStride];
        const int split = std::min (count, kHalf);

        if (!readsAhead (nearest, count))
        {
            sampleBySample<controlStride, hold> (s, lines, stride, settings, mixing, filtersOf (firstHalf), k, 0, split,
                                                 delays, writePos, r, next, probe);
            sampleBySample<controlStride, hold> (s, lines, stride, settings, mixing, filtersOf (secondHalf), k, split,
                                                 count, delays, writePos, r, next, probe);
        }
        else
        {
            delaysByLine (delays, count, groups, lineDelays);
            readChunk (lines, stride, lineDelays, nearest, farthest, chunkStart, groups, lineReads);
            mixChunk (s, k, count, groups, lineReads, chunk);

            chunkRecursions<controlStride, hold> (s, settings, chunk, filtersOf (firstHalf), k, 0, split, filtered,
                                                  blockedPairs, r, next);
            chunkRecursions<controlStride, hold> (s, settings, chunk, filtersOf (secondHalf), k, split, count, filtered,
                                                  blockedPairs, r, next);
            for (int t = count; t < groups * 8; ++t)
            {
                _mm256_store_ps (filtered + t * kNumLines, _mm256_setzero_ps());
                chunk.returns[t] = 0.0f;
            }

            writeChunk (
                s, lines, stride, k, count, groups, chunkStart, filtered, blockedPairs, chunk,
                s.filters[piece * s.filterStride].injection,
                s.filters[std::min (piece + 1, (n - 1) / NetworkKernel::kFilterChunk) * s.filterStride].injection,
                probe);
            writePos = chunkStart + count;
            if (writePos >= s.size)
                writePos -= s.size;
        }
        delays = nextDelays;
        nearest = next.nearest;
        farthest = next.farthest;
    }

    lanes::storeEight (b.phase, r.phase);
    lanes::storeEight (b.shelf1, r.absorption.shelf1);
    lanes::storeEight (b.shelf2, r.absorption.shelf2);
    lanes::storeEight (b.lowpass, r.absorption.lowpass);
    b.writePos = writePos;
    b.dcOut[0] = _mm_cvtss_f32 (r.dcOut);
    b.dcOut[1] = _mm_cvtss_f32 (_mm_movehdup_ps (r.dcOut));
    b.dcIn[0] = _mm_cvtss_f32 (r.dcIn);
    b.dcIn[1] = _mm_cvtss_f32 (_mm_movehdup_ps (r.dcIn));
    b.shimmerOut = r.shimmerOut;
    b.shimmerIn = r.shimmerPrevious;
    b.fault = _mm256_movemask_epi8 (_mm256_cmpgt_epi32 (probe, _mm256_set1_epi32 (0x7f7fffff))) != 0;
    // The magnitude bits order like the magnitudes: their largest, read back as a float, is the peak.
    alignas (32) std::uint32_t probeLanes[kNumLines];
    _mm256_store_si256 (reinterpret_cast<__m256i*> (probeLanes), probe);
    std::uint32_t largest = 0;
    for (const std::uint32_t bits : probeLanes)
        largest = std::max (largest, bits);
    std::memcpy (&b.peak, &largest, sizeof largest);
}

template <Hold hold> PRISMORA_TARGET_AVX2_FMA void runHeld (Block& b) noexcept
{
    if (b.controlStride != 0)
        runLoop<1, hold> (b);
    else
        runLoop<0, hold> (b);
}
} // namespace

PRISMORA_TARGET_AVX2_FMA void NetworkKernel::runAvx2 (Block& b) noexcept
{
    // A crossfade to new lengths and matrix runs sample by sample anyway and lasts a few blocks after
    // a change: the portable loop does it, from and into the same state.
    if (b.fadeWeights != nullptr)
    {
        runPortable (b);
        return;
    }
    switch (holdOf (b))
    {
        case Hold::absorb:
            runHeld<Hold::absorb> (b);
            break;
        case Hold::blend:
            runHeld<Hold::blend> (b);
            break;
        case Hold::lossless:
            runHeld<Hold::lossless> (b);
            break;
    }
}

#endif
