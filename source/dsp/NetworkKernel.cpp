#include "dsp/NetworkKernel.h"

#include "dsp/simd/Cpu.h"
#include "dsp/simd/Lanes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kDenormalFloor = 1.0e-30f;

using lanes::kInvSqrt8;
using lanes::LaneInts;
using lanes::Lanes;
using lanes::V4;

float flushDenormal (float v) noexcept { return std::abs (v) < kDenormalFloor ? 0.0f : v; }
} // namespace

void NetworkKernel::runPortable (Block& b) noexcept
{
    // A private copy: the stores into the lines and outputs cannot alias it, so its fields stay in
    // registers across the loop.
    const Block s = b;
    const int n = s.numSamples;
    const int size = s.size;
    const int stride = s.stride;
    float* memory = s.memory;

    using lanes::loadLanes;
    using lanes::storeLanes;
    Lanes phase = loadLanes (s.phase);
    Lanes lowpassState = loadLanes (s.lowpass);
    Lanes highpassOut = loadLanes (s.highpassOut);
    Lanes highpassIn = loadLanes (s.highpassIn);
    const Lanes gain = loadLanes (s.gain);
    V4 probe = lanes::splat (0.0f);

    Lanes newColumns[kNumLines];
    Lanes oldColumns[kNumLines];
    for (int r = 0; r < kNumLines; ++r)
        for (int c = 0; c < kNumLines; ++c)
        {
            newColumns[c].set (r, s.newMatrix[r][c]);
            oldColumns[c].set (r, s.oldMatrix[r][c]);
        }

    int writePos = s.writePos;
    float crossfade = s.crossfade;
    const float crossfadeStep = 1.0f / 512.0f;
    float dcOutL = s.dcOut[0], dcInL = s.dcIn[0], dcOutR = s.dcOut[1], dcInR = s.dcIn[1];
    float shimmerOut = s.shimmerOut, shimmerPrevious = s.shimmerIn;
    const Lanes maxDelay = lanes::broadcast ((float) (size - 2));
    const Lanes increment = lanes::broadcast (s.phaseIncrement);
    const Lanes wholeTurn = lanes::broadcast (s.wholeTurn);

    // The block runs in chunks of up to 64 samples, each starting with its LFOs and read delays (they
    // depend on nothing else). When no read of the chunk reaches a sample written within it (the
    // usual case: the lines are far longer than a chunk), each line's reads for the whole chunk come
    // first, as runs of consecutive slots where its whole delay holds, and the chunk's writes go into
    // the lines at its end; otherwise every sample reads and writes the lines in turn.
    constexpr int kChunk = 64;
    float delays[kChunk * kNumLines];
    float reads[kNumLines * kChunk];
    float rows[kChunk * kNumLines];

    for (int k = 0; k < n; k += kChunk)
    {
        const int count = std::min (kChunk, n - k);
        const int chunkStart = writePos;

        Lanes nearest = maxDelay;
        Lanes farthest = lanes::broadcast (0.0f);
        for (int t = 0; t < count; ++t)
        {
            const Lanes length = loadLanes (s.lengths + (k + t) * s.lengthStride);

            // Modulation phase, the LFO and the read delay.
            phase = lanes::advancePhase (phase, increment);
            const Lanes lfo = lanes::bhaskaraSine (lanes::angleOf (phase, s.phasesInFirstTurn, wholeTurn));
            const Lanes v = lanes::readDelay (length, lfo, lanes::broadcast (s.depthSamples[(k + t) * s.controlStride]),
                                              lanes::readDelayLimit (length, maxDelay));
            storeLanes (delays + t * kNumLines, v);
            nearest = lanes::minimum (nearest, v);
            farthest = lanes::maximum (farthest, v);
        }

        float shortestDelay = nearest[0];
        for (int i = 1; i < kNumLines; ++i)
            shortestDelay = std::min (shortestDelay, nearest[i]);
        const bool readsAhead = shortestDelay >= (float) (count + 1);
        if (readsAhead)
            for (int i = 0; i < kNumLines; ++i)
            {
                const float* line = memory + i * stride;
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

        for (int t = 0; t < count; ++t)
        {
            const int c = (k + t) * s.controlStride;
            Lanes out;
            if (readsAhead)
            {
                for (int i = 0; i < kNumLines; ++i)
                    out.set (i, reads[i * kChunk + t]);
            }
            else
            {
                const Lanes v = loadLanes (delays + t * kNumLines);
                const LaneInts j = lanes::truncateToInts (v);
                const Lanes fraction = v - lanes::toFloats (j);
                float newer[kNumLines], older[kNumLines];
                for (int i = 0; i < kNumLines; ++i)
                {
                    int first = writePos - j[i];
                    if (first < 0)
                        first += size;
                    const int second = first > 0 ? first - 1 : size - 1;
                    newer[i] = memory[i * stride + first];
                    older[i] = memory[i * stride + second];
                }
                out = lanes::interpolate (fraction, loadLanes (newer), loadLanes (older));
            }

            const float injection = s.diffused[k + t] * s.inputScale;

            // Even and odd lines make the left and right taps; all of them the shimmer send.
            const V4 pairs = out.lo + out.hi;
            const V4 sums = pairs + lanes::swapHalves (pairs);
            const float evenSum = sums[0];
            const float oddSum = sums[1];
            s.send[k + t] = (evenSum + oddSum) * kInvSqrt8;

            Lanes y;
            if (crossfade < 1.0f)
            {
                const Lanes yOld = s.oldIsHadamard ? lanes::hadamardAcrossLanes (out) : lanes::multiplyColumns (oldColumns, out);
                const Lanes yNew = s.newIsHadamard ? lanes::hadamardAcrossLanes (out) : lanes::multiplyColumns (newColumns, out);
                const float q = crossfade;
                y = (1.0f - q) * yOld + q * yNew;
                crossfade = std::min (1.0f, q + crossfadeStep);
            }
            else
            {
                y = s.newIsHadamard ? lanes::hadamardAcrossLanes (out) : lanes::multiplyColumns (newColumns, out);
            }

            const float shimmerReturn =
                s.shimmerReturn != nullptr
                    ? shimmerReturnSample (s.shimmerReturn[k + t], s.shimmerCoefficient, shimmerOut, shimmerPrevious)
                    : 0.0f;

            // Line writes: gain, damping, saturation, the common input.
            const Lanes lowpass = s.lowpassGain[c] * (gain * y) + s.lowpassCoeff[c] * lowpassState;
            const Lanes h =
                lanes::flushBelow (s.highpassCoeff[c] * (highpassOut + lowpass - highpassIn), kDenormalFloor);
            highpassIn = lowpass;
            lowpassState = lanes::flushBelow (lowpass, kDenormalFloor);
            highpassOut = h;
            const Lanes w = lanes::feedbackSaturation (h);
            const Lanes written = lanes::flushBelow (w + injection + shimmerReturn, kDenormalFloor);
            probe = probe + (written.lo + written.hi) * 0.0f;
            if (readsAhead)
            {
                storeLanes (rows + t * kNumLines, written);
            }
            else
            {
                float lanesWritten[kNumLines];
                storeLanes (lanesWritten, written);
                for (int i = 0; i < kNumLines; ++i)
                    memory[i * stride + writePos] = lanesWritten[i];
            }
            if (++writePos >= size)
                writePos = 0;

            // Stereo taps of the line reads (before mixing), with the early path, DC-blocked.
            float left = 0.25f * evenSum;
            float right = 0.25f * oddSum;
            if (s.earlyLeft != nullptr)
            {
                left += s.earlyLeft[k + t];
                right += s.earlyRight[k + t];
            }
            const float vL = flushDenormal (s.dcCoefficient * (dcOutL + left - dcInL));
            dcInL = left;
            dcOutL = vL;
            const float vR = flushDenormal (s.dcCoefficient * (dcOutR + right - dcInR));
            dcInR = right;
            dcOutR = vR;
            s.tapLeft[k + t] = vL;
            s.tapRight[k + t] = vR;
        }

        // The chunk's writes, in at most two runs of slots per line.
        if (readsAhead)
            for (int i = 0; i < kNumLines; ++i)
            {
                float* line = memory + i * stride;
                const int firstRun = std::min (count, size - chunkStart);
                for (int t = 0; t < firstRun; ++t)
                    line[chunkStart + t] = rows[t * kNumLines + i];
                for (int t = firstRun; t < count; ++t)
                    line[chunkStart + t - size] = rows[t * kNumLines + i];
            }
    }

    storeLanes (b.phase, phase);
    storeLanes (b.lowpass, lowpassState);
    storeLanes (b.highpassOut, highpassOut);
    storeLanes (b.highpassIn, highpassIn);
    b.writePos = writePos;
    b.crossfade = crossfade;
    b.dcOut[0] = dcOutL;
    b.dcIn[0] = dcInL;
    b.dcOut[1] = dcOutR;
    b.dcIn[1] = dcInR;
    b.shimmerOut = shimmerOut;
    b.shimmerIn = shimmerPrevious;
    b.fault = probe[0] != 0.0f || probe[1] != 0.0f || probe[2] != 0.0f || probe[3] != 0.0f;
}

#if ! PRISMORA_HAS_AVX2_BUILD
void NetworkKernel::runAvx2 (Block& block) noexcept { runPortable (block); }
#endif
