#pragma once

#include <memory>
#include <vector>

class RealFft;

// Convolution of a stereo signal with one mono response (applied alike to both channels), with no
// latency for any block length. Uniform partitions of B samples, transforms of 2B (overlap-save),
// and a frequency-domain delay line of the input spectra in split re/im layout. Each call transforms
// the partly filled current partition and multiplies it with partition 0; the sums over the older
// partitions are made ahead, for two partitions in one pass over the history (which is larger than
// the core's cache, so reading it once for both halves the memory traffic), spread over the calls in
// proportion to the samples they bring so that every block costs about the same.
//
// Our own engine rather than juce::dsp::Convolution: JUCE's uniform engine took about 50 us per
// stereo 512-sample block for the picture's half-second response at 48 kHz, mostly in its scalar
// multiply-accumulate; this one takes about 15 us (AVX2) on the same machine.
//
// A response is built off the audio thread (makeResponse) and handed over with offerResponse, which
// never allocates or frees: a replaced response is crossfaded out over kFadeSeconds and then waits
// in takeRetired for the caller to free it elsewhere.
class PartitionedConvolution
{
public:
    static constexpr double kFadeSeconds = 0.02;

    // One response's partition spectra for one partition size. Built off the audio thread, read-only
    // afterwards.
    class Response
    {
    private:
        friend class PartitionedConvolution;
        Response (int partitionSizeToUse, int numPartitionsToUse, int paddedBinsToUse);
        // Partition p: paddedBins real parts, then paddedBins imaginary parts.
        const float* partition (int p) const noexcept { return spectra + (size_t) p * 2 * (size_t) paddedBins; }

        int partitionSize;
        int numPartitions;
        int paddedBins;
        bool silent = true; // all samples zero (or a zero gain): heard as no response
        std::vector<float> storage;
        float* spectra = nullptr;
    };

    PartitionedConvolution();
    ~PartitionedConvolution();

    // The partition size prepare picks for a largest block: its power of two, within 256 .. 4096
    // samples. Measured with a 0.5 s response at 48 kHz: 512-sample blocks cost 14.7 us with
    // partitions of 512, 18.3 us with 1024 and 21 us with 256; 64-sample blocks 4.9 us with 256 and
    // 5.8 us with 128.
    static int defaultPartitionSize (int maximumBlockSize) noexcept;

    // Not concurrent with process or makeResponse. Allocates for responses of up to
    // maximumResponseLength samples and drops any response held; partitionSize 0 picks
    // defaultPartitionSize, otherwise a power of two of at least 16. Picks the AVX2 loops where the
    // processor has them.
    void prepare (double sampleRate, int maximumBlockSize, int maximumResponseLength, int partitionSize = 0);
    // Clears the input history; keeps the responses (a crossfade under way starts again).
    void reset() noexcept;

    bool isPrepared() const noexcept { return fft != nullptr; }
    int getPartitionSize() const noexcept { return partitionSize; }
    // The longest any output can go on after the input fell silent: the longest response the
    // engine was prepared for, and the partition its last input waits in.
    int ringLength() const noexcept { return (maxPartitions + 2) * partitionSize; }

    // Any thread but the audio thread, not concurrent with prepare (allocates and plans). The
    // spectra of samples times gain for this engine's partition size; samples past the prepared
    // maximum number of partitions are left out. Empty when not prepared or for length < 1.
    std::unique_ptr<Response> makeResponse (const float* samples, int length, float gain) const;

    // Not concurrent with process: installs the response at once, without a crossfade, and frees any
    // others. A response of another partition size is dropped.
    void setResponse (std::unique_ptr<Response> response);

    // Audio thread. Takes the response (moving from it) and returns true when it can start it: at once
    // when nothing is heard yet, otherwise with a crossfade from the next partition's start. Returns
    // false, leaving it, while a crossfade is pending or under way or a retired response has not
    // been taken; a response of another partition size is refused the same way (never accepted).
    bool offerResponse (std::unique_ptr<Response>& response) noexcept;
    // Audio thread: a response no longer used, to be freed on another thread; empty if none.
    std::unique_ptr<Response> takeRetired() noexcept;

    // True while a response (not silent) is heard or fading in.
    bool hasResponse() const noexcept;
    bool isCrossfading() const noexcept { return incoming != nullptr; }

    // Audio thread. Any n; outputs may be the inputs.
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept;

    // After prepare: whether to use the AVX2 loops (only where simd::avx2Available()).
    void setWideVectors (bool useWide) noexcept { useAvx2 = useWide; }

    // acc (four arrays of bins floats: left re, left im, right re, right im) += x (same layout) times
    // h (re, im) for each of count pairs. bins is a multiple of 16.
    static void multiplyAccumulatePortable (float* acc, const float* const* x, const float* const* h, int count,
                                            int bins) noexcept;
    static void multiplyAccumulateAvx2 (float* acc, const float* const* x, const float* const* h, int count,
                                        int bins) noexcept;
    // The same into two sums at once from one read of each x: acc += x h, acc2 += x h2.
    static void multiplyAccumulateTwoPortable (float* acc, float* acc2, const float* const* x, const float* const* h,
                                               const float* const* h2, int count, int bins) noexcept;
    static void multiplyAccumulateTwoAvx2 (float* acc, float* acc2, const float* const* x, const float* const* h,
                                           const float* const* h2, int count, int bins) noexcept;
    // out (numBins interleaved re, im) = x * h + acc, all three split.
    static void multiplyAddInterleavePortable (float* out, const float* xRe, const float* xIm, const float* hRe,
                                               const float* hIm, const float* accRe, const float* accIm,
                                               int numBins) noexcept;
    static void multiplyAddInterleaveAvx2 (float* out, const float* xRe, const float* xIm, const float* hRe,
                                           const float* hIm, const float* accRe, const float* accIm,
                                           int numBins) noexcept;

private:
    // A response's sums over its older partitions (terms X[u - k] H[k], k >= 1) for the partitions u
    // in flight, in a ring of four by u. The sums for a pair of partitions (t, t + 1), t even, are
    // made in one pass over the history during partitions t - 2 and t - 1 (frames up to t - 3; each
    // frame is read once for both), and the three newest frames join as corrections when they are
    // complete. termsDone counts the current pass's frames.
    struct Voice
    {
        float* sums[4] {};
        int termsDone = 0;
        long long firstHeard = 0; // the first partition this voice renders
    };

    void processPiece (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int m) noexcept;
    void finishPartition() noexcept;
    void install (const Response& response, Voice& voice, long long firstHeard) noexcept;
    void addTerms (const Response& response, float* acc, long long u, long long firstFrame) noexcept;
    void advancePass (const Response& response, Voice& voice, int termsWanted) noexcept;
    void render (const Response& response, const Voice& voice, float* outLeft, float* outRight, int m) noexcept;
    const float* frame (long long m) const noexcept;
    float* sumFor (Voice& voice, long long u) const noexcept { return voice.sums[u & 3]; }
    void multiplyAccumulate (float* acc, const float* const* x, const float* const* h, int count) noexcept;

    std::unique_ptr<RealFft> fft;
    int partitionSize = 0;
    int numBins = 0;
    int paddedBins = 0;
    int maxPartitions = 0;
    int fadeLength = 1;
    bool useAvx2 = false;

    std::vector<float> storage;
    float* previousHalf[2] {};
    float* currentHalf[2] {};
    float* spectrum = nullptr; // the current (partial) frame's spectrum, both channels, split
    float* history = nullptr;  // maxPartitions slots of complete frame spectra, same layout
    float* fadeScratch[2] {};
    Voice voices[2]; // playing, incoming
    std::vector<const float*> xPointers, hPointers, h2Pointers;

    int position = 0;        // samples in the current partition
    long long partition = 0; // the current partition's number since reset
    bool incomingInstalled = false;
    int fadePosition = -1; // samples into the crossfade, or -1 before it starts

    std::unique_ptr<Response> playing, incoming, retired;

    PartitionedConvolution (const PartitionedConvolution&) = delete;
    PartitionedConvolution& operator= (const PartitionedConvolution&) = delete;
};
