/*
 * Shifts the pitch of one mono stream by rewriting its short-time spectrum. Input gathers in a
 * FIFO while finished samples leave another at the same offset, and each full hop runs one frame.
 * A frame turns every bin into a magnitude and a true frequency, moves both to the bin scaled by
 * the ratio, rebuilds phases by accumulation and overlap-adds the result. The phase memories and
 * the accumulator carry state between frames, so frames must run in order. A running tally of
 * quiet hops and frames tells the caller when all of this can be cleared, after which only the
 * frame timing moves.
 */
#include "dsp/ShimmerProcessor.h"
#include "dsp/ShimmerBinSteps.h"

#include "dsp/simd/Cpu.h"
#include "dsp/simd/LaneMaths.h"
#include "dsp/simd/Lanes.h"
#include "dsp/simd/PhaseMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{
// Must stay in ascending order: quantiseToHarmonic settles ties by keeping the earlier entry.
constexpr float kHarmonicIntervals[] = { -24.0f, -19.0f, -17.0f, -12.0f, -7.0f, -5.0f, 0.0f,
                                         5.0f,   7.0f,   12.0f,  17.0f,  19.0f, 24.0f };
using lanes::kTwoPi;
// The hop divides the frame. NOLINTNEXTLINE(bugprone-integer-division)
constexpr float kOversampling = (float) (ShimmerProcessor::kFrameSize / ShimmerProcessor::kHopSize);
} // namespace

ShimmerProcessor::ShimmerProcessor() : fft (kFftOrder) {}

void ShimmerProcessor::prepare (double sampleRate, int)
{
    shimmerSampleRate = (float) sampleRate;
    binHz = (float) (sampleRate / kFrameSize);
    // The phase a bin's centre frequency gains in one hop, per bin number: 2 pi x 512 / 2048 = pi
    // / 2, a quarter turn.
    expectedPhaseStep = kTwoPi * (float) kHopSize / (float) kFrameSize;

    window.resize ((size_t) kFrameSize);
    double sumOfSquares = 0.0;
    for (int i = 0; i < kFrameSize; ++i)
    {
        // Divides by the frame size, not by one less, so the window is periodic and its squares at
        // four hops' spacing add to a constant.
        const float w = 0.5f * (1.0f - std::cos (kTwoPi * (float) i / (float) kFrameSize));
        window[(size_t) i] = w;
        sumOfSquares += (double) w * (double) w;
    }
    // The squares sum to 3/8 x 2048 = 768, so the scale is 512 / 768 = 2/3. Four overlapping
    // squared windows add to 1.5, and 1.5 x 2/3 brings the overlap-add back to unity.
    overlapScale = (float) ((double) kHopSize / sumOfSquares);
    // The window again for the overlap-add, with the overlap gain and the inverse transform's 1/N.
    synthesisWindow.resize ((size_t) kFrameSize);
    for (int i = 0; i < kFrameSize; ++i)
        synthesisWindow[(size_t) i] = window[(size_t) i] * (overlapScale / (float) kFrameSize);

    for (auto* bins :
         { &lastPhase, &sumPhase, &analysisMagnitude, &analysisFrequency, &synthesisMagnitude, &synthesisFrequency })
        bins->resize ((size_t) kNumBins);
    inputFifo.resize ((size_t) kFrameSize);
    outputFifo.resize ((size_t) kFrameSize);
    outputAccumulator.resize ((size_t) kFrameSize);
    // Overrides an earlier setWideVectors, so that choice has to be made again after each prepare.
    useAvx2 = simd::avx2Available();

    // Needed on a repeated prepare too, since resize leaves existing elements as they were.
    reset();
}

void ShimmerProcessor::reset() noexcept
{
    for (auto* v : { &lastPhase, &sumPhase, &analysisMagnitude, &analysisFrequency, &synthesisMagnitude,
                     &synthesisFrequency, &inputFifo, &outputFifo, &outputAccumulator })
        std::fill (v->begin(), v->end(), 0.0f);
    // Zeroed buffers count as a quiet past, so the tally starts full and isQuiet holds straight
    // after a reset.
    fifoPosition = kFifoStart;
    quietHops = 0xfu;
    quietFrames = 4;
}

namespace
{
bool allWithin (const float* x, int n, float level) noexcept
{
    float loudest = 0.0f;
    for (int k = 0; k < n; ++k)
        loudest = std::max (loudest, std::abs (x[k]));
    return loudest <= level;
}
} // namespace

// After a loud hop it takes four quiet hops to make the first quiet frame and three more to reach
// four, 7 x 512 = 3584 samples. Right after a frame no newer input is waiting, and the frame count
// decides alone.
bool ShimmerProcessor::isQuiet() const noexcept
{
    return quietFrames >= 4 && allWithin (inputFifo.data() + kFifoStart, fifoPosition - kFifoStart, kQuietLevel);
}

void ShimmerProcessor::clearForRest() noexcept
{
    // reset would move the position back to the start of a hop, and later frames would then fall
    // at other samples than without the rest.
    const int position = fifoPosition;
    reset();
    fifoPosition = position;
}

// Gives the position process would reach: from 2000, 100 samples give (464 + 100) % 512 = 52,
// hence 1588. No frame runs and no buffer is touched, so clearForRest must have zeroed them first.
void ShimmerProcessor::passSilence (int numSamples) noexcept
{
    fifoPosition = kFifoStart + (fifoPosition - kFifoStart + numSamples) % kHopSize;
}

float ShimmerProcessor::quantiseToHarmonic (float semitones) noexcept
{
    // The strict comparison keeps the first of two equally near intervals: 6 lies one semitone
    // from both 5 and 7 and gives 5. Pitches beyond the ends take -24 or 24.
    float best = kHarmonicIntervals[0];
    for (float candidate : kHarmonicIntervals)
        if (std::abs (semitones - candidate) < std::abs (semitones - best))
            best = candidate;
    return best;
}

float ShimmerProcessor::pitchRatio (float semitones, bool harmonicLock) noexcept
{
    const float p = harmonicLock ? quantiseToHarmonic (semitones) : semitones;
    // For example, 7 semitones give about 1.498. The limits matter only with the lock off, as the
    // locked intervals already lie within two octaves.
    return juce::jlimit (0.25f, 4.0f, std::pow (2.0f, p / 12.0f));
}

void ShimmerProcessor::process (const float* input, float* output, int numSamples, float ratio, float gain) noexcept
{
    // Before prepare the FIFOs have no storage; output is then left as it was.
    if (window.empty())
        return;

    // In runs up to the next frame: within a run the FIFOs are plain arrays, so the copies vectorise.
    for (int k = 0; k < numSamples;)
    {
        // A block may cross a frame boundary: at position 1900, 256 samples split into a run of
        // 148, a frame, and a run of 108.
        const int run = std::min (numSamples - k, kFrameSize - fifoPosition);
        std::copy (input + k, input + k + run, inputFifo.begin() + fifoPosition);
        // The output FIFO holds one hop, read at the offset where the input is written, so both
        // are used up together when the frame falls due.
        const float* shifted = outputFifo.data() + (fifoPosition - kFifoStart);
        for (int i = 0; i < run; ++i)
            output[k + i] += shifted[i] * gain;
        k += run;
        fifoPosition += run;

        if (fifoPosition >= kFrameSize)
        {
            fifoPosition = kFifoStart;
            processFrame (ratio);
        }
    }
}

void ShimmerProcessor::processFrame (float ratio) noexcept
{
    // The bin mapping below indexes by k x ratio: only a ratio within the shifter's range is safe.
    ratio = std::isfinite (ratio) ? juce::jlimit (0.25f, 4.0f, ratio) : 1.0f;
    using namespace lanes;
    float* frame = fft.timeData();
    float* data = fft.spectrumData();
    // Each hop is looked at once, as the newest of the frame's four.
    const bool newestHopQuiet = allWithin (inputFifo.data() + kFifoStart, kHopSize, kQuietLevel);
    // The newest hop enters at bit 0 and the fifth oldest drops out of the mask; 0xf means that
    // the whole frame is quiet.
    quietHops = ((quietHops << 1) | (newestHopQuiet ? 1u : 0u)) & 0xfu;
    const bool quietFrame = quietHops == 0xfu;

    for (int i = 0; i < kFrameSize; ++i)
        frame[i] = inputFifo[(size_t) i] * window[(size_t) i];

    fft.forward();

    // Analysis, four bins at a time (bin 1024 is the extra fifth of the last group, done alone).
    const float toFrequency = kOversampling / kTwoPi;
    // A leftover of pi / 2 radians per hop becomes 4 / (2 pi) x pi / 2 = 1 bin. Leftovers are
    // wrapped to within pi, so a bin can report a frequency up to two bins from its centre.
    const V4 binWidth = splat (binHz), step = splat (expectedPhaseStep), frequencyScale = splat (toFrequency);
    // The count is a compile-time tag: with 1, only lane 0 is loaded and stored, because the
    // vectors end at bin 1024 and a four-wide access there would overrun them.
    const auto analyse = [&] (int k0, V4 re, V4 im, auto countTag)
    {
        constexpr int count = decltype (countTag)::value;
        const V4 bins = V4 { (float) k0, (float) (k0 + 1), (float) (k0 + 2), (float) (k0 + 3) };
        float* last = lastPhase.data() + k0;
        V4 phase = count == 4 ? loadFour (last) : V4 { last[0], 0, 0, 0 };
        const V4 frequency = shimmerBinSteps::trueFrequency (re, im, phase, bins, binWidth, step, frequencyScale);
        const V4 magnitude = squareRoot (re * re + im * im);
        if constexpr (count == 4)
        {
            storeFour (last, phase);
            storeFour (analysisFrequency.data() + k0, frequency);
            storeFour (analysisMagnitude.data() + k0, magnitude);
        }
        else
        {
            last[0] = phase[0];
            analysisFrequency[(size_t) k0] = frequency[0];
            analysisMagnitude[(size_t) k0] = magnitude[0];
        }
    };
    // Bins below 1024 eight at a time where the processor can, else four at a time.
    const int wideBins = useAvx2 ? kNumBins - 1 : 0;
    if (useAvx2)
        analyseBinsAvx2 (data, wideBins, toFrequency);
    // Starts at 1024 after the wide loop and so does nothing; otherwise its last group is 1020 to
    // 1023.
    for (int k = wideBins; k + 4 <= kNumBins; k += 4)
    {
        V4 re, im;
        loadPairs (data + 2 * k, data + 2 * k + 2, data + 2 * k + 4, data + 2 * k + 6, im, re);
        analyse (k, re, im, std::integral_constant<int, 4>());
    }
    analyse (kNumBins - 1, V4 { data[2 * (kNumBins - 1)], 0, 0, 0 }, V4 { data[2 * (kNumBins - 1) + 1], 0, 0, 0 },
             std::integral_constant<int, 1>());

    // Upward ratios leave gaps between target bins, and these must be silent; the magnitudes are
    // also summed into place, so they need a zero start.
    std::fill (synthesisMagnitude.begin(), synthesisMagnitude.end(), 0.0f);
    std::fill (synthesisFrequency.begin(), synthesisFrequency.end(), 0.0f);
    // The target bin grows with k (the ratio is positive and every step rounds monotonically), so
    // the first one past the top ends the loop: above an upward ratio, no later bin lands.
    for (int k = 0; k < kNumBins; ++k)
    {
        const int j = (int) ((float) k * ratio + 0.5f); // NOLINT(bugprone-incorrect-roundings): never negative
        // At ratio 2, bin 512 lands on 1024, the last one, and bin 513 would land on 1026.
        if (j >= kNumBins)
            break;
        // Downward ratios merge bins: at 0.5, bins 1 and 2 both land on 1. Their magnitudes add,
        // while the frequency is that of the last to arrive.
        synthesisMagnitude[(size_t) j] += analysisMagnitude[(size_t) k];
        synthesisFrequency[(size_t) j] = analysisFrequency[(size_t) k] * ratio;
    }

    // Synthesis.
    const float toPhase = kTwoPi / kOversampling;
    // The inverse of the analysis scale: one bin away from the centre adds pi / 2 per hop.
    const V4 phaseScale = splat (toPhase);
    const auto synthesise = [&] (int k0, auto countTag)
    {
        constexpr int count = decltype (countTag)::value;
        const V4 bins = V4 { (float) k0, (float) (k0 + 1), (float) (k0 + 2), (float) (k0 + 3) };
        // Copies through padded arrays let the single-bin call read just one element; its spare
        // lanes are computed and dropped.
        float frequencyIn[4] = { 0, 0, 0, 0 }, sumIn[4] = { 0, 0, 0, 0 }, magnitudeIn[4] = { 0, 0, 0, 0 };
        std::memcpy (frequencyIn, synthesisFrequency.data() + k0, count * sizeof (float));
        std::memcpy (sumIn, sumPhase.data() + k0, count * sizeof (float));
        std::memcpy (magnitudeIn, synthesisMagnitude.data() + k0, count * sizeof (float));
        // A bin that received nothing has frequency 0: its offset of -k bins cancels the expected
        // advance of k steps, so its phase stays put, rounding aside.
        const V4 phase =
            shimmerBinSteps::advancedPhase (loadFour (frequencyIn), loadFour (sumIn), bins, binWidth, step, phaseScale);
        V4 sine, cosine;
        phasemath::sinCosLanes (phase, sine, cosine);
        const V4 magnitude = loadFour (magnitudeIn);
        const V4 re = magnitude * cosine;
        const V4 im = magnitude * sine;
        if constexpr (count == 4)
        {
            storeFour (sumPhase.data() + k0, phase);
            storeFour (data + 2 * k0, interleaveLow (re, im));
            storeFour (data + 2 * k0 + 4, interleaveHigh (re, im));
        }
        else
        {
            sumPhase[(size_t) k0] = phase[0];
            data[2 * k0] = re[0];
            data[2 * k0 + 1] = im[0];
        }
    };
    if (useAvx2)
        synthesiseBinsAvx2 (data, wideBins, toPhase);
    for (int k = wideBins; k + 4 <= kNumBins; k += 4)
        synthesise (k, std::integral_constant<int, 4>());
    synthesise (kNumBins - 1, std::integral_constant<int, 1>());

    fft.inverseUnscaled();

    // The second windowing fades the frame's edges, where altered phases no longer meet the
    // neighbouring frames.
    for (int i = 0; i < kFrameSize; ++i)
        outputAccumulator[(size_t) i] += synthesisWindow[(size_t) i] * frame[i];

    // The first hop has now received all four frames that overlap it and is final; it must be
    // copied out before the shift overwrites it.
    std::copy (outputAccumulator.begin(), outputAccumulator.begin() + kHopSize, outputFifo.begin());

    std::copy (outputAccumulator.begin() + kHopSize, outputAccumulator.end(), outputAccumulator.begin());
    // The shift leaves a stale copy in the last hop, which the next frame would otherwise add to.
    std::fill (outputAccumulator.end() - kHopSize, outputAccumulator.end(), 0.0f);
    // Keeps the newest 1536 samples as the next frame's start; process overwrites the last hop
    // before that frame runs.
    std::copy (inputFifo.begin() + kHopSize, inputFifo.end(), inputFifo.begin());

    quietFrames = quietFrame ? std::min (4, quietFrames + 1) : 0;
    // Runs after synthesis has used the phases, and leaves them at the zeros that clearForRest
    // would set.
    if (quietFrame)
    {
        std::fill (lastPhase.begin(), lastPhase.end(), 0.0f);
        std::fill (sumPhase.begin(), sumPhase.end(), 0.0f);
    }
}
