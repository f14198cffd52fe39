#pragma once

#include <vector>

// A real-input FFT of a fixed power-of-two size, with the data layout, signs and scaling of
// juce::dsp::FFT's real-only transforms: the forward transform leaves bins 0 .. N/2 interleaved as
// (re, im) in a 2N-float array, unscaled, with e^(-2 pi i k n / N); the inverse reads those bins,
// takes bins 0 and N/2 as real (like JUCE), and writes N samples scaled by 1/N. It runs as one
// complex transform of N/2 points on the even and odd samples, split into the real spectrum, with
// the butterflies on separate real and imaginary arrays so that they vectorise. JUCE's portable
// fallback, which is what Linux builds get, is several times slower.
//
// Tables and work arrays are made in the constructor; the transforms never allocate. One object
// serves one thread at a time.
class RealFft
{
public:
    explicit RealFft (int order);

    int getSize() const noexcept { return size; }

    void performRealOnlyForwardTransform (float* data) noexcept;
    void performRealOnlyInverseTransform (float* data) noexcept;

private:
    template <bool inverse>
    void transformComplex() noexcept;

    int size;
    int half;
    std::vector<int> bitReversed;
    // Butterfly twiddles of every stage in turn (stage with span h: h entries), e^(-2 pi i j / 2h).
    std::vector<float> twiddleRe, twiddleIm;
    // e^(-2 pi i k / N) for k = 0 .. N/2, for the split between the half-size and the real spectrum.
    std::vector<float> splitRe, splitIm;
    std::vector<float> workRe, workIm;
};
