#pragma once

// A real-input FFT of a fixed power-of-two size on FFTW, with the data layout, signs and scaling of
// juce::dsp::FFT's real-only transforms: the forward transform leaves bins 0 .. N/2 interleaved as
// (re, im), unscaled, with e^(-2 pi i k n / N); the inverse reads those bins, takes bins 0 and N/2
// as real, and writes N samples scaled by 1/N. Unlike JUCE's wrapper, which plans for unaligned
// arrays and so runs at about half speed, the plans here work on the object's own aligned buffer.
// They are made with FFTW_ESTIMATE, which picks the same algorithm on every run, so a render gives
// the same bytes each time.
//
// Construction and destruction plan and free (any thread: the planner is made thread-safe before the
// first plan); the transforms never allocate. One object serves one thread at a time.
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    int getSize() const noexcept { return size; }

    // The object's 2N-float aligned buffer. Transforms of this buffer run in place without copying;
    // any other array is copied through it.
    float* data() noexcept { return buffer; }

    void performRealOnlyForwardTransform (float* data) noexcept;
    void performRealOnlyInverseTransform (float* data) noexcept;

    // The same transforms between two buffers of the object's, which is faster than in place (FFTW
    // copies internally there): N samples in timeData(), bins 0 .. N/2 interleaved in spectrumData().
    float* timeData() noexcept { return timeBuffer; }
    float* spectrumData() noexcept { return spectrumBuffer; }
    // timeData() to spectrumData(), unscaled.
    void forward() noexcept;
    // spectrumData() (which it overwrites) to timeData(), without the 1/N: the caller folds it into
    // its own gain.
    void inverseUnscaled() noexcept;

private:
    int size;
    float* buffer = nullptr;
    float* timeBuffer = nullptr;
    float* spectrumBuffer = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
    void* outOfPlaceForwardPlan = nullptr;
    void* outOfPlaceInversePlan = nullptr;

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;
};
