/*
 * Checks the project's real FFT against JUCE's on random input, checks that a forward and an
 * inverse pass give back N times the samples, and checks the array forms of atan2, sine and cosine
 * against the standard library. A transform is used through the buffers it exposes: fill
 * timeData(), call forward(), read spectrumData(); or fill spectrumData(), call inverseUnscaled(),
 * read timeData(). Every generator has a fixed seed, so a failure repeats.
 */
#include "dsp/RealFft.h"
#include "dsp/simd/PhaseMath.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

// Our transforms must give JUCE's real-only transforms' bins, signs and reading of the spectrum on
// the way back (apart from the 1/N, which the inverse leaves to the caller).
TEST (RealFft, MatchesJuceForwardAndInverse)
{
    for (int order : { 4, 7, 10, 11 })
    {
        // The order is the base-2 logarithm of the size: 4, 7, 10 and 11 give 16, 128, 1024 and
        // 2048 samples.
        const int n = 1 << order;
        RealFft ours (order);
        juce::dsp::FFT theirs (order);
        std::mt19937 rng ((unsigned) order);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

        // JUCE's real-only transforms work in place and need room for 2N floats, though only the
        // first N hold samples.
        std::vector<float> b ((size_t) (2 * n), 0.0f);
        for (int i = 0; i < n; ++i)
            b[(size_t) i] = ours.timeData()[i] = dist (rng);
        ours.forward();
        theirs.performRealOnlyForwardTransform (b.data(), true);
        // The bins of a noise signal grow as the square root of N, and rounding with them, so the
        // tolerance does too: 45.3 * 8e-6, about 3.6e-4, at N = 2048.
        const float scale = std::sqrt ((float) n);
        // N/2 + 1 complex bins take N + 2 floats, so the last index is n + 1.
        for (int i = 0; i <= n + 1; ++i)
            ASSERT_NEAR (ours.spectrumData()[i], b[(size_t) i], 2.0e-6f * scale * 4.0f)
                << "order " << order << ", float " << i;

        // A spectrum with imaginary parts in bins 0 and N/2 too, which both read as real.
        std::vector<float> c ((size_t) (2 * n), 0.0f);
        for (int i = 0; i <= n + 1; ++i)
            c[(size_t) i] = ours.spectrumData()[i] = dist (rng);
        ours.inverseUnscaled();
        theirs.performRealOnlyInverseTransform (c.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (ours.timeData()[i] / (float) n, c[(size_t) i], 1.0e-6f)
                << "order " << order << ", sample " << i;
    }
}

TEST (RealFft, ForwardThenInverseGivesNTimesTheSamples)
{
    constexpr int n = 2048;
    RealFft fft (11);
    std::vector<float> x ((size_t) n);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = fft.timeData()[i] = dist (rng);
    fft.forward();
    fft.inverseUnscaled();
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (fft.timeData()[i] / (float) n, x[(size_t) i], 2.0e-6f) << i;
}

TEST (PhaseMath, Atan2SinAndCosAgreeWithTheLibrary)
{
    std::mt19937 rng (8);
    std::uniform_real_distribution<float> dist (-1000.0f, 1000.0f);
    // 4099 is 8 * 512 + 3, so a loop that works in fours or eights also has a remainder to do.
    const int n = 4099;
    std::vector<float> y ((size_t) n), x ((size_t) n), angle ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // Every seventh y is a million times smaller, which brings in angles very close to 0 and
        // to plus or minus pi.
        y[(size_t) i] = dist (rng) * (i % 7 == 0 ? 1.0e-6f : 1.0f);
        x[(size_t) i] = dist (rng);
    }
    // The axes and signed zeros, as the library returns them.
    const float edges[][2] = { { 0.0f, 1.0f },  { 0.0f, -1.0f }, { -0.0f, -1.0f }, { 1.0f, 0.0f },
                               { -1.0f, 0.0f }, { 0.0f, 0.0f },  { 3.0f, 3.0f },   { -2.0f, -2.0f } };
    for (int i = 0; i < 8; ++i)
    {
        y[(size_t) i] = edges[i][0];
        x[(size_t) i] = edges[i][1];
    }
    phasemath::atan2Array (y.data(), x.data(), angle.data(), n);
    // The wrong side of the cut fails clearly: pi where the library gives -pi (y = -0, x = -1) is
    // 6.28 away.
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (angle[(size_t) i], std::atan2 (y[(size_t) i], x[(size_t) i]), 2.0e-7f * 4.0f)
            << y[(size_t) i] << ", " << x[(size_t) i];

    std::vector<float> phase ((size_t) n), s ((size_t) n), c ((size_t) n);
    for (int i = 0; i < n; ++i)
        phase[(size_t) i] = juce::MathConstants<float>::twoPi * (float) i / (float) (n - 1);
    phasemath::sinCosArray (phase.data(), s.data(), c.data(), n);
    for (int i = 0; i < n; ++i)
    {
        ASSERT_NEAR (s[(size_t) i], std::sin (phase[(size_t) i]), 3.0e-7f) << phase[(size_t) i];
        ASSERT_NEAR (c[(size_t) i], std::cos (phase[(size_t) i]), 3.0e-7f) << phase[(size_t) i];
    }
}
