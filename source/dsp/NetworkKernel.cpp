#include "dsp/NetworkKernel.h"

#include "dsp/NetworkKernelSteps.h"
#include "dsp/simd/Cpu.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

// The portable build of the network loop, on lanes::Lanes (eight lines as two groups of four).
//
// The block runs in chunks of up to 64 samples, each starting with its LFOs and read delays (they
// depend on nothing else). When no read of the chunk reaches a sample written within it (the usual
// case: the lines are far longer than a chunk), each line's reads for the whole chunk come first, as
// runs of consecutive slots where its whole delay holds, and the chunk's writes go into the lines at
// its end; otherwise every sample reads and writes the lines in turn.
namespace
{
using namespace networkSteps;
using lanes::kInvSqrt8;
using lanes::LaneInts;
using lanes::Lanes;
using lanes::loadLanes;
using lanes::storeLanes;
using lanes::V4;
using Block = NetworkKernel::Block;

constexpr int kChunk = NetworkKernel::kChunk;

// Chunk delays: each sample's read delays (row t of delays), and each line's shortest and longest.
// While lengths crossfade, also the old lengths' delays under the same modulation (row t of fadeDelays).
void chunkDelays (const Block& s, const Modulation<Lanes>& modulation, int k, int count, Lanes& phase, float* delays,
                  float* fadeDelays, Lanes& nearest, Lanes& farthest) noexcept
{
    // The lengths hold for the block.
    const Lanes length = loadLanes (s.lengths);
    const Lanes limit = lanes::readDelayLimit (length, modulation.maxDelay);
    const Lanes old = s.fadeWeights != nullptr ? loadLanes (s.fadeLengths) : length;
    const Lanes oldLimit = lanes::readDelayLimit (old, modulation.maxDelay);
    nearest = modulation.maxDelay;
    farthest = lanes::broadcast (0.0f);
    for (int t = 0; t < count; ++t)
    {
        const Lanes depth = lanes::broadcast (s.depthSamples[(k + t) * s.controlStride]);
        phase = lanes::advancePhase (phase, modulation.increment);
        const Lanes lfo =
            lanes::bhaskaraSine (lanes::angleOf (phase, modulation.phasesInFirstTurn, modulation.wholeTurn));
        const Lanes v = lanes::readDelay (length, lfo, depth, limit);
        storeLanes (delays + t * kNumLines, v);
        nearest = lanes::minimum (nearest, v);
        farthest = lanes::maximum (farthest, v);
        if (s.fadeWeights != nullptr)
            storeLanes (fadeDelays + t * kNumLines, lanes::readDelay (old, lfo, depth, oldLimit));
    }
}

// Whether every read of the chunk sees a sample written before it: every delay, rounded down,
// exceeds the chunk's length.
bool readsAhead (Lanes nearest, int count) noexcept
{
    float shortestDelay = nearest[0];
    for (int i = 1; i < kNumLines; ++i)
        shortestDelay = std::min (shortestDelay, nearest[i]);
    return shortestDelay >= (float) (count + 1);
}

// Tap reads of the whole chunk, line by line (row i of reads holds line i): a line whose whole delay
// holds over the chunk reads two runs of consecutive slots, any other slot by slot.
void readChunk (const Block& s, const float* delays, Lanes nearest, Lanes farthest, int chunkStart, int count,
                float* reads) noexcept
{
    const int size = s.size;
    for (int i = 0; i < kNumLines; ++i)
    {
        const float* line = s.memory + i * s.stride;
        float* out = reads + i * kChunk;
        const int shortest = (int) nearest[i];
        int newest = chunkStart - shortest;
        if (newest < 1)
            newest += size;
        if (shortest == (int) farthest[i] && newest >= 1 && newest + count <= size)
        {
            const float whole = (float) shortest;
            for (int t = 0; t < count; ++t)
            {
                const float fraction = delays[t * kNumLines + i] - whole;
                out[t] = lanes::interpolate (fraction, line[newest + t], line[newest - 1 + t]);
            }
        }
        else
        {
            for (int t = 0; t < count; ++t)
            {
                const float v = delays[t * kNumLines + i];
                const int j = (int) v;
                const float fraction = v - (float) j;
                // j exceeds t here, so the slot lies before the chunk's start.
                int first = chunkStart + t - j;
                if (first < 0)
                    first += size;
                const int second = first > 0 ? first - 1 : size - 1;
                out[t] = lanes::interpolate (fraction, line[first], line[second]);
            }
        }
    }
}

// Tap reads of one sample straight from the lines, at the delays of row.
Lanes readSample (const Block& s, const float* row, int writePos) noexcept
{
    const Lanes v = loadLanes (row);
    const LaneInts j = lanes::truncateToInts (v);
    const Lanes fraction = v - lanes::toFloats (j);
    float newer[kNumLines], older[kNumLines];
    for (int i = 0; i < kNumLines; ++i)
    {
        int first = writePos - j[i];
        if (first < 0)
            first += s.size;
        const int second = first > 0 ? first - 1 : s.size - 1;
        newer[i] = s.memory[i * s.stride + first];
        older[i] = s.memory[i * s.stride + second];
    }
    return lanes::interpolate (fraction, loadLanes (newer), loadLanes (older));
}

// The sums of the even and of the odd lines (pairs of pairs), which make the left and right taps.
void sumTaps (Lanes out, float& evenSum, float& oddSum) noexcept
{
    const V4 pairs = out.lo + out.hi;
    const V4 sums = pairs + lanes::swapHalves (pairs);
    evenSum = sums[0];
    oddSum = sums[1];
}

// Write, one sample into every line at writePos.
void writeSample (const Block& s, Lanes written, int writePos) noexcept
{
    float lanesWritten[kNumLines];
    storeLanes (lanesWritten, written);
    for (int i = 0; i < kNumLines; ++i)
        s.memory[i * s.stride + writePos] = lanesWritten[i];
}

// Write the chunk (row t of rows holds sample t), in at most two runs of slots per line.
void writeChunk (const Block& s, const float* rows, int chunkStart, int count) noexcept
{
    for (int i = 0; i < kNumLines; ++i)
    {
        float* line = s.memory + i * s.stride;
        const int firstRun = std::min (count, s.size - chunkStart);
        for (int t = 0; t < firstRun; ++t)
            line[chunkStart + t] = rows[t * kNumLines + i];
        for (int t = firstRun; t < count; ++t)
            line[chunkStart + t - s.size] = rows[t * kNumLines + i];
    }
}

// The loop for one hold of the block's lines (see Hold), so that each carries only its own steps.
template <Hold hold> void runLoop (Block& b) noexcept
{
    // A private copy: the stores into the lines and outputs cannot alias it, so its fields stay in
    // registers across the loop.
    const Block s = b;
    const int n = s.numSamples;

    Lanes phase = loadLanes (s.phase);
    Absorption<Lanes> absorption { loadLanes (s.shelf1), loadLanes (s.shelf2), loadLanes (s.lowpass) };
    const Lanes injectionSigns = loadLanes (kInjectionSigns);
    V4 probe = lanes::splat (0.0f);
    V4 loudest = lanes::splat (0.0f);

    Mixing<Lanes> mixing;
    mixing.newIsHadamard = s.newIsHadamard;
    mixing.oldIsHadamard = s.oldIsHadamard;
    for (int r = 0; r < kNumLines; ++r)
        for (int c = 0; c < kNumLines; ++c)
        {
            mixing.newColumns[c].set (r, s.newMatrix[r][c]);
            mixing.oldColumns[c].set (r, s.oldMatrix[r][c]);
        }
    const Modulation<Lanes> modulation { lanes::broadcast (s.phaseIncrement), lanes::broadcast (s.wholeTurn),
                                         lanes::broadcast ((float) (s.size - 2)), s.phasesInFirstTurn };

    int writePos = s.writePos;
    float dcOutL = s.dcOut[0], dcInL = s.dcIn[0], dcOutR = s.dcOut[1], dcInR = s.dcIn[1];
    float shimmerOut = s.shimmerOut, shimmerPrevious = s.shimmerIn;
    Block::FadePower readPower = s.readPower, mixPower = s.mixPower;

    float delays[kChunk * kNumLines];
    float fadeDelays[kChunk * kNumLines];
    float reads[kNumLines * kChunk];
    float rows[kChunk * kNumLines];

    for (int k = 0; k < n; k += kChunk)
    {
        const int count = std::min (kChunk, n - k);
        const int chunkStart = writePos;
        // The filters of the chunk's first and second half (they may change every kFilterChunk samples).
        const int piece = k / NetworkKernel::kFilterChunk;
        const auto firstFilters =
            coefficientsOf<Lanes> (s.filters[piece * s.filterStride], [] (const float* p) { return loadLanes (p); });
        const auto secondFilters = coefficientsOf<Lanes> (
            s.filters[std::min (piece + 1, (n - 1) / NetworkKernel::kFilterChunk) * s.filterStride],
            [] (const float* p) { return loadLanes (p); });

        Lanes nearest, farthest;
        chunkDelays (s, modulation, k, count, phase, delays, fadeDelays, nearest, farthest);
        const bool fading = s.fadeWeights != nullptr;
        const bool ahead = !fading && readsAhead (nearest, count);
        if (ahead)
            readChunk (s, delays, nearest, farthest, chunkStart, count, reads);

        // The chunk's halves as loops of their own, each under one set of filters.
        for (int from = 0; from < count; from += NetworkKernel::kFilterChunk)
        {
            const auto& filters = from == 0 ? firstFilters : secondFilters;
            for (int t = from; t < std::min (count, from + NetworkKernel::kFilterChunk); ++t)
            {
                Lanes out;
                if (ahead)
                    for (int i = 0; i < kNumLines; ++i)
                        out.set (i, reads[i * kChunk + t]);
                else
                    out = readSample (s, delays + t * kNumLines, writePos);
                float w = 1.0f;
                if (fading)
                {
                    const Lanes old = readSample (s, fadeDelays + t * kNumLines, writePos);
                    w = s.fadeWeights[k + t];
                    for (int i = 0; i < kNumLines; ++i)
                        out.set (i, NetworkKernel::mixKeepingPower (old[i], out[i], w, s.fadePowerCoefficient,
                                                                    readPower.oldPower[i], readPower.newPower[i],
                                                                    readPower.mixPower[i]));
                }

                // Taps and send, of the reads before mixing.
                float evenSum, oddSum;
                sumTaps (out, evenSum, oddSum);
                s.send[k + t] = (evenSum + oddSum) * kInvSqrt8;

                Lanes y = mixSample (mixing, out);
                if (fading)
                {
                    const Lanes yOld = mixOnce (mixing.oldIsHadamard, mixing.oldColumns, out);
                    for (int i = 0; i < kNumLines; ++i)
                        y.set (i, NetworkKernel::mixKeepingPower (yOld[i], y[i], w, s.fadePowerCoefficient,
                                                                  mixPower.oldPower[i], mixPower.newPower[i],
                                                                  mixPower.mixPower[i]));
                }
                const float shimmerReturn =
                    s.shimmerReturn != nullptr
                        ? NetworkKernel::shimmerReturnSample (s.shimmerReturn[k + t], s.shimmerCoefficient, shimmerOut,
                                                              shimmerPrevious)
                        : 0.0f;
                const Lanes written =
                    absorbAndSaturate<hold> (absorption, y, filters, injectionSigns, s.diffused[k + t] * s.inputScale,
                                             shimmerReturn, s.absorptionKept, k + t);
                probe = probe + (written.lo + written.hi) * 0.0f;
                loudest = lanes::maximum (loudest,
                                          lanes::maximum (lanes::absolute (written.lo), lanes::absolute (written.hi)));
                if (ahead)
                    storeLanes (rows + t * kNumLines, written);
                else
                    writeSample (s, written, writePos);
                if (++writePos >= s.size)
                    writePos = 0;

                // The stereo taps with the early path, DC-blocked.
                float left = 0.25f * evenSum;
                float right = 0.25f * oddSum;
                if (s.earlyLeft != nullptr)
                {
                    left += s.earlyLeft[k + t];
                    right += s.earlyRight[k + t];
                }
                s.tapLeft[k + t] = blockDc (left, dcOutL, dcInL, s.dcCoefficient);
                s.tapRight[k + t] = blockDc (right, dcOutR, dcInR, s.dcCoefficient);
            }
        }

        if (ahead)
            writeChunk (s, rows, chunkStart, count);
    }

    storeLanes (b.phase, phase);
    storeLanes (b.shelf1, absorption.shelf1);
    storeLanes (b.shelf2, absorption.shelf2);
    storeLanes (b.lowpass, absorption.lowpass);
    b.writePos = writePos;
    b.dcOut[0] = dcOutL;
    b.dcIn[0] = dcInL;
    b.dcOut[1] = dcOutR;
    b.dcIn[1] = dcInR;
    b.shimmerOut = shimmerOut;
    b.shimmerIn = shimmerPrevious;
    b.readPower = readPower;
    b.mixPower = mixPower;
    b.fault = probe[0] != 0.0f || probe[1] != 0.0f || probe[2] != 0.0f || probe[3] != 0.0f;
    b.peak = std::max (std::max (loudest[0], loudest[1]), std::max (loudest[2], loudest[3]));
}

} // namespace

void NetworkKernel::runPortable (Block& b) noexcept
{
    switch (holdOf (b))
    {
        case Hold::absorb:
            runLoop<Hold::absorb> (b);
            break;
        case Hold::blend:
            runLoop<Hold::blend> (b);
            break;
        case Hold::lossless:
            runLoop<Hold::lossless> (b);
            break;
    }
}

#if !PRISMORA_HAS_AVX2_BUILD
void NetworkKernel::runAvx2 (Block& block) noexcept { runPortable (block); }
#endif
