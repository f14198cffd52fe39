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

// Diffuse and write, one sample: the recirculated values with the input added through the in-loop
// diffusers, into every line and every diffuser's memory at writePos. loudest keeps the largest
// magnitudes written, probe turns non-finite with what is.
void writeSample (const Block& s, Lanes recirculated, Lanes signs, float injection, float shimmerReturn, int writePos,
                  V4& loudest, V4& probe) noexcept
{
    float delayedLanes[kNumLines];
    for (int i = 0; i < kNumLines; ++i)
    {
        int from = writePos - s.loopDelays[i];
        if (from < 0)
            from += s.size;
        delayedLanes[i] = s.loopMemory[i * s.stride + from];
    }
    Lanes stored;
    const Lanes out = diffuseInLoop (
        withInput (recirculated, signs, lanes::broadcast (injection), lanes::broadcast (shimmerReturn)),
        loadLanes (delayedLanes), lanes::broadcast (s.loopCoefficient), lanes::broadcast (s.loopDelayedGain), stored);
    probe = probe + (out.lo + out.hi) * 0.0f;
    loudest = lanes::maximum (
        loudest, lanes::maximum (lanes::maximum (lanes::absolute (out.lo), lanes::absolute (out.hi)),
                                 lanes::maximum (lanes::absolute (stored.lo), lanes::absolute (stored.hi))));
    float lanesWritten[kNumLines], lanesStored[kNumLines];
    storeLanes (lanesWritten, out);
    storeLanes (lanesStored, stored);
    for (int i = 0; i < kNumLines; ++i)
    {
        s.memory[i * s.stride + writePos] = lanesWritten[i];
        s.loopMemory[i * s.stride + writePos] = lanesStored[i];
    }
}

// Diffuse and write the chunk, line by line: the recirculated values (row t of rows holds sample t)
// with the input (injections and returns, per sample) added, through the in-loop diffusers. Returns the
// largest magnitude written; probe turns non-finite with what is.
float writeChunk (const Block& s, const float* rows, const float* injections, const float* returns, int chunkStart,
                  int count, const float* firstWeights, const float* secondWeights, float& probe) noexcept
{
    float loudest = 0.0f;
    for (int i = 0; i < kNumLines; ++i)
    {
        float* line = s.memory + i * s.stride;
        float* loop = s.loopMemory + i * s.stride;
        int slot = chunkStart;
        int from = chunkStart - s.loopDelays[i];
        if (from < 0)
            from += s.size;
        for (int t = 0; t < count; ++t)
        {
            float stored = 0.0f;
            const float out = diffuseInLoop (
                withInput (rows[t * kNumLines + i], (t < NetworkKernel::kFilterChunk ? firstWeights : secondWeights)[i],
                           injections[t], returns[t]),
                loop[from], s.loopCoefficient, s.loopDelayedGain, stored);
            probe += out * 0.0f;
            loop[slot] = stored;
            line[slot] = out;
            loudest = std::max (loudest, std::max (std::abs (out), std::abs (stored)));
            if (++slot >= s.size)
                slot = 0;
            if (++from >= s.size)
                from = 0;
        }
    }
    return loudest;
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
    float injections[kChunk];
    float returns[kChunk];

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
                const Lanes recirculated = absorbAndSaturate<hold> (absorption, y, filters, s.absorptionKept, k + t);
                const float injection = s.diffused[k + t] * s.inputScale;
                if (ahead)
                {
                    storeLanes (rows + t * kNumLines, recirculated);
                    injections[t] = injection;
                    returns[t] = shimmerReturn;
                }
                else
                {
                    writeSample (s, recirculated, filters.injection, injection, shimmerReturn, writePos, loudest,
                                 probe);
                }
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
        {
            float chunkProbe = 0.0f;
            const float chunkLoudest = writeChunk (
                s, rows, injections, returns, chunkStart, count, s.filters[piece * s.filterStride].injection,
                s.filters[std::min (piece + 1, (n - 1) / NetworkKernel::kFilterChunk) * s.filterStride].injection,
                chunkProbe);
            loudest = lanes::maximum (loudest, lanes::splat (chunkLoudest));
            probe = probe + lanes::splat (chunkProbe);
        }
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
