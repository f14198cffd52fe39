#include "dsp/ShimmerProcessor.h"

#include "dsp/Lanes.h"
#include "dsp/PhaseMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kHarmonicIntervals[] = { -24.0f, -19.0f, -17.0f, -12.0f, -7.0f, -5.0f, 0.0f,
                                         5.0f,   7.0f,   12.0f,  17.0f,  19.0f,  24.0f };
constexpr float kPi = juce::MathConstants<float>::pi;
constexpr float kTwoPi = juce::MathConstants<float>::twoPi;
constexpr float kOversampling = (float) (ShimmerProcessor::kFrameSize / ShimmerProcessor::kHopSize);
} // namespace

ShimmerProcessor::ShimmerProcessor() : fft (kFftOrder) {}

void ShimmerProcessor::prepare (double sampleRate, int)
{
    shimmerSampleRate = (float) sampleRate;
    binHz = (float) (sampleRate / kFrameSize);
    expectedPhaseStep = kTwoPi * (float) kHopSize / (float) kFrameSize;

    window.resize ((size_t) kFrameSize);
    double sumOfSquares = 0.0;
    for (int i = 0; i < kFrameSize; ++i)
    {
        const float w = 0.5f * (1.0f - std::cos (kTwoPi * (float) i / (float) kFrameSize));
        window[(size_t) i] = w;
        sumOfSquares += (double) w * (double) w;
    }
    overlapScale = (float) ((double) kHopSize / sumOfSquares);

    fftData.resize ((size_t) kFrameSize * 2);
    for (auto* bins : { &lastPhase, &sumPhase, &analysisMagnitude, &analysisFrequency, &synthesisMagnitude,
                        &synthesisFrequency })
        bins->resize ((size_t) kNumBins);
    inputFifo.resize ((size_t) kFrameSize);
    outputFifo.resize ((size_t) kFrameSize);
    outputAccumulator.resize ((size_t) kFrameSize * 2);

    reset();
}

void ShimmerProcessor::reset() noexcept
{
    for (auto* v : { &fftData, &lastPhase, &sumPhase, &analysisMagnitude, &analysisFrequency, &synthesisMagnitude,
                     &synthesisFrequency, &inputFifo, &outputFifo, &outputAccumulator })
        std::fill (v->begin(), v->end(), 0.0f);
    fifoPosition = kFifoStart;
}

float ShimmerProcessor::quantiseToHarmonic (float semitones) noexcept
{
    float best = kHarmonicIntervals[0];
    for (float candidate : kHarmonicIntervals)
        if (std::abs (semitones - candidate) < std::abs (semitones - best))
            best = candidate;
    return best;
}

float ShimmerProcessor::pitchRatio (float semitones, bool harmonicLock) noexcept
{
    const float p = harmonicLock ? quantiseToHarmonic (semitones) : semitones;
    return juce::jlimit (0.25f, 4.0f, std::pow (2.0f, p / 12.0f));
}

void ShimmerProcessor::process (const float* input, float* output, int numSamples, float ratio, float gain) noexcept
{
    if (window.empty())
        return;

    for (int k = 0; k < numSamples; ++k)
    {
        inputFifo[(size_t) fifoPosition] = input[k];
        output[k] += outputFifo[(size_t) (fifoPosition - kFifoStart)] * gain;

        if (++fifoPosition >= kFrameSize)
        {
            fifoPosition = kFifoStart;
            processFrame (ratio);
        }
    }
}

void ShimmerProcessor::processFrame (float ratio) noexcept
{
    using namespace lanes;
    float* data = fftData.data();

    for (int i = 0; i < kFrameSize; ++i)
        data[i] = inputFifo[(size_t) i] * window[(size_t) i];
    std::fill (data + kFrameSize, data + 2 * kFrameSize, 0.0f);

    fft.performRealOnlyForwardTransform (data);

    // Analysis, four bins at a time (bin 1024 is the extra fifth of the last group, done alone).
    const V4 pi = splat (kPi);
    const V4 binWidth = splat (binHz);
    const V4 step = splat (expectedPhaseStep);
    const V4 toFrequency = splat (kOversampling / kTwoPi);
    const auto analyse = [&] (int k0, V4 re, V4 im, int count)
    {
        const V4 bins = V4 { (float) k0, (float) (k0 + 1), (float) (k0 + 2), (float) (k0 + 3) };
        const V4 magnitude = squareRoot (re * re + im * im);
        const V4 phase = phasemath::atan2Four (im, re);
        float* last = lastPhase.data() + k0;
        float previous[4] = { 0, 0, 0, 0 };
        for (int i = 0; i < count; ++i)
            previous[i] = last[i];
        V4 delta = phase - loadFour (previous);
        float phases[4];
        storeFour (phases, phase);
        for (int i = 0; i < count; ++i)
            last[i] = phases[i];
        delta = delta - bins * step;

        // Wraps into -pi..pi by the nearest even multiple of pi; a non-finite difference has no
        // meaningful frequency and is taken as 0 turns.
        const V4 turns = delta / pi;
        const I4 finite = absolute (turns) < splat (1.0e6f);
        I4 q = truncateToInts (where (finite, turns));
        const I4 odd = q & splatInt (1);
        q = select (q < splatInt (0), q - odd, q + odd);
        delta = delta - pi * toFloats (q);

        delta = toFrequency * delta;
        const V4 frequency = bins * binWidth + delta * binWidth;
        float f[4], m[4];
        storeFour (f, frequency);
        storeFour (m, magnitude);
        for (int i = 0; i < count; ++i)
        {
            analysisFrequency[(size_t) (k0 + i)] = f[i];
            analysisMagnitude[(size_t) (k0 + i)] = m[i];
        }
    };
    for (int k = 0; k + 4 <= kNumBins; k += 4)
    {
        V4 re, im;
        loadPairs (data + 2 * k, data + 2 * k + 2, data + 2 * k + 4, data + 2 * k + 6, im, re);
        analyse (k, re, im, 4);
    }
    analyse (kNumBins - 1, V4 { data[2 * (kNumBins - 1)], 0, 0, 0 }, V4 { data[2 * (kNumBins - 1) + 1], 0, 0, 0 }, 1);

    std::fill (synthesisMagnitude.begin(), synthesisMagnitude.end(), 0.0f);
    std::fill (synthesisFrequency.begin(), synthesisFrequency.end(), 0.0f);
    for (int k = 0; k < kNumBins; ++k)
    {
        const int j = (int) ((float) k * ratio + 0.5f);
        if (j < kNumBins)
        {
            synthesisMagnitude[(size_t) j] += analysisMagnitude[(size_t) k];
            synthesisFrequency[(size_t) j] = analysisFrequency[(size_t) k] * ratio;
        }
    }

    // Synthesis; each bin's phase is kept within one turn, since an ever-growing phase would lose its
    // fraction to float rounding.
    const V4 toPhase = splat (kTwoPi / kOversampling);
    const V4 turn = splat (kTwoPi);
    const auto synthesise = [&] (int k0, int count)
    {
        const V4 bins = V4 { (float) k0, (float) (k0 + 1), (float) (k0 + 2), (float) (k0 + 3) };
        float frequencyIn[4] = { 0, 0, 0, 0 }, sumIn[4] = { 0, 0, 0, 0 }, magnitudeIn[4] = { 0, 0, 0, 0 };
        for (int i = 0; i < count; ++i)
        {
            frequencyIn[i] = synthesisFrequency[(size_t) (k0 + i)];
            sumIn[i] = sumPhase[(size_t) (k0 + i)];
            magnitudeIn[i] = synthesisMagnitude[(size_t) (k0 + i)];
        }
        V4 delta = (loadFour (frequencyIn) - bins * binWidth) / binWidth;
        delta = toPhase * delta;
        delta = delta + bins * step;
        V4 phase = loadFour (sumIn) + delta;
        phase = phase - turn * floorFour (phase / turn);

        V4 sine, cosine;
        phasemath::sinCosFour (phase, sine, cosine);
        const V4 magnitude = loadFour (magnitudeIn);
        float p[4], re[4], im[4];
        storeFour (p, phase);
        storeFour (re, magnitude * cosine);
        storeFour (im, magnitude * sine);
        for (int i = 0; i < count; ++i)
        {
            sumPhase[(size_t) (k0 + i)] = p[i];
            data[2 * (k0 + i)] = re[i];
            data[2 * (k0 + i) + 1] = im[i];
        }
    };
    for (int k = 0; k + 4 <= kNumBins; k += 4)
        synthesise (k, 4);
    synthesise (kNumBins - 1, 1);

    fft.performRealOnlyInverseTransform (data);

    for (int i = 0; i < kFrameSize; ++i)
        outputAccumulator[(size_t) i] += window[(size_t) i] * data[i] * overlapScale;

    std::copy (outputAccumulator.begin(), outputAccumulator.begin() + kHopSize, outputFifo.begin());

    std::copy (outputAccumulator.begin() + kHopSize, outputAccumulator.end(), outputAccumulator.begin());
    std::fill (outputAccumulator.end() - kHopSize, outputAccumulator.end(), 0.0f);
    std::copy (inputFifo.begin() + kHopSize, inputFifo.end(), inputFifo.begin());
}
