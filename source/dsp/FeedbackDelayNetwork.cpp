#include "dsp/FeedbackDelayNetwork.h"

#include "dsp/SoftClip.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int kNumLines = FeedbackDelayNetwork::kNumLines;
constexpr float kPi = juce::MathConstants<float>::pi;
constexpr float kTwoPi = juce::MathConstants<float>::twoPi;
constexpr float kFivePiSquared = 49.348026f;
constexpr float kDenormalFloor = 1.0e-30f;
constexpr float kDiffuserSeconds[FeedbackDelayNetwork::kNumDiffusers] = { 0.005f, 0.011f, 0.019f, 0.028f };
constexpr float kMaxLineSeconds = 0.341f;
constexpr float kMaxPreDelaySeconds = 0.201f;

// Input beyond +160 dBFS is no audio signal but broken data, like a NaN; it is taken as silence so
// that it cannot overflow the filters or leave a saturated tail behind.
constexpr float kMaxInputLevel = 1.0e8f;

float flushDenormal (float v) noexcept { return std::abs (v) < kDenormalFloor ? 0.0f : v; }

float dcBlockerCoefficient (double sampleRate, double cutoffHz)
{
    const double rc = 1.0 / (juce::MathConstants<double>::twoPi * cutoffHz);
    return (float) (rc / (rc + 1.0 / sampleRate));
}

void multiply (const float m[kNumLines][kNumLines], const float* x, float* y) noexcept
{
    for (int r = 0; r < kNumLines; ++r)
    {
        float sum = 0.0f;
        for (int c = 0; c < kNumLines; ++c)
            sum += m[r][c] * x[c];
        y[r] = sum;
    }
}
} // namespace

FeedbackDelayNetwork::FeedbackDelayNetwork (double nominalSampleRate) : sampleRate (nominalSampleRate)
{
    fillHadamardMatrix (newMatrix);
    fillHadamardMatrix (oldMatrix);
}

//==============================================================================
void FeedbackDelayNetwork::prepare (double newSampleRate, int maximumBlockSizeToUse)
{
    sampleRate = newSampleRate;
    maximumBlockSize = juce::jmax (1, maximumBlockSizeToUse);
    const float fs = (float) sampleRate;

    preDelayLength = (int) (kMaxPreDelaySeconds * sampleRate) + 1;
    preDelayLeft.assign ((size_t) preDelayLength, 0.0f);
    preDelayRight.assign ((size_t) preDelayLength, 0.0f);
    preDelayWritePos = 0;

    for (int s = 0; s < kNumDiffusers; ++s)
    {
        auto& d = diffusers[(size_t) s];
        d.delay = (int) (sampleRate * kDiffuserSeconds[s]);
        d.length = d.delay + 3;
        d.line.assign ((size_t) d.length, 0.0f);
        d.writePos = 0;
        d.coefficient = 0.7f;
    }

    const int lineSize = (int) (kMaxLineSeconds * sampleRate) + 5;
    for (int i = 0; i < kNumLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.buffer.assign ((size_t) lineSize, 0.0f);
        line.size = lineSize;
        line.writePos = 0;
        line.lowpassState = line.highpassOut = line.highpassIn = 0.0f;
        line.lineSampleRate = fs;
        line.lowpassCoeff = 0.0f;
        line.lowpassGain = 1.0f;
        line.highpassCoeff = 0.0f;
        line.cachedHf = line.cachedLf = -1.0f;

        lfoPhases[i] = (float) i * kPi * 0.25f;

        auto& length = lineLengths[(size_t) i];
        length.reset ((int) std::floor (0.1 * sampleRate));
        length.setCurrentAndTargetValue (BlockParameters::kDefaultDelayTimesMs[(size_t) i] * 0.001f * fs);
    }

    shimmer.prepare (sampleRate, maximumBlockSize);

    sendBuffer.assign ((size_t) maximumBlockSize, 0.0f);
    returnBuffer.assign ((size_t) maximumBlockSize, 0.0f);
    dryBuffer.setSize (2, maximumBlockSize);
    dryBuffer.clear();

    crossfadePosition = 1.0f;
    storedHasMatrix = false;
    std::fill (&storedMatrix[0][0], &storedMatrix[0][0] + kNumLines * kNumLines, 0.0f);
    fillHadamardMatrix (newMatrix);
    fillHadamardMatrix (oldMatrix);
    newIsHadamard = oldIsHadamard = true;

    shimmerDcBlocker = {};
    shimmerDcBlocker.coefficient = dcBlockerCoefficient (sampleRate, 25.0);
    outputDcBlocker = {};
    outputDcBlocker.coefficient = dcBlockerCoefficient (sampleRate, 20.0);

    resetSmoothers();
}

void FeedbackDelayNetwork::resetSmoothers() noexcept
{
    struct Setting
    {
        juce::SmoothedValue<float>& smoother;
        double rampSeconds;
        float value;
    };
    const Setting settings[] = {
        { smoothedDecay, 0.05, 2.5f },         { smoothedDiffusion, 0.02, 0.5f }, { smoothedHfDamping, 0.01, 0.4f },
        { smoothedLfDamping, 0.01, 0.2f },     { smoothedShimmerAmount, 0.03, 0.0f }, { smoothedModDepth, 0.02, 0.2f },
        { smoothedModRate, 0.05, 0.5f },       { smoothedWet, 0.01, 0.4f },       { smoothedGain, 0.01, 1.0f },
        { smoothedWidth, 0.01, 1.0f },
    };
    for (const auto& s : settings)
    {
        s.smoother.reset ((int) std::floor (s.rampSeconds * sampleRate));
        s.smoother.setCurrentAndTargetValue (s.value);
    }
}

void FeedbackDelayNetwork::reset() noexcept
{
    for (auto& line : lines)
    {
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writePos = 0;
        line.lowpassState = line.highpassOut = line.highpassIn = 0.0f;
        line.cachedHf = line.cachedLf = -1.0f;
    }
    for (auto& d : diffusers)
    {
        std::fill (d.line.begin(), d.line.end(), 0.0f);
        d.writePos = 0;
    }
    std::fill (preDelayLeft.begin(), preDelayLeft.end(), 0.0f);
    std::fill (preDelayRight.begin(), preDelayRight.end(), 0.0f);
    preDelayWritePos = 0;
    std::fill (std::begin (lfoPhases), std::end (lfoPhases), 0.0f);
    shimmer.reset();
    std::fill (sendBuffer.begin(), sendBuffer.end(), 0.0f);

    crossfadePosition = 1.0f;
    storedHasMatrix = false;
    std::fill (&storedMatrix[0][0], &storedMatrix[0][0] + kNumLines * kNumLines, 0.0f);

    shimmerDcBlocker.previousInput = shimmerDcBlocker.previousOutput = 0.0f;
    for (int c = 0; c < 2; ++c)
        outputDcBlocker.previousInput[c] = outputDcBlocker.previousOutput[c] = 0.0f;
}

//==============================================================================
float FeedbackDelayNetwork::feedbackGainFor (float lengthMs, float decaySeconds) noexcept
{
    const float t = juce::jlimit (kMinDecaySeconds, kMaxDecaySeconds, decaySeconds);
    return std::min (kMaxFeedbackGain, std::pow (10.0f, -3.0f * lengthMs / (1000.0f * t)));
}

float FeedbackDelayNetwork::computeFeedbackGains (const float lengthsInSamples[kNumLines],
                                                  const float lineGains[kNumLines], float decaySeconds,
                                                  double fs, float gains[kNumLines]) noexcept
{
    float gainSum = 0.0f;
    float referenceSum = 0.0f;
    for (int i = 0; i < kNumLines; ++i)
    {
        const float lengthMs = (float) (lengthsInSamples[i] / fs * 1000.0);
        gains[i] = feedbackGainFor (lengthMs, lineGains[i] * decaySeconds);
        gainSum += gains[i];
        referenceSum += feedbackGainFor (lengthMs, lineGains[i] * kReferenceDecaySeconds);
    }

    const float meanGain = gainSum / (float) kNumLines;
    const float meanReference = referenceSum / (float) kNumLines;
    const float ratio = std::max (1.0e-4f, 1.0f - meanGain * meanGain) / std::max (1.0e-4f, 1.0f - meanReference * meanReference);
    return kInvSqrt8 * std::min (1.0f, std::sqrt (ratio));
}

void FeedbackDelayNetwork::hadamard (const float in[kNumLines], float out[kNumLines]) noexcept
{
    const float a0 = in[0] + in[1], a1 = in[0] - in[1], a2 = in[2] + in[3], a3 = in[2] - in[3];
    const float a4 = in[4] + in[5], a5 = in[4] - in[5], a6 = in[6] + in[7], a7 = in[6] - in[7];
    const float b0 = a0 + a2, b1 = a1 + a3, b2 = a0 - a2, b3 = a1 - a3;
    const float b4 = a4 + a6, b5 = a5 + a7, b6 = a4 - a6, b7 = a5 - a7;
    out[0] = (b0 + b4) * kInvSqrt8;
    out[1] = (b1 + b5) * kInvSqrt8;
    out[2] = (b2 + b6) * kInvSqrt8;
    out[3] = (b3 + b7) * kInvSqrt8;
    out[4] = (b0 - b4) * kInvSqrt8;
    out[5] = (b1 - b5) * kInvSqrt8;
    out[6] = (b2 - b6) * kInvSqrt8;
    out[7] = (b3 - b7) * kInvSqrt8;
}

void FeedbackDelayNetwork::fillHadamardMatrix (float out[kNumLines][kNumLines]) noexcept
{
    // Column c of H8 is H8 applied to the unit vector e_c (H8 is symmetric, so rows follow too).
    for (int c = 0; c < kNumLines; ++c)
    {
        float unit[kNumLines] {};
        float column[kNumLines];
        unit[c] = 1.0f;
        hadamard (unit, column);
        for (int r = 0; r < kNumLines; ++r)
            out[r][c] = column[r];
    }
}

void FeedbackDelayNetwork::buildOrthoBlendedMatrix (const float analysis[kNumLines][kNumLines], float blend,
                                                    float out[kNumLines][kNumLines]) noexcept
{
    float h[kNumLines][kNumLines];
    fillHadamardMatrix (h);

    for (int r = 0; r < kNumLines; ++r)
        for (int c = 0; c < kNumLines; ++c)
            out[r][c] = (1.0f - blend) * h[r][c] + blend * analysis[r][c];

    for (int r = 0; r < kNumLines; ++r)
    {
        float* row = out[r];
        for (int q = 0; q < r; ++q)
        {
            float dot = 0.0f;
            for (int c = 0; c < kNumLines; ++c)
                dot += row[c] * out[q][c];
            for (int c = 0; c < kNumLines; ++c)
                row[c] -= dot * out[q][c];
        }

        float lengthSquared = 0.0f;
        for (int c = 0; c < kNumLines; ++c)
            lengthSquared += row[c] * row[c];
        const float length = std::sqrt (lengthSquared);

        if (length > 1.0e-6f)
        {
            for (int c = 0; c < kNumLines; ++c)
                row[c] /= length;
        }
        else
        {
            for (int c = 0; c < kNumLines; ++c)
                row[c] = c == r ? 1.0f : 0.0f;
        }
    }
}

float FeedbackDelayNetwork::lfoValue (float theta) noexcept
{
    const bool secondHalf = theta > kPi;
    const float u = secondHalf ? theta - kPi : theta;
    const float p = u * (kPi - u);
    const float s = 16.0f * p / (kFivePiSquared - 4.0f * p);
    return secondHalf ? -s : s;
}

float FeedbackDelayNetwork::modulatedReadDelay (float length, float lfo, float depth, float fs, int bufferSize) noexcept
{
    const float m = length + lfo * depth * kModulationDepthSeconds * fs;
    // Written so that a non-finite length or modulation still yields an index inside the buffer.
    float v = m >= 1.0f ? m : 1.0f;
    v = std::min (v, 1.5f * length);
    v = std::min (v, (float) (bufferSize - 1));
    v = std::min (v, (float) (bufferSize - 2));
    return v > 0.0f ? v : 0.0f;
}

//==============================================================================
void FeedbackDelayNetwork::process (juce::AudioBuffer<float>& buffer, const BlockParameters& params,
                                    float influence) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numSamples == 0 || numChannels == 0 || maximumBlockSize == 0)
        return;

    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const int length = juce::jmin (maximumBlockSize, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processBlock (piece, params, influence);
    }
}

void FeedbackDelayNetwork::processBlock (juce::AudioBuffer<float>& buffer, const BlockParameters& params,
                                         float influence) noexcept
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const float fs = (float) sampleRate;

    // Smoother targets.
    smoothedDecay.setTargetValue (params.decayTime);
    smoothedDiffusion.setTargetValue (params.diffusion * 0.01f);
    smoothedHfDamping.setTargetValue (params.hfDamping * 0.01f);
    smoothedLfDamping.setTargetValue (params.lfDamping * 0.01f);
    smoothedShimmerAmount.setTargetValue (params.shimmerAmount * 0.01f);
    smoothedModDepth.setTargetValue (params.modDepth * 0.01f);
    smoothedModRate.setTargetValue (params.modRate);
    smoothedWet.setTargetValue (params.wetDryMix * 0.01f);
    smoothedGain.setTargetValue (params.outputGain > -100.0f ? std::pow (10.0f, params.outputGain * 0.05f) : 0.0f);
    smoothedWidth.setTargetValue (params.stereoWidth * 0.01f);

    // Dry copy; from here on the buffer only receives the output.
    dryBuffer.setSize (2, n, false, false, true);
    {
        const float* inL = buffer.getReadPointer (0);
        const float* inR = buffer.getReadPointer (numChannels > 1 ? 1 : 0);
        float* dryL = dryBuffer.getWritePointer (0);
        float* dryR = dryBuffer.getWritePointer (1);
        for (int k = 0; k < n; ++k)
        {
            dryL[k] = std::abs (inL[k]) < kMaxInputLevel ? inL[k] : 0.0f;
            dryR[k] = std::abs (inR[k]) < kMaxInputLevel ? inR[k] : 0.0f;
        }
    }
    buffer.clear();

    const double preDelayWanted = juce::jlimit (0.0, (double) (preDelayLength - 1),
                                                (double) params.preDelay * 0.001 * sampleRate);
    const int preDelaySamples = preDelayWanted >= 0.0 ? (int) preDelayWanted : 0;

    const float ratio = ShimmerProcessor::pitchRatio (params.shimmerPitch, params.shimmerHarmonicLock);

    for (int i = 0; i < kNumLines; ++i)
    {
        const float ms = params.hasFeedbackMatrix ? params.delayTimesMs[(size_t) i]
                                                  : BlockParameters::kDefaultDelayTimesMs[(size_t) i];
        lineLengths[(size_t) i].setTargetValue (ms * 0.001f * fs);
    }

    smoothedModRate.skip (n - 1);
    const float phaseIncrement = smoothedModRate.getNextValue() * kTwoPi / fs;

    {
        float lengths[kNumLines];
        for (int i = 0; i < kNumLines; ++i)
            lengths[i] = lineLengths[(size_t) i].getCurrentValue();
        inputScale = computeFeedbackGains (lengths, params.lineGains.data(), smoothedDecay.getCurrentValue(),
                                           sampleRate, feedbackGains);
    }

    const float matrixBlend = params.hasFeedbackMatrix ? 0.65f * influence : 0.0f;

    smoothedWet.skip (n - 1);
    const float wet = smoothedWet.getNextValue();
    smoothedGain.skip (n - 1);
    const float gain = smoothedGain.getNextValue();
    smoothedWidth.skip (n - 1);
    const float width = smoothedWidth.getNextValue();

    smoothedShimmerAmount.skip (n - 1);
    const float amount = smoothedShimmerAmount.getNextValue();
    const bool shimmerActive = amount > 0.001f;
    if (shimmerActive)
    {
        std::fill (returnBuffer.begin(), returnBuffer.begin() + n, 0.0f);
        const float shimmerGain = std::min (0.55f, params.shimmerDecay * amount);
        if (shimmerGain > 0.0f)
            shimmer.process (sendBuffer.data(), returnBuffer.data(), n, ratio, shimmerGain);
    }

    // Mixing matrices and the start of a crossfade.
    const bool useBlend = matrixBlend > 0.001f;
    newIsHadamard = ! (useBlend && params.hasFeedbackMatrix);
    if (! newIsHadamard)
        buildOrthoBlendedMatrix (params.feedbackMatrix, matrixBlend, newMatrix);

    bool matrixChanged = params.hasFeedbackMatrix != storedHasMatrix;
    if (! matrixChanged && params.hasFeedbackMatrix)
        for (int r = 0; r < kNumLines && ! matrixChanged; ++r)
            for (int c = 0; c < kNumLines && ! matrixChanged; ++c)
                matrixChanged = std::abs (params.feedbackMatrix[r][c] - storedMatrix[r][c]) > 1.0e-6f;

    if (matrixChanged && crossfadePosition >= 1.0f)
    {
        crossfadePosition = 0.0f;
        oldIsHadamard = ! (useBlend && storedHasMatrix);
        if (! oldIsHadamard)
            buildOrthoBlendedMatrix (storedMatrix, matrixBlend, oldMatrix);
    }

    // Damping coefficients live in the lines; all lines share one damping setting and one rate, so
    // line 0's cache stands for all of them and is written back to every line after the block.
    float lowpassCoeff = lines[0].lowpassCoeff, lowpassGain = lines[0].lowpassGain;
    float highpassCoeff = lines[0].highpassCoeff;
    float cachedHf = lines[0].cachedHf, cachedLf = lines[0].cachedLf;
    const float lineRate = lines[0].lineSampleRate;

    const float* dryL = dryBuffer.getReadPointer (0);
    const float* dryR = dryBuffer.getReadPointer (1);
    float* outL = buffer.getWritePointer (0);
    float* outR = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
    const float crossfadeStep = 1.0f / (float) kCrossfadeLength;
    bool lineFault = false;

    for (int k = 0; k < n; ++k)
    {
        (void) smoothedDecay.getNextValue();
        const float hf = std::max (0.0f, std::min (1.0f, smoothedHfDamping.getNextValue()));
        const float lf = std::max (0.0f, std::min (1.0f, smoothedLfDamping.getNextValue()));
        const float depth = smoothedModDepth.getNextValue();

        // Pre-delay.
        preDelayLeft[(size_t) preDelayWritePos] = dryL[k];
        preDelayRight[(size_t) preDelayWritePos] = dryR[k];
        int readPos = preDelayWritePos - preDelaySamples;
        if (readPos < 0)
            readPos += preDelayLength;
        float x = 0.5f * (preDelayLeft[(size_t) readPos] + preDelayRight[(size_t) readPos]);
        if (++preDelayWritePos >= preDelayLength)
            preDelayWritePos = 0;

        // Input diffusion.
        const float g = juce::jlimit (-0.999f, 0.999f, 0.35f + 0.25f * smoothedDiffusion.getNextValue());
        for (auto& d : diffusers)
        {
            d.coefficient = g;
            int pos = d.writePos - d.delay;
            if (pos < 0)
                pos += d.length;
            const float delayed = d.line[(size_t) pos];
            d.line[(size_t) d.writePos] = x + g * delayed;
            if (++d.writePos >= d.length)
                d.writePos = 0;
            x = delayed - g * x;
        }

        // Line reads.
        float out[kNumLines];
        for (int i = 0; i < kNumLines; ++i)
        {
            float phase = lfoPhases[i] + phaseIncrement;
            if (phase >= kTwoPi)
                phase -= kTwoPi;
            lfoPhases[i] = phase;
            const float theta = phase - kTwoPi * std::floor (phase / kTwoPi);
            const float lfo = lfoValue (theta);

            auto& line = lines[(size_t) i];
            const float length = lineLengths[(size_t) i].getNextValue();
            const float v = modulatedReadDelay (length, lfo, depth, fs, line.size);
            const int j = (int) v;
            const float f = v - (float) j;
            int i1 = line.writePos - j;
            if (i1 < 0)
                i1 += line.size;
            int i2 = i1 - 1;
            if (i2 < 0)
                i2 += line.size;
            out[i] = (1.0f - f) * line.buffer[(size_t) i1] + f * line.buffer[(size_t) i2];
        }

        const float injection = x * inputScale;

        float sum = 0.0f;
        for (int i = 0; i < kNumLines; ++i)
            sum += out[i];
        sendBuffer[(size_t) k] = sum * kInvSqrt8;

        // Mixing.
        float y[kNumLines];
        if (crossfadePosition < 1.0f)
        {
            float yOld[kNumLines], yNew[kNumLines];
            if (oldIsHadamard)
                hadamard (out, yOld);
            else
                multiply (oldMatrix, out, yOld);
            if (newIsHadamard)
                hadamard (out, yNew);
            else
                multiply (newMatrix, out, yNew);
            const float p = crossfadePosition;
            for (int i = 0; i < kNumLines; ++i)
                y[i] = (1.0f - p) * yOld[i] + p * yNew[i];
            crossfadePosition = std::min (1.0f, p + crossfadeStep);
        }
        else if (newIsHadamard)
        {
            hadamard (out, y);
        }
        else
        {
            multiply (newMatrix, out, y);
        }

        // Shimmer return.
        float shimmerReturn = 0.0f;
        if (shimmerActive)
        {
            const float s = returnBuffer[(size_t) k] * kInvSqrt8;
            auto& dc = shimmerDcBlocker;
            const float v = flushDenormal (dc.coefficient * (dc.previousOutput + s - dc.previousInput));
            dc.previousInput = s;
            dc.previousOutput = v;
            shimmerReturn = v;
        }

        // Damping coefficients, recomputed only when the damping moved.
        const float fcHf = 18000.0f * std::pow (0.0222222228f, hf);
        const float fcLf = 5.0f * std::pow (100.0f, lf);
        if (hf != cachedHf)
        {
            cachedHf = hf;
            const float a = std::exp (-kTwoPi * fcHf / lineRate);
            lowpassCoeff = a;
            lowpassGain = 1.0f - a;
        }
        if (lf != cachedLf)
        {
            cachedLf = lf;
            const float rc = 1.0f / (kTwoPi * fcLf);
            highpassCoeff = rc / (rc + 1.0f / lineRate);
        }

        // Line writes.
        for (int i = 0; i < kNumLines; ++i)
        {
            auto& line = lines[(size_t) i];
            line.lowpassState = lowpassGain * (feedbackGains[i] * y[i]) + lowpassCoeff * line.lowpassState;
            float h = highpassCoeff * (line.highpassOut + line.lowpassState - line.highpassIn);
            line.highpassIn = line.lowpassState;
            line.highpassOut = h;
            line.lowpassState = flushDenormal (line.lowpassState);
            if (std::abs (h) < kDenormalFloor)
                h = line.highpassOut = 0.0f;

            const float w = 4.0f * softClip (h * 0.25f);
            const float v = flushDenormal (w + injection + shimmerReturn);
            lineFault |= ! (std::abs (v) <= std::numeric_limits<float>::max());
            line.buffer[(size_t) line.writePos] = v;
            if (++line.writePos >= line.size)
                line.writePos = 0;
        }

        // Stereo output stage.
        float wetL = 0.25f * (out[0] + out[2] + out[4] + out[6]);
        float wetR = 0.25f * (out[1] + out[3] + out[5] + out[7]);
        {
            auto& dc = outputDcBlocker;
            const float vL = flushDenormal (dc.coefficient * (dc.previousOutput[0] + wetL - dc.previousInput[0]));
            dc.previousInput[0] = wetL;
            dc.previousOutput[0] = vL;
            const float vR = flushDenormal (dc.coefficient * (dc.previousOutput[1] + wetR - dc.previousInput[1]));
            dc.previousInput[1] = wetR;
            dc.previousOutput[1] = vR;
            wetL = 1.6f * softClip (vL * 0.625f);
            wetR = 1.6f * softClip (vR * 0.625f);
        }

        const float mid = 0.5f * (wetL + wetR);
        const float side = 0.5f * (wetL - wetR) * width;
        const float left = mid + side;
        const float right = mid - side;

        outL[k] = (left * wet + dryL[k] * (1.0f - wet)) * gain;
        if (outR != nullptr)
            outR[k] = (right * wet + dryR[k] * (1.0f - wet)) * gain;
    }

    for (auto& line : lines)
    {
        line.lowpassCoeff = lowpassCoeff;
        line.lowpassGain = lowpassGain;
        line.highpassCoeff = highpassCoeff;
        line.cachedHf = cachedHf;
        line.cachedLf = cachedLf;
    }

    // Matrix store for the next block's change test.
    if (params.hasFeedbackMatrix)
        std::copy (&params.feedbackMatrix[0][0], &params.feedbackMatrix[0][0] + kNumLines * kNumLines,
                   &storedMatrix[0][0]);
    storedHasMatrix = params.hasFeedbackMatrix;

    bool outputFault = false;
    for (int c = 0; c < juce::jmin (2, numChannels); ++c)
    {
        const float* samples = buffer.getReadPointer (c);
        for (int k = 0; k < n; ++k)
            outputFault |= ! (std::abs (samples[k]) <= std::numeric_limits<float>::max());
    }

    if (lineFault || outputFault)
        recoverFromFault (buffer);
}

void FeedbackDelayNetwork::recoverFromFault (juce::AudioBuffer<float>& buffer) noexcept
{
    // A non-finite value inside the network would circulate for ever; the block's output loses its
    // broken samples and the engine starts again from silence.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* samples = buffer.getWritePointer (c);
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            if (! (std::abs (samples[k]) <= std::numeric_limits<float>::max()))
                samples[k] = 0.0f;
    }

    reset();

    const auto heal = [] (juce::SmoothedValue<float>& s, float fallback)
    {
        if (! std::isfinite (s.getCurrentValue()) || ! std::isfinite (s.getTargetValue()))
            s.setCurrentAndTargetValue (fallback);
    };
    heal (smoothedDecay, 2.5f);
    heal (smoothedDiffusion, 0.5f);
    heal (smoothedHfDamping, 0.4f);
    heal (smoothedLfDamping, 0.2f);
    heal (smoothedShimmerAmount, 0.0f);
    heal (smoothedModDepth, 0.2f);
    heal (smoothedModRate, 0.5f);
    heal (smoothedWet, 0.4f);
    heal (smoothedGain, 1.0f);
    heal (smoothedWidth, 1.0f);
    for (int i = 0; i < kNumLines; ++i)
        heal (lineLengths[(size_t) i], BlockParameters::kDefaultDelayTimesMs[(size_t) i] * 0.001f * (float) sampleRate);
}
