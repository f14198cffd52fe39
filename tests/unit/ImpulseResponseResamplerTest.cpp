/*
 * Checks that resampling an impulse response changes its number of samples but not its loudness,
 * duration or pitch. Sine tones are sent through several rate changes, then energy is compared per
 * second and pitch is measured by counting zero crossings. Inputs with nothing to convert must
 * come back as they were.
 */
#include "dsp/ImpulseResponseResampler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
double energy (const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += (double) v * v;
    return sum;
}

// Frequency of the strongest sinusoid, from zero crossings over the middle of the buffer.
double crossingFrequency (const std::vector<float>& x, double rate)
{
    int crossings = 0;
    // Only the middle half counts, away from the edges. A sine crosses zero twice per period: 9000
    // crossings in 0.5 s are 9000 / 2 / 0.5 = 9000 Hz.
    const size_t start = x.size() / 4, end = 3 * x.size() / 4;
    for (size_t i = start + 1; i < end; ++i)
        crossings += (x[i - 1] < 0.0f) != (x[i] < 0.0f);
    return crossings / 2.0 / ((double) (end - start) / rate);
}
} // namespace

TEST (ImpulseResponseResampler, KeepsEnergyLengthAndPitchAcrossRates)
{
    struct Case
    {
        double from, to, toneHz;
    };
    const Case cases[] = { { 22050.0, 44100.0, 9000.0 },
                           { 22050.0, 48000.0, 1000.0 },
                           { 22050.0, 96000.0, 10000.0 },
                           { 48000.0, 44100.0, 5000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.to);
        const size_t n = 22050;
        std::vector<float> tone (n);
        for (size_t i = 0; i < n; ++i)
            tone[i] = 0.5f * (float) std::sin (2.0 * M_PI * c.toneHz * (double) i / c.from);

        const auto out = ImpulseResponseResampler::resample (tone, c.from, c.to);
        // From 48000 to 44100 the exact length is 20258.4, which rounds to 20258.
        ASSERT_EQ (out.size(), (size_t) std::llround ((double) n * c.to / c.from));

        // Energy per second is kept (within 0.2 dB), including a tone near the top of the band.
        const double powerIn = energy (tone) / c.from, powerOut = energy (out) / c.to;
        EXPECT_NEAR (10.0 * std::log10 (powerOut / powerIn), 0.0, 0.2);
        EXPECT_NEAR (crossingFrequency (out, c.to), c.toneHz, c.toneHz * 0.01);
    }
}

TEST (ImpulseResponseResampler, EqualRatesAndEmptyInputPassThrough)
{
    const std::vector<float> x { 0.1f, -0.2f, 0.3f };
    EXPECT_EQ (ImpulseResponseResampler::resample (x, 44100.0, 44100.0), x);
    EXPECT_TRUE (ImpulseResponseResampler::resample ({}, 22050.0, 44100.0).empty());
    // A rate of 0 gives no usable ratio, so the input is returned unchanged.
    EXPECT_EQ (ImpulseResponseResampler::resample (x, 0.0, 44100.0), x);
}
