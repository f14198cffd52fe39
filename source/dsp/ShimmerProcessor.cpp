#include "dsp/ShimmerProcessor.h"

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
    float* data = fftData.data();

    for (int i = 0; i < kFrameSize; ++i)
        data[i] = inputFifo[(size_t) i] * window[(size_t) i];
    std::fill (data + kFrameSize, data + 2 * kFrameSize, 0.0f);

    fft.performRealOnlyForwardTransform (data, true);

    for (int k = 0; k < kNumBins; ++k)
    {
        const float re = data[2 * k];
        const float im = data[2 * k + 1];
        const float magnitude = std::sqrt (re * re + im * im);
        const float phase = std::atan2 (im, re);

        float delta = phase - lastPhase[(size_t) k];
        lastPhase[(size_t) k] = phase;
        delta -= (float) k * expectedPhaseStep;

        // Wraps into -pi..pi by the nearest even multiple of pi. A non-finite difference has no
        // meaningful frequency and would make the integer conversion undefined.
        const float turns = delta / kPi;
        int q = std::abs (turns) < 1.0e6f ? (int) turns : 0;
        if (q >= 0)
            q += q & 1;
        else
            q -= q & 1;
        delta -= kPi * (float) q;

        delta = kOversampling * delta / kTwoPi;
        analysisFrequency[(size_t) k] = (float) k * binHz + delta * binHz;
        analysisMagnitude[(size_t) k] = magnitude;
    }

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

    for (int k = 0; k < kNumBins; ++k)
    {
        float delta = (synthesisFrequency[(size_t) k] - (float) k * binHz) / binHz;
        delta = kTwoPi * delta / kOversampling;
        delta += (float) k * expectedPhaseStep;

        // Kept within one turn: an ever-growing phase would lose its fraction to float rounding.
        float phase = sumPhase[(size_t) k] + delta;
        phase -= kTwoPi * std::floor (phase / kTwoPi);
        sumPhase[(size_t) k] = phase;

        const float magnitude = synthesisMagnitude[(size_t) k];
        data[2 * k] = magnitude * std::cos (phase);
        data[2 * k + 1] = magnitude * std::sin (phase);
    }

    fft.performRealOnlyInverseTransform (data);

    for (int i = 0; i < kFrameSize; ++i)
        outputAccumulator[(size_t) i] += window[(size_t) i] * data[i] * overlapScale;

    std::copy (outputAccumulator.begin(), outputAccumulator.begin() + kHopSize, outputFifo.begin());

    std::copy (outputAccumulator.begin() + kHopSize, outputAccumulator.end(), outputAccumulator.begin());
    std::fill (outputAccumulator.end() - kHopSize, outputAccumulator.end(), 0.0f);
    std::copy (inputFifo.begin() + kHopSize, inputFifo.end(), inputFifo.begin());
}
