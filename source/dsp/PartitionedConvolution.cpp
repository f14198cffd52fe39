/*
 * Convolves the stereo input piece by piece, with output for every sample as it arrives.
 * processPiece gathers input in currentHalf and takes its spectrum afresh each time; render adds
 * the product with partition 0 to a sum over older frames. Those sums have two sources:
 * advancePass works through the history a little per piece, and finishPartition adds the newest
 * frames once they are complete. install brings a response given in mid-stream to the state these
 * two expect. The audio-side methods share one FFT object, the pointer lists and the partition
 * counter, and prepare must come before them.
 */
#include "dsp/PartitionedConvolution.h"

#include "dsp/PartitionedConvolutionSteps.h"
#include "dsp/RealFft.h"
#include "dsp/simd/Cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr int kBinAlignment = 16; // bins are padded to whole 64-byte lines of floats

int roundUp (int value, int multiple) noexcept { return (value + multiple - 1) / multiple * multiple; }

// The smallest order whose power reaches the argument, so other values round up: 100 gives 7,
// which prepare turns into partitions of 128.
int log2Of (int powerOfTwo) noexcept
{
    int order = 0;
    while ((1 << order) < powerOfTwo)
        ++order;
    return order;
}

// A 64-byte aligned view of count floats inside storage.
float* alignedIn (std::vector<float>& storage, size_t count)
{
    // The 16 spare floats leave room for the shift below, at most 15 floats. assign may move the
    // data, so pointers taken from this storage earlier are invalid afterwards.
    storage.assign (count + 16, 0.0f);
    auto address = reinterpret_cast<std::uintptr_t> (storage.data());
    // An address 16 bytes past a line shifts by 48 bytes, or 12 floats; the outer modulo turns a
    // shift of 64 into 0.
    return storage.data() + ((64 - address % 64) % 64) / sizeof (float);
}
} // namespace

//==============================================================================
PartitionedConvolution::Response::Response (int partitionSizeToUse, int numPartitionsToUse, int paddedBinsToUse)
    : partitionSize (partitionSizeToUse), numPartitions (numPartitionsToUse), paddedBins (paddedBinsToUse)
{
    // Half the size of an input frame, since the response is mono. The padding bins keep the zeros
    // of assign.
    spectra = alignedIn (storage, (size_t) numPartitions * 2 * (size_t) paddedBins);
}

//==============================================================================
PartitionedConvolution::PartitionedConvolution() = default;
// Defined here because deleting the RealFft needs its complete type, which the header only
// forward-declares.
PartitionedConvolution::~PartitionedConvolution() = default;

int PartitionedConvolution::defaultPartitionSize (int maximumBlockSize) noexcept
{
    int power = 1;
    // A block of 480 gives 512; one of 64 stops at 64 and the clamp raises it to 256. Blocks
    // larger than the partition are split by process.
    while (power < maximumBlockSize && power < 4096)
        power *= 2;
    return std::clamp (power, 256, 4096);
}

void PartitionedConvolution::prepare (double sampleRate, int maximumBlockSize, int maximumResponseLength,
                                      int partitionSizeToUse)
{
    partitionSize = partitionSizeToUse > 0 ? std::max (16, 1 << log2Of (partitionSizeToUse))
                                           : defaultPartitionSize (std::max (1, maximumBlockSize));
    numBins = partitionSize + 1;
    paddedBins = roundUp (numBins, kBinAlignment);
    // 24000 samples in partitions of 512 need (24000 + 511) / 512 = 47. There is at least one,
    // which the modulo in frame relies on.
    maxPartitions = std::max (1, (std::max (1, maximumResponseLength) + partitionSize - 1) / partitionSize);
    fadeLength = std::max (1, (int) std::lround (kFadeSeconds * sampleRate));
    fft = std::make_unique<RealFft> (log2Of (partitionSize) + 1);

    const size_t half = (size_t) partitionSize;
    const size_t frameSize = 4 * (size_t) paddedBins;
    // This sum must match the pointer walk below. Every part is a multiple of 16 floats long, so
    // each pointer stays on a 64-byte line.
    const size_t total = 4 * half + frameSize + (size_t) maxPartitions * frameSize + 8 * frameSize + 2 * half;
    float* p = alignedIn (storage, total);
    for (int c = 0; c < 2; ++c)
    {
        previousHalf[c] = p, p += half;
        currentHalf[c] = p, p += half;
    }
    spectrum = p, p += frameSize;
    history = p, p += (size_t) maxPartitions * frameSize;
    for (auto& voice : voices)
        for (auto& sum : voice.sums)
            sum = p, p += frameSize;
    for (auto& scratch : fadeScratch)
        scratch = p, p += half;

    // A response contributes at most one frame per partition to a list, so this size suffices and
    // the audio thread never has to grow them.
    xPointers.assign ((size_t) maxPartitions, nullptr);
    hPointers.assign ((size_t) maxPartitions, nullptr);
    h2Pointers.assign ((size_t) maxPartitions, nullptr);
    // Replaces any earlier choice made with setWideVectors.
    useAvx2 = simd::avx2Available();

    playing.reset();
    incoming.reset();
    retired.reset();
    reset();
}

void PartitionedConvolution::reset() noexcept
{
    // The sums are cleared together with the history they were made from, so the two still agree:
    // a sum over silence is zero.
    std::fill (storage.begin(), storage.end(), 0.0f);
    for (auto& voice : voices)
        voice.termsDone = 0, voice.firstHeard = 0;
    position = 0;
    partition = 0;
    // A response waiting or fading in is installed again by the next piece, as partition 0 is
    // even, and is then heard from partition 2.
    incomingInstalled = false;
    fadePosition = -1;
}

//==============================================================================
std::unique_ptr<PartitionedConvolution::Response> PartitionedConvolution::makeResponse (const float* samples,
                                                                                        int length, float gain) const
{
    if (!isPrepared() || samples == nullptr || length < 1)
        return {};

    const int used = std::min (length, maxPartitions * partitionSize);
    const int count = (used + partitionSize - 1) / partitionSize;
    std::unique_ptr<Response> response (new Response (partitionSize, count, paddedBins));

    // A transform of its own, because fft and its buffers belong to process, which may be running
    // meanwhile.
    RealFft transform (log2Of (partitionSize) + 1);
    float* frame = transform.timeData();
    const float* data = transform.spectrumData();
    // The inverse transforms of process run unscaled; their 1/N is carried by the response.
    const float inverseSize = 1.0f / (float) (2 * partitionSize);
    bool allZero = true;
    for (int p = 0; p < count; ++p)
    {
        // The second half of the frame stays zero. A partition of B samples in a frame of 2B then
        // lets the circular wrap-around reach only the first half of the result, which render
        // discards.
        std::fill (frame, frame + 2 * partitionSize, 0.0f);
        const int start = p * partitionSize;
        const int n = std::min (partitionSize, used - start);
        for (int i = 0; i < n; ++i)
        {
            const float sample = samples[start + i] * gain;
            // Tested after the gain, so a gain of zero also makes the response silent.
            allZero = allZero && sample == 0.0f;
            frame[i] = sample * inverseSize;
        }
        transform.forward();
        float* re = response->spectra + (size_t) p * 2 * (size_t) paddedBins;
        float* im = re + paddedBins;
        for (int k = 0; k < numBins; ++k)
        {
            re[k] = data[2 * k];
            im[k] = data[2 * k + 1];
        }
    }
    response->silent = allZero;
    return response;
}

void PartitionedConvolution::setResponse (std::unique_ptr<Response> response)
{
    if (response != nullptr &&
        (!isPrepared() || response->partitionSize != partitionSize || response->numPartitions > maxPartitions))
        response.reset();
    incoming.reset();
    retired.reset();
    incomingInstalled = false;
    fadePosition = -1;
    playing = std::move (response);
    // The sums are made over the stored history, so the new response also sounds the tail of input
    // that came before it.
    if (playing != nullptr)
        install (*playing, voices[0], partition);
}

bool PartitionedConvolution::offerResponse (std::unique_ptr<Response>& response) noexcept
{
    // An untaken retired response blocks the offer because the end of a fade moves the old
    // response into that slot; if it were full, the move would free memory on the audio thread.
    if (response == nullptr || incoming != nullptr || retired != nullptr || !isPrepared() ||
        response->partitionSize != partitionSize || response->numPartitions > maxPartitions)
        return false;

    if (playing == nullptr || playing->silent)
    {
        // Nothing is heard: the new response starts at once, its sums over the history made now.
        retired = std::move (playing);
        playing = std::move (response);
        install (*playing, voices[0], partition);
        return true;
    }

    // Heard (fading in) from the second partition after an even one starts: by then its first
    // pass has run in step with the playing one's, so taking it over costs nothing extra at once.
    incoming = std::move (response);
    incomingInstalled = false;
    fadePosition = -1;
    return true;
}

std::unique_ptr<PartitionedConvolution::Response> PartitionedConvolution::takeRetired() noexcept
{
    return std::move (retired);
}

bool PartitionedConvolution::hasResponse() const noexcept
{
    // After a fade to a silent response has finished, this turns false.
    return (playing != nullptr && !playing->silent) || incoming != nullptr;
}

//==============================================================================
void PartitionedConvolution::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                      int n) noexcept
{
    if (!isPrepared())
        return;

    for (int done = 0; done < n;)
    {
        // A piece never crosses a partition's end. With partitions of 512, position 500 and n =
        // 100, the pieces are 12 and 88 samples.
        const int m = std::min (n - done, partitionSize - position);
        processPiece (inLeft + done, inRight + done, outLeft + done, outRight + done, m);
        done += m;
    }
}

void PartitionedConvolution::processPiece (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                           int m) noexcept
{
    const int size = partitionSize;
    // Passes start only at even partitions. Installed at partition 6, the voice is first heard at
    // 8, and its pass for the pair (8, 9) runs in full during 6 and 7.
    if (incoming != nullptr && !incomingInstalled && position == 0 && (partition & 1) == 0)
    {
        install (*incoming, voices[1], partition + 2);
        incomingInstalled = true;
    }

    const int filled = position + m;
    // Both inputs are saved before any output is written, which is what lets the outputs be the
    // same buffers.
    std::memcpy (currentHalf[0] + position, inLeft, sizeof (float) * (size_t) m);
    std::memcpy (currentHalf[1] + position, inRight, sizeof (float) * (size_t) m);

    // The frame [previous partition | current partition so far, zeros after]; past samples are all
    // that reach the outputs' positions, so the zeros change nothing there.
    float* frame = fft->timeData();
    const float* data = fft->spectrumData();
    for (int c = 0; c < 2; ++c)
    {
        std::memcpy (frame, previousHalf[c], sizeof (float) * (size_t) size);
        std::memcpy (frame + size, currentHalf[c], sizeof (float) * (size_t) filled);
        std::memset (frame + size + filled, 0, sizeof (float) * (size_t) (size - filled));
        fft->forward();
        // Kept apart from the FFT's own buffers, which render overwrites; both channels and both
        // voices still need these spectra.
        float* re = spectrum + (size_t) c * 2 * (size_t) paddedBins;
        float* im = re + paddedBins;
        for (int k = 0; k < numBins; ++k)
        {
            re[k] = data[2 * k];
            im[k] = data[2 * k + 1];
        }
    }

    if (playing != nullptr)
        render (*playing, voices[0], outLeft, outRight, m);
    else
    {
        std::fill (outLeft, outLeft + m, 0.0f);
        std::fill (outRight, outRight + m, 0.0f);
    }

    if (fadePosition >= 0)
    {
        render (*incoming, voices[1], fadeScratch[0], fadeScratch[1], m);
        const float step = 1.0f / (float) fadeLength;
        for (int c = 0; c < 2; ++c)
        {
            float* out = c == 0 ? outLeft : outRight;
            const float* in = fadeScratch[c];
            for (int i = 0; i < m; ++i)
            {
                // A linear fade: with fadeLength 960 the first sample gets 1/960 and the 960th
                // gets 1. The limit holds the rest of the piece at the new response.
                const float t = std::min (1.0f, (float) (fadePosition + i + 1) * step);
                out[i] += t * (in[i] - out[i]);
            }
        }
        fadePosition += m;
        if (fadePosition >= fadeLength)
        {
            retired = std::move (playing);
            playing = std::move (incoming);
            // The sums belong to a response, so they must move with it: voices[0] goes with
            // playing. Only the pointers and counters change places.
            std::swap (voices[0], voices[1]);
            incomingInstalled = false;
            fadePosition = -1;
        }
    }

    // Not earlier: render reads its output from where this piece began.
    position = filled;

    // The pass runs over two partitions in step with the samples, so every block does its share.
    const int window = (int) (partition & 1) * size + filled;
    if (playing != nullptr)
    {
        // The pass covers partitions 3 and up. Partition 0 is multiplied live, and the first ones
        // after it come from finishPartition.
        const int terms = std::max (0, playing->numPartitions - 3);
        // With 47 partitions of 512 there are 44 terms: 128 samples into an even partition 44 *
        // 128 / 1024 gives 5, and the end of the odd one gives all 44.
        advancePass (*playing, voices[0], (int) ((long long) terms * window / (2 * size)));
    }
    if (incomingInstalled)
    {
        const int terms = std::max (0, incoming->numPartitions - 3);
        advancePass (*incoming, voices[1], (int) ((long long) terms * window / (2 * size)));
    }

    if (filled == size)
        finishPartition();
}

void PartitionedConvolution::finishPartition() noexcept
{
    // spectrum is now frame s, complete. It joins the sums of s + 1, s + 2 and (after an even s)
    // s + 3, whose passes stop three frames short of them.
    const long long s = partition;
    for (int v = 0; v < 2; ++v)
    {
        const Response* response = v == 0 ? playing.get() : (incomingInstalled ? incoming.get() : nullptr);
        if (response == nullptr)
            continue;
        // Frame 6 joins the sums of 7, 8 and 9, frame 7 those of 8 and 9. Sum 9 thus gets frames
        // 6, 7 and 8 with partitions 3, 2 and 1, and its pass supplies partition 4 onwards.
        const long long last = (s & 1) == 0 ? s + 3 : s + 2;
        for (long long u = std::max (s + 1, voices[v].firstHeard); u <= last; ++u)
            if (u - s < response->numPartitions)
            {
                const float* x = spectrum;
                const float* h = response->partition ((int) (u - s));
                multiplyAccumulate (sumFor (voices[v], u), &x, &h, 1);
            }
    }

    // Overwrites frame s - maxPartitions, which is too old for any sum still to be made. With 47
    // slots, frame 50 replaces frame 3.
    std::memcpy (history + (size_t) (s % maxPartitions) * 4 * (size_t) paddedBins, spectrum,
                 sizeof (float) * 4 * (size_t) paddedBins);

    // After an odd s the pass for the pair (s + 3, s + 4) begins; s + 4 takes the ring slot of s.
    if ((s & 1) != 0)
        for (auto& voice : voices)
        {
            // After s = 7 these are the sums of 10 and 11, in the slots of 6 and 7, which have
            // been rendered. They must be empty before the pass and the corrections add to them.
            std::fill (sumFor (voice, s + 3), sumFor (voice, s + 3) + 4 * paddedBins, 0.0f);
            std::fill (sumFor (voice, s + 4), sumFor (voice, s + 4) + 4 * paddedBins, 0.0f);
            voice.termsDone = 0;
        }

    // The new currentHalf still holds old samples, but processPiece copies only the filled part
    // and zeroes the rest of the frame.
    std::swap (previousHalf[0], currentHalf[0]);
    std::swap (previousHalf[1], currentHalf[1]);
    position = 0;
    partition = s + 1;
    if (incomingInstalled && fadePosition < 0 && partition == voices[1].firstHeard)
        fadePosition = 0;
}

const float* PartitionedConvolution::frame (long long m) const noexcept
{
    // Valid only for m >= 0 and the last maxPartitions complete frames; older slots have been
    // reused.
    return history + (size_t) (m % maxPartitions) * 4 * (size_t) paddedBins;
}

void PartitionedConvolution::install (const Response& response, Voice& voice, long long firstHeard) noexcept
{
    // Every sum in flight from firstHeard on, as the passes and corrections so far would have left
    // it: complete over the history where its pass is over, the corrections alone where its pass is
    // still running (it catches up on the next piece).
    const long long s = partition;
    for (auto* sum : voice.sums)
        std::fill (sum, sum + 4 * paddedBins, 0.0f);
    voice.termsDone = 0;
    voice.firstHeard = firstHeard;
    // At s = 7 with firstHeard 7, sum 7 is made in full, sums 8 and 9 get frame 6 alone because
    // their pass still runs, and 10 is left for later.
    for (long long u = std::max (s, firstHeard); u <= s + 3; ++u)
    {
        const long long pair = u & ~1LL;
        if (pair - 2 > s)
            continue; // its pass has not begun
        const bool passOver = pair - 1 < s;
        addTerms (response, sumFor (voice, u), u, passOver ? u - (response.numPartitions - 1) : pair - 2);
    }
}

void PartitionedConvolution::addTerms (const Response& response, float* acc, long long u, long long firstFrame) noexcept
{
    // Frames firstFrame .. s - 1 (those before 0 are silence) with partitions u - m of 1 .. P - 1.
    int count = 0;
    // Stopping below u keeps out partition 0, which render multiplies with the live spectrum.
    for (long long m = std::max ({ firstFrame, u - (response.numPartitions - 1), 0LL }); m < partition && m < u; ++m)
    {
        xPointers[(size_t) count] = frame (m);
        hPointers[(size_t) count] = response.partition ((int) (u - m));
        ++count;
    }
    if (count > 0)
        multiplyAccumulate (acc, xPointers.data(), hPointers.data(), count);
}

void PartitionedConvolution::advancePass (const Response& response, Voice& voice, int termsWanted) noexcept
{
    // The pair (t, t + 1) being prepared; term i is frame t - 3 - i with partitions 3 + i and 4 + i.
    const long long t = (partition + 2) & ~1LL;
    const int numPartitions = response.numPartitions;
    int two = 0, one = 0;
    for (int i = voice.termsDone; i < termsWanted; ++i)
    {
        const long long m = t - 3 - i;
        // Frames before 0 are silence and add nothing; termsDone still moves on past them.
        if (m < 0)
            break;
        if (4 + i < numPartitions)
        {
            xPointers[(size_t) two] = frame (m);
            hPointers[(size_t) two] = response.partition (3 + i);
            h2Pointers[(size_t) two] = response.partition (4 + i);
            ++two;
        }
        else
            one = 1; // the last term, partition P - 1, reaches only t
    }
    voice.termsDone = std::max (voice.termsDone, termsWanted);
    float* sum = sumFor (voice, t);
    if (two > 0)
    {
        if (useAvx2)
            multiplyAccumulateTwoAvx2 (sum, sumFor (voice, t + 1), xPointers.data(), hPointers.data(),
                                       h2Pointers.data(), two, paddedBins);
        else
            multiplyAccumulateTwoPortable (sum, sumFor (voice, t + 1), xPointers.data(), hPointers.data(),
                                           h2Pointers.data(), two, paddedBins);
    }
    if (one > 0)
    {
        // The frame of term P - 4. With P = 47 and t = 60 it is frame 14, which partition 46
        // carries to 60.
        const float* x = frame (t - 3 - (numPartitions - 4));
        const float* h = response.partition (numPartitions - 1);
        multiplyAccumulate (sum, &x, &h, 1);
    }
}

void PartitionedConvolution::render (const Response& response, const Voice& voice, float* outLeft, float* outRight,
                                     int m) noexcept
{
    const float* h = response.partition (0);
    const float* sum = voice.sums[partition & 3];
    float* data = fft->spectrumData();
    const float* frame = fft->timeData();
    for (int c = 0; c < 2; ++c)
    {
        const float* x = spectrum + (size_t) c * 2 * (size_t) paddedBins;
        const float* acc = sum + (size_t) c * 2 * (size_t) paddedBins;
        if (useAvx2)
            multiplyAddInterleaveAvx2 (data, x, x + paddedBins, h, h + paddedBins, acc, acc + paddedBins, numBins);
        else
            multiplyAddInterleavePortable (data, x, x + paddedBins, h, h + paddedBins, acc, acc + paddedBins, numBins);
        fft->inverseUnscaled();
        // The second half of the frame is the valid one, and position marks where this piece
        // starts in it.
        std::memcpy (c == 0 ? outLeft : outRight, frame + partitionSize + position, sizeof (float) * (size_t) m);
    }
}

void PartitionedConvolution::multiplyAccumulate (float* acc, const float* const* x, const float* const* h,
                                                 int count) noexcept
{
    // Runs over the padding too, which is harmless as those bins are zero in spectra and sums
    // alike.
    if (useAvx2)
        multiplyAccumulateAvx2 (acc, x, h, count, paddedBins);
    else
        multiplyAccumulatePortable (acc, x, h, count, paddedBins);
}

//==============================================================================
void PartitionedConvolution::multiplyAccumulatePortable (float* acc, const float* const* x, const float* const* h,
                                                         int count, int bins) noexcept
{
    convolutionSteps::multiplyAccumulate<lanes::V4, 2> (acc, x, h, count, bins);
}

void PartitionedConvolution::multiplyAccumulateTwoPortable (float* acc, float* acc2, const float* const* x,
                                                            const float* const* h, const float* const* h2, int count,
                                                            int bins) noexcept
{
    convolutionSteps::multiplyAccumulateTwo<lanes::V4> (acc, acc2, x, h, h2, count, bins);
}

void PartitionedConvolution::multiplyAddInterleavePortable (float* out, const float* xRe, const float* xIm,
                                                            const float* hRe, const float* hIm, const float* accRe,
                                                            const float* accIm, int count) noexcept
{
    using convolutionSteps::multiplyAddInterleave;
    // The number of bins is odd, so groups of lanes cannot cover them all; the scalar call
    // finishes from bin k. out moves by 2 * k because it is interleaved.
    const int k = multiplyAddInterleave<lanes::V4> (out, xRe, xIm, hRe, hIm, accRe, accIm, count);
    multiplyAddInterleave<float> (out + 2 * k, xRe + k, xIm + k, hRe + k, hIm + k, accRe + k, accIm + k, count - k);
}
