/*
 * Tests the steps that build an impulse response: damped oscillations and sparse impulses are
 * added into one sample buffer, then finishInto fades and normalises it into an
 * ImageAnalysisResult. The oscillations are compared with a slow reference that evaluates each
 * sine or cosine directly. The other tests mostly use inputs whose results can be worked out by
 * hand. Each case starts with a fresh builder, because the add calls accumulate.
 */
#include "analysis/ImpulseResponseBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Waveform = ImpulseResponseBuilder::Waveform;
constexpr int kLength = ImpulseResponseBuilder::kLength;

// The oscillation written out literally, one sine or cosine per sample.
std::vector<float> directOscillation (int start, double amplitude, double decay, double phase, double step,
                                      Waveform wave, double stopBelow)
{
    std::vector<float> out ((size_t) kLength, 0.0f);
    double a = amplitude;
    for (int k = 0; start + k < kLength; ++k)
    {
        const double arg = k * step + phase;
        out[(size_t) (start + k)] =
            (float) (out[(size_t) (start + k)] + a * (wave == Waveform::sine ? std::sin (arg) : std::cos (arg)));
        // The sample just written stays; the loop ends once the next amplitude would not exceed
        // stopBelow. Starting from 2e-8 with a limit of 1e-8 and a decay time of 0.5 s, that is
        // after 0.5 * ln 2, about 0.35 s. A limit of 0 turns the early stop off.
        if (stopBelow > 0.0 && !(a * decay > stopBelow))
            break;
        a *= decay;
    }
    return out;
}

// Arguments of one oscillation, with decayTime in seconds and frequency in Hz; the test turns both
// into per-sample values.
struct OscillationCase
{
    const char* name;
    int start;
    double amplitude, decayTime, frequency, phase;
    Waveform wave;
    double stopBelow;
};

const OscillationCase kOscillations[] = {
    { "low sine to the end", 0, 0.6, 2.5, 60.0, 0.3, Waveform::sine, 1e-8 },
    { "high sine, short, stops early", 0, 0.01, 0.02, 9800.0, 5.9, Waveform::sine, 1e-8 },
    { "late start sine", 1323, 0.15, 1.1, 1234.5, 2.0, Waveform::sine, 1e-8 },
    { "cosine, no stop", 551, 0.15, 0.05, 10000.0, 1.0, Waveform::cosine, 0.0 },
    { "cosine, long", 17, 0.05, 4.1, 40.0, 4.4, Waveform::cosine, 0.0 },
    { "near Nyquist", 0, 0.2, 3.0, 11000.0, 0.0, Waveform::sine, 1e-8 },
    { "tiny amplitude stops soon", 0, 2e-8, 0.5, 440.0, 1.0, Waveform::sine, 1e-8 },
    { "start on the last sample", kLength - 1, 0.3, 1.0, 440.0, 1.0, Waveform::cosine, 0.0 },
};
} // namespace

TEST (ImpulseResponseBuilder, PhasorOscillationMatchesTheDirectFormulaToFloatRounding)
{
    for (const auto& c : kOscillations)
    {
        SCOPED_TRACE (c.name);
        const double decay = std::exp (-1.0 / (c.decayTime * ImpulseResponseBuilder::kSampleRate));
        const double step = juce::MathConstants<double>::twoPi * c.frequency / ImpulseResponseBuilder::kSampleRate;

        ImpulseResponseBuilder builder;
        builder.addDampedOscillation (c.start, c.amplitude, decay, c.phase, step, c.wave, c.stopBelow);
        const auto fast = builder.getSamples();
        const auto direct = directOscillation (c.start, c.amplitude, decay, c.phase, step, c.wave, c.stopBelow);

        ASSERT_EQ (fast.size(), direct.size());
        // The limit on the worst error scales with the amplitude: at 2e-8 it is 3e-15, so stopping
        // at another sample than the reference would usually show as well.
        double worst = 0.0;
        int worstIndex = 0;
        for (size_t i = 0; i < fast.size(); ++i)
        {
            const double error = std::abs ((double) fast[i] - direct[i]);
            if (error > worst)
            {
                worst = error;
                worstIndex = (int) i;
            }
        }
        // Float rounding of values up to the amplitude is about 6e-8 of it.
        EXPECT_LE (worst, 1.5e-7 * c.amplitude) << "at sample " << worstIndex;

        for (int i = 0; i < c.start; ++i)
            ASSERT_EQ (fast[(size_t) i], 0.0f) << "written before the start, at " << i;
    }
}

TEST (ImpulseResponseBuilder, OscillationsAddUp)
{
    const double decay = std::exp (-1.0 / 22050.0);
    ImpulseResponseBuilder both, first, second;
    both.addDampedOscillation (0, 0.2, decay, 0.1, 0.05, Waveform::sine, 1e-8);
    both.addDampedOscillation (100, 0.3, decay, 0.7, 0.21, Waveform::cosine, 0.0);
    first.addDampedOscillation (0, 0.2, decay, 0.1, 0.05, Waveform::sine, 1e-8);
    second.addDampedOscillation (100, 0.3, decay, 0.7, 0.21, Waveform::cosine, 0.0);

    // Samples 0 and 97 lie before the second start at 100 and hold the first oscillation alone;
    // later ones hold both. The tolerance allows for the sums being rounded to float in different
    // places.
    for (size_t i = 0; i < (size_t) kLength; i += 97)
        EXPECT_NEAR (both.getSamples()[i], first.getSamples()[i] + second.getSamples()[i], 1e-7);
}

TEST (ImpulseResponseBuilder, FinishFadesTheLastQuarterAndNormalisesThePeak)
{
    ImpulseResponseBuilder builder;
    // A constant of -2 has its peak on the negative side, so the expected -0.5 shows that the
    // magnitude sets the gain (0.5 / 2 = 0.25) and the sign survives.
    for (auto& s : builder.getSamples())
        s = -2.0f;

    ImageAnalysisResult result;
    builder.finishInto (result, 1e-6);

    ASSERT_EQ (result.impulseResponse.size(), (size_t) kLength);
    EXPECT_EQ (result.impulseResponseSampleRate, 22050.0);

    const auto& ir = result.impulseResponse;
    EXPECT_FLOAT_EQ (ir[0], -0.5f);
    EXPECT_FLOAT_EQ (ir[33074], -0.5f);
    EXPECT_FLOAT_EQ (ir[33075], -0.5f); // the fade starts at full gain
    EXPECT_NEAR (ir[33075 + 11025 / 2], -0.25f, 1e-4f);
    EXPECT_NEAR (ir[44099], 0.0f, 1e-7f);
    // The values are negative, so a falling gain makes them rise towards 0.
    for (size_t i = 33076; i < ir.size(); ++i)
        ASSERT_GE (ir[i], ir[i - 1]) << "fade not monotonic at " << i;
}

TEST (ImpulseResponseBuilder, PeakBelowTheThresholdIsLeftAlone)
{
    struct Case
    {
        float peak;
        double threshold;
        float expected;
    };
    const Case cases[] = {
        { 5e-7f, 1e-6, 5e-7f }, // too quiet for the usual threshold
        { 5e-7f, 1e-9, 0.5f },  // but scaled with the lower one
        { 2e-6f, 1e-6, 0.5f },
        { 0.0f, 1e-9, 0.0f }, // silence stays silence
    };

    for (const auto& c : cases)
    {
        ImpulseResponseBuilder builder;
        // Sample 10 lies far ahead of the fade, so only the normalising can change it: a peak of
        // 2e-6 needs a gain of 250000 to reach 0.5.
        builder.getSamples()[10] = c.peak;
        ImageAnalysisResult result;
        builder.finishInto (result, c.threshold);
        EXPECT_FLOAT_EQ (result.impulseResponse[10], c.expected) << c.peak << " / " << c.threshold;
    }
}

TEST (ImpulseResponseBuilder, SparseImpulsesStayInsideTheirRangeAndDrawOncePerQuietSample)
{
    // Envelope 1 at one impulse per sample: every covered sample gets +-amplitude.
    {
        ImpulseResponseBuilder builder;
        std::mt19937 generator (7);
        // Covers samples 500 to 1499. The rate is twice the sample rate, more than one impulse per
        // sample, so no covered sample may stay empty.
        builder.addSparseImpulses (generator, 1000, 500, ImpulseResponseBuilder::kSampleRate * 2.0, 0.25,
                                   [] (double) { return 1.0; });
        const auto& s = builder.getSamples();
        int positive = 0;
        for (int i = 0; i < kLength; ++i)
        {
            if (i < 500 || i >= 1500)
                ASSERT_EQ (s[(size_t) i], 0.0f) << i;
            else
            {
                ASSERT_EQ (std::abs (s[(size_t) i]), 0.25f) << i;
                positive += s[(size_t) i] > 0.0f ? 1 : 0;
            }
        }
        EXPECT_GT (positive, 400); // signs are balanced
        EXPECT_LT (positive, 600);
    }

    // Envelope 0: nothing lands, and exactly one number is drawn per sample.
    {
        ImpulseResponseBuilder builder;
        std::mt19937 generator (7), reference (7);
        builder.addSparseImpulses (generator, 300, 0, 200.0, 0.3, [] (double) { return 0.0; });
        // Both generators share a seed, so their next numbers agree if the call drew exactly 300;
        // an extra draw for the sign of a silent sample would put them out of step.
        reference.discard (300);
        EXPECT_EQ (generator(), reference());
        for (float s : builder.getSamples())
            ASSERT_EQ (s, 0.0f);
    }

    // A range running past the end is cut at the last sample.
    {
        ImpulseResponseBuilder builder;
        std::mt19937 generator (3);
        builder.addSparseImpulses (generator, 5000, kLength - 10, 1e9, 0.5, [] (double) { return 1.0; });
        EXPECT_EQ (builder.getSamples().size(), (size_t) kLength);
        EXPECT_NE (builder.getSamples()[(size_t) kLength - 1], 0.0f);
    }
}

TEST (ImpulseResponseBuilder, AttackDecayEnvelopeRampsThenDecays)
{
    EXPECT_DOUBLE_EQ (ImpulseResponseBuilder::attackDecayEnvelope (0.0, 0.005, 2.0), 0.0);
    // Halfway up a 5 ms attack the ramp gives 0.5, and the decay already runs from time 0. The
    // last argument is a rate per second, not a time: 2.0 * 0.0025 = 0.005 in the exponent.
    EXPECT_NEAR (ImpulseResponseBuilder::attackDecayEnvelope (0.0025, 0.005, 2.0), 0.5 * std::exp (-0.005), 1e-12);
    EXPECT_NEAR (ImpulseResponseBuilder::attackDecayEnvelope (1.0, 0.005, 2.0), std::exp (-2.0), 1e-12);
}
