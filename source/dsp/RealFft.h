#pragma once

// A real-input FFT of a fixed power-of-two size on FFTW, with the spectrum layout and signs of
// juce::dsp::FFT's real-only transforms: N samples in timeData() go to bins 0 .. N/2 in
// spectrumData(), interleaved as (re, im), unscaled, with e^(-2 pi i k n / N); the inverse reads
// those bins (taking bins 0 and N/2 as real) back into N samples, without JUCE's 1/N, which callers
// fold into a gain of their own. The plans work from one aligned buffer to another: JUCE's wrapper
// plans for unaligned arrays and runs at about half speed, and FFTW's in-place real transforms copy
// internally. They are made with FFTW_ESTIMATE, which picks the same algorithm on every run, so a
// render gives the same bytes each time.
//
// Construction and destruction plan and free (any thread: the planner is made thread-safe before the
// first plan); the transforms never allocate. One object serves one thread at a time.
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    int getSize() const noexcept { return size; }

    float* timeData() noexcept { return timeBuffer; }         // N floats
    float* spectrumData() noexcept { return spectrumBuffer; } // N + 2 floats

    // timeData() to spectrumData().
    void forward() noexcept;
    // spectrumData() (which it overwrites) to timeData(), N times the signal.
    void inverseUnscaled() noexcept;

private:
    int size;
    float* timeBuffer = nullptr;
    float* spectrumBuffer = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;
};
