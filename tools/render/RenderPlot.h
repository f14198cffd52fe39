#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

// A picture of a render: the level over time (peak and RMS per 10 ms of both channels, in dBFS) above
// a spectrogram on a logarithmic frequency axis. The audio is taken block by block as it is rendered,
// so a long render never has to be held in memory; everything needed for the picture is reduced to
// one value per 10 ms and one spectrum per pixel column (the mean of the frames that fall into it) as
// the samples go by.
// Not thread-safe: one thread feeds and draws.
class RenderPlot
{
public:
    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 700;

    static constexpr float kLevelFloorDb = -90.0f;
    static constexpr float kSpectrumFloorDb = -120.0f;
    static constexpr float kLowestFrequency = 20.0f;

    // totalSamples is the length of the whole render, known before it starts: the spectrogram's
    // columns are placed at fixed times across it.
    RenderPlot (double sampleRate, juce::int64 totalSamples);

    RenderPlot (const RenderPlot&) = delete;
    RenderPlot& operator= (const RenderPlot&) = delete;

    // Takes the first numSamples of the first two channels; a mono buffer stands for both sides.
    void addBlock (const juce::AudioBuffer<float>& block, int numSamples);

    // Analyses the last columns with silence past the end and draws the picture; the name heads it.
    juce::Image draw (const juce::String& name);

private:
    struct RowBins
    {
        int first = 0;         // bins first..last are compared when the row spans whole bins,
        int last = -1;         // otherwise (last < first) the power is interpolated at position
        float position = 0.0f; // fractional bin at the row's centre frequency
    };

    void pushSample (float left, float right);
    void closeLevelWindow();
    void analyseFrame();
    void finishColumn (int column);
    void finish();
    juce::int64 frameEnd (juce::int64 frame) const;

    void drawHeader (juce::Graphics& g, const juce::String& name) const;
    void drawLevelPanel (juce::Graphics& g) const;
    void drawSpectrogramPanel (juce::Graphics& g, juce::Image& image) const;
    void drawTimeAxis (juce::Graphics& g, juce::Rectangle<int> area) const;

    double sampleRate;
    juce::int64 totalSamples;
    double nyquist;

    // Level: one peak and one mean square per window of 10 ms.
    int levelWindowLength;
    std::vector<float> windowPeaks;
    std::vector<float> windowMeanSquares;
    float currentPeak = 0.0f;
    double currentEnergy = 0.0;
    int currentFill = 0;

    // Spectrogram: Hann-windowed frames spread evenly over the render, framesPerColumn to each pixel
    // column, overlapping by half or less.
    int fftOrder;
    int fftSize;
    juce::dsp::FFT fft;
    std::vector<float> window;
    float windowSum = 0.0f;
    std::array<std::vector<float>, 2> history; // the last fftSize samples of each channel, circular
    int historyPosition = 0;
    juce::int64 samplesSeen = 0;
    int columns;
    int rows;
    int framesPerColumn;
    juce::int64 totalFrames;
    juce::int64 nextFrame = 0;
    std::vector<RowBins> rowBins;
    std::vector<float> fftData;
    std::vector<double> columnPower;  // summed over the column's frames so far
    std::vector<float> spectrogramDb; // columns x rows, row 0 at the top

    bool finished = false;
};
