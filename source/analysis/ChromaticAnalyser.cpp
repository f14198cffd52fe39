/*
 * Turns the brightness distribution and the red-blue balance of a picture into reverb settings, a
 * feature vector and an impulse response. One pass over the pixels fills a histogram and two
 * channel totals; everything after that is computed from these alone, so moving pixels around
 * without changing them gives the same result. The random generators are seeded from the
 * histogram's moments, which makes the response repeatable for a given picture. The settings are
 * written before the response is built, so a stop during the second half leaves them filled in
 * without a finished response.
 */
#include "analysis/ChromaticAnalyser.h"

#include "analysis/ImpulseResponseBuilder.h"
#include "analysis/PixelReader.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace
{
constexpr int kLevels = 256;
// Each band covers four neighbouring levels, so kBands times 4 must equal kLevels.
constexpr int kBands = 64;

struct Moments
{
    double mean = 0.0, variance = 0.0, entropy = 0.0, standardDeviation = 0.0, skewness = 0.0;
};

// Expects shares that add up to 1. The central moments need the finished mean, hence two passes.
// Half the pixels at 0 and half at 255 give mean 127.5, variance 16256.25, entropy 1 bit and
// skewness 0.
Moments momentsOf (const std::array<double, kLevels>& p)
{
    Moments s;
    for (int i = 0; i < kLevels; ++i)
        s.mean += i * p[(size_t) i];

    double thirdMoment = 0.0;
    for (int i = 0; i < kLevels; ++i)
    {
        const double d = i - s.mean;
        s.variance += d * d * p[(size_t) i];
        thirdMoment += d * d * d * p[(size_t) i];

        // An empty level has to be skipped: log2 of 0 is minus infinity, and 0 times that is not a
        // number, which would spoil the whole sum.
        if (p[(size_t) i] > 1e-12)
            s.entropy -= p[(size_t) i] * std::log2 (p[(size_t) i]);
    }

    s.standardDeviation = std::sqrt (s.variance);
    // A picture of a single level has no spread; its skewness stays 0 instead of coming from a
    // division by zero.
    if (s.standardDeviation > 1e-6)
        s.skewness = thirdMoment / (s.standardDeviation * s.standardDeviation * s.standardDeviation);

    return s;
}

// Goes through a signed integer because a skewness can make the value negative, and converting a
// negative double straight to unsigned is undefined. The fraction is dropped and the rest wraps,
// so -1.0 becomes 4294967295.
uint32_t seedFrom (double value) { return (uint32_t) (int64_t) value; }
} // namespace

bool ChromaticAnalyser::analyse (const juce::Image& image, ImageAnalysisResult& result,
                                 const AnalysisExitCheck& shouldExit)
{
    // An empty picture counts as finished, with result left as it was; going on would divide by a
    // pixel count of zero.
    if (image.getWidth() <= 0 || image.getHeight() <= 0)
        return true;

    const PixelReader reader (image);
    const int width = reader.getWidth();
    const int height = reader.getHeight();

    // Four interleaved histograms, so that runs of equal levels do not queue on one counter; channel
    // sums in integers are exact in any order.
    std::array<std::array<int64_t, kLevels>, 4> counts {};
    int64_t redTotal = 0, blueTotal = 0;

    for (int y = 0; y < height; ++y)
    {
        if (shouldExit())
            return false;

        size_t lane = 0;
        reader.visitRow (y,
                         [&] (PixelReader::Rgb c)
                         {
                             ++counts[lane][(size_t) luminanceLevel (c)];
                             lane = (lane + 1) & 3;
                             redTotal += c.r;
                             blueTotal += c.b;
                         });
    }

    // Multiplied as doubles, so a large picture cannot overflow an int.
    const double pixelCount = (double) width * (double) height;
    std::array<double, kLevels> p {};
    for (size_t i = 0; i < (size_t) kLevels; ++i)
        p[i] = (double) (counts[0][i] + counts[1][i] + counts[2][i] + counts[3][i]) / pixelCount;

    const auto s = momentsOf (p);
    const double sumRed = redTotal / 255.0;
    const double sumBlue = blueTotal / 255.0;

    // m, e, contrast and w all lie in 0 to 1. Entropy over 256 levels is at most 8 bits, hence the
    // factor 0.125. w is 0.5 when red and blue balance, 1 for pure red and 0 for pure blue.
    const float m = (float) (s.mean / 255.0);
    const float e = (float) (s.entropy * 0.125);
    const float contrast = juce::jlimit (0.0f, 1.0f, (float) (s.standardDeviation / 128.0));
    const float w = (float) (0.5 * (1.0 + sumRed / pixelCount - sumBlue / pixelCount));

    result.brightness = 0.2f + 0.7f * m;
    result.diffusion = 0.2f + 0.7f * e;
    result.hfDamping = juce::jlimit (0.0f, 0.8f, 0.3f * (1.0f - m) + 0.4f - 0.3f * w);
    result.lfDamping = juce::jlimit (0.0f, 0.6f, 0.2f * (1.0f - w) + 0.15f);
    result.modDepth = 0.03f + 0.12f * e;
    result.modRate = 0.03f + 0.15f * contrast;
    result.earlyReflections = 0.02f + 0.15f * m;
    result.stereoWidth = 0.4f + 0.6f * e;
    result.shimmerAmount = juce::jlimit (0.0f, 0.35f, 0.5f * m * e);
    result.roomSize = contrast;

    // Each line takes 32 neighbouring levels, from dark to bright. An even share of 1/8 gives 1.3,
    // and all pixels in one slice give 5.5; DelayTopology::normaliseGains later brings such values
    // into 0.5 to 1.5.
    for (int k = 0; k < ImageAnalysisResult::kNumLines; ++k)
    {
        double share = 0.0;
        for (int i = 32 * k; i < 32 * k + 32; ++i)
            share += p[(size_t) i];
        result.lineGains[(size_t) k] = (float) (0.7 + 0.6 * 8.0 * share);
    }

    // The order counts: DelayTopology pairs entry k with delay line k and rotates the entries
    // through the rows of the matrix. A skewness of 0 maps to 0.5, with -2 and 2 at the ends.
    result.featureVector = { m,
                             1.0f - m,
                             e,
                             1.0f - e,
                             contrast,
                             w,
                             juce::jlimit (0.0f, 1.0f, (float) ((s.skewness + 2.0) / 4.0)),
                             juce::jlimit (0.0f, 1.0f, 1.0f - contrast) };

    ImpulseResponseBuilder response;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    // Sparse early impulses, about 200 a second at full envelope.
    std::mt19937 impulses (seedFrom (10000.0 * s.mean + 100.0 * s.variance + 1000.0 * s.entropy));
    response.addSparseImpulses (impulses, ImpulseResponseBuilder::kLength, 0, 200.0, 0.3,
                                [] (double t) { return ImpulseResponseBuilder::attackDecayEnvelope (t, 0.005, 2.0); });

    // One resonant mode per quarter-octave-ish slice of the grey scale, weighted by its pixel share.
    std::mt19937 modes (seedFrom (50000.0 * s.variance + 10000.0 * s.skewness));
    for (int k = 0; k < kBands; ++k)
    {
        if (shouldExit())
            return false;

        const size_t bin = (size_t) (4 * k);
        const double weight = 16.0 * (p[bin] + p[bin + 1] + p[bin + 2] + p[bin + 3]);
        // Skipped before the draw below, so an empty band uses up no random number. Drawing first
        // would change the phase of every later band.
        if (weight < 1e-5)
            continue;

        // Runs from 0 to 1 over the bands, and f rises geometrically from 60 Hz to 10 kHz.
        const double position = k / 63.0;
        const float f = 60.0f * std::pow (500.0f / 3.0f, (float) position);
        const double amplitude = std::min (1.0, f / 150.0) * 0.08 * weight / (1.0 + 4.0 * position * position);
        const double decayTime = std::max (0.3, std::min (1.0, f / 200.0)) * (1.0 - 0.85 * position) * (1.5 + m);
        const float u = ImpulseResponseBuilder::draw (modes);
        // The factor per sample that lets the oscillation fall to 1/e after decayTime seconds.
        const double r = decayTime > 0.1 ? std::exp (-1.0 / (decayTime * ImpulseResponseBuilder::kSampleRate))
                                         : std::exp (-10.0 / ImpulseResponseBuilder::kSampleRate);

        if (amplitude > 1e-8)
            response.addDampedOscillation (0, amplitude, r, twoPi * u, twoPi * f / ImpulseResponseBuilder::kSampleRate,
                                           ImpulseResponseBuilder::Waveform::sine, 1e-8);
    }

    response.finishInto (result, 1e-6);
    return true;
}
