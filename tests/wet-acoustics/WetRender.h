#pragma once

#include "measure/Fft.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestHelpers.h"

#include <cmath>
#include <complex>
#include <functional>
#include <utility>
#include <vector>

// Renders test signals through a real processor, 100 % wet, as a host runs it: the parameters set
// before preparing, then about half a second of silence so that the fade-in and every ramp have
// settled. The silence is a whole number of blocks of every power-of-two size up to 4096, so a change
// between blocks at a multiple of the block size comes at the same sample of the signal whatever the
// block size.
namespace wet_render
{
using Settings = std::vector<std::pair<const char*, float>>;
// Called before each block with the block's first sample (counted from the signal's start).
using BetweenBlocks = std::function<void (PrismoraProcessor&, size_t)>;

constexpr double kRate = 48000.0;

// The left output for a mono signal fed to both inputs, at the given sample rate.
inline std::vector<float> render (const Settings& settings, const std::vector<float>& signal, int blockSize = 512,
                                  const BetweenBlocks& between = {}, double sampleRate = kRate)
{
    PrismoraProcessor processor;
    testing_helpers::setParameter (processor, "wetDryMix", 100.0f);
    for (const auto& [id, value] : settings)
        testing_helpers::setParameter (processor, id, value);
    processor.prepareToPlay (sampleRate, blockSize);

    const size_t settle = 4096 * 6;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    out.reserve (signal.size());
    for (size_t start = 0; start < settle + signal.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, settle + signal.size() - start);
        if (start >= settle && between)
            between (processor, start - settle);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, n);
        for (int k = 0; k < n; ++k)
        {
            const size_t t = start + (size_t) k;
            const float x = t >= settle ? signal[t - settle] : 0.0f;
            block.setSample (0, k, x);
            block.setSample (1, k, x);
        }
        processor.processBlock (block, midi);
        for (int k = 0; k < n; ++k)
            if (start + (size_t) k >= settle)
                out.push_back (block.getSample (0, k));
    }
    processor.releaseResources();
    return out;
}

// A sine of the given peak level, faded in over 50 ms.
inline std::vector<float> tone (double frequency, double seconds, double levelDb, double sampleRate = kRate)
{
    const auto length = (size_t) std::lround (seconds * sampleRate);
    const auto fade = (size_t) std::lround (0.05 * sampleRate);
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    std::vector<float> samples (length);
    for (size_t i = 0; i < length; ++i)
    {
        const double ramp = i < fade ? 0.5 - 0.5 * std::cos (M_PI * (double) i / (double) fade) : 1.0;
        samples[i] = (float) (amplitude * ramp * std::sin (2.0 * M_PI * frequency * (double) i / sampleRate));
    }
    return samples;
}

// Energy per hertz band of a stretch of signal, from its Hann-windowed spectrum.
class Spectrum
{
public:
    Spectrum (const std::vector<float>& signal, size_t from, size_t length, double sampleRate = kRate)
    {
        const size_t n = measure::Fft::nextPowerOfTwo (length);
        std::vector<std::complex<double>> data (n);
        for (size_t i = 0; i < length && from + i < signal.size(); ++i)
            data[i] = signal[from + i] * (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) length));
        measure::Fft::transform (data, false);
        power.resize (n / 2 + 1);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = std::norm (data[k]);
        binHz = sampleRate / (double) n;
    }

    double energy (double lowHz, double highHz) const
    {
        double sum = 0.0;
        for (size_t k = 0; k < power.size(); ++k)
            if ((double) k * binHz >= lowHz && (double) k * binHz < highHz)
                sum += power[k];
        return sum;
    }

    double total() const { return energy (0.0, 1.0e9); }

    // Within a third of an octave either side of a frequency.
    double around (double hz) const { return energy (hz * std::pow (2.0, -1.0 / 3.0), hz * std::pow (2.0, 1.0 / 3.0)); }

private:
    std::vector<double> power;
    double binHz = 1.0;
};
} // namespace wet_render
