/*
 * Reduces a picture to six representative colours and derives the control targets, line gains,
 * feature vector and impulse response from them. Pixels taken on a coarse grid become Lab colours,
 * k-means groups them, and the share, chroma, hue and lightness of each group drive what follows.
 * Both random generators have repeatable seeds, so the same picture gives the same record. The
 * exit check is asked between sample rows, clustering passes and palette colours, and a late stop
 * leaves the result partly written.
 */
#include "analysis/SpectralAnalyser.h"

#include "analysis/ImpulseResponseBuilder.h"
#include "analysis/PixelReader.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr int kPaletteSize = 6;
constexpr int kIterations = 20;
constexpr int kResonancesPerColour = 24;
constexpr double kTargetSamples = 4000.0;

struct Lab
{
    float L = 0.0f, a = 0.0f, b = 0.0f;
};

double squaredDistance (const Lab& p, const Lab& q) noexcept
{
    const double dL = (double) p.L - q.L, da = (double) p.a - q.a, db = (double) p.b - q.b;
    return dL * dL + da * da + db * db;
}

// Lower index wins on equal distances.
int nearestCentre (const Lab& sample, const std::array<Lab, kPaletteSize>& centres) noexcept
{
    int best = 0;
    double bestDistance = squaredDistance (sample, centres[0]);
    for (int k = 1; k < kPaletteSize; ++k)
    {
        const double d = squaredDistance (sample, centres[(size_t) k]);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

// Cube root with a straight segment near zero, where the root would become infinitely steep. The
// two pieces meet at about 0.2069.
double labCurve (double t) noexcept { return t > 0.008856 ? std::cbrt (t) : 7.787 * t + 16.0 / 116.0; }

// sRGB (D65) to CIE L*a*b*, through linear light and XYZ.
struct LabConverter
{
    // Tabulates the sRGB decoding for all 256 channel values, so converting a sample needs no
    // power function for it.
    LabConverter()
    {
        for (int c = 0; c < 256; ++c)
        {
            const double v = c / 255.0;
            linear[(size_t) c] = v <= 0.04045 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
        }
    }

    Lab operator() (PixelReader::Rgb c) const noexcept
    {
        const double R = linear[c.r], G = linear[c.g], B = linear[c.b];
        const double X = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
        const double Y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
        const double Z = 0.0193339 * R + 0.1191920 * G + 0.9503041 * B;
        // Dividing by the D65 white, which is what R = G = B = 1 yields, puts greys at a and b
        // close to 0.
        const double fx = labCurve (X / 0.95047), fy = labCurve (Y), fz = labCurve (Z / 1.08883);
        return { (float) (116.0 * fy - 16.0), (float) (500.0 * (fx - fy)), (float) (200.0 * (fy - fz)) };
    }

    std::array<double, 256> linear {};
};

// How long a colour rings, as a factor, and the frequency range in Hz its resonances span.
struct HueClass
{
    double durationFactor, lowest, highest;
};

HueClass hueClassOf (double chroma, double hue) noexcept
{
    // Maps the angle from -pi..pi to 0..1, so hue 0 gives 0.5. The values 0 and 1 are the same
    // direction, which is why the first hue range below tests both ends.
    const double hn = (hue + juce::MathConstants<double>::pi) / juce::MathConstants<double>::twoPi;
    // Near grey the hue angle swings with tiny changes of a and b, so chroma is tested before hue.
    if (chroma < 10.0)
        return { 1.0, 300.0, 4000.0 };
    if (hn < 0.15 || hn > 0.85)
        return { 2.0, 60.0, 800.0 };
    if (hn < 0.3)
        return { 1.5, 200.0, 2000.0 };
    if (hn < 0.5)
        return { 1.0, 400.0, 5000.0 };
    if (hn < 0.7)
        return { 0.7, 1000.0, 8000.0 };
    return { 0.5, 2000.0, 11000.0 };
}
} // namespace

bool SpectralAnalyser::analyse (const juce::Image& image, ImageAnalysisResult& result,
                                const AnalysisExitCheck& shouldExit)
{
    // Returning true leaves the defaults in the record and lets the caller carry on with them.
    if (image.getWidth() <= 0 || image.getHeight() <= 0)
        return true;

    const PixelReader reader (image);
    const int width = reader.getWidth();
    const int height = reader.getHeight();
    const int64_t area = (int64_t) width * (int64_t) height;
    // The same step in both directions gives roughly 4000 samples. For 1920x1080 the root is 22.8,
    // so the step is 22 and the grid 88 x 50 = 4400 samples; small pictures use every pixel.
    const int step = std::max (1, (int) std::sqrt ((double) area / kTargetSamples));

    const LabConverter toLab;
    std::vector<Lab> samples;
    samples.reserve ((size_t) kTargetSamples);

    for (int y = 0; y < height; y += step)
    {
        if (shouldExit())
            return false;

        for (int x = 0; x < width; x += step)
            samples.push_back (toLab (reader.rgbAt (x, y)));
    }

    const size_t count = samples.size();
    // Six centres need at least six samples; smaller pictures keep the defaults.
    if (count <= 5)
        return true;

    // k-means++ seeding with a fixed seed, so the same picture always gives the same palette.
    std::mt19937 clustering (42);
    std::array<Lab, kPaletteSize> centres {};
    centres[0] = samples[clustering() % count];

    std::vector<double> nearest (count);
    for (int chosen = 1; chosen < kPaletteSize; ++chosen)
    {
        if (shouldExit())
            return false;

        double sum = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            double d = squaredDistance (samples[i], centres[0]);
            for (int k = 1; k < chosen; ++k)
                d = std::min (d, squaredDistance (samples[i], centres[(size_t) k]));
            nearest[i] = d;
            sum += d;
        }

        // Picks a sample with a chance proportional to its squared distance from the nearest
        // centre. Distances 0, 1 and 3 with a draw of 0.5 give target 2, and the running sum 0, 1,
        // 4 reaches it at the third sample. In a uniform picture the sum is 0 and the first sample
        // is picked again.
        const double target = ImpulseResponseBuilder::draw (clustering) * sum;
        size_t pick = 0;
        double running = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            running += nearest[i];
            if (running >= target)
            {
                pick = i;
                break;
            }
        }
        centres[(size_t) chosen] = samples[pick];
    }

    // A fixed number of passes with no convergence test.
    for (int iteration = 0; iteration < kIterations; ++iteration)
    {
        if (shouldExit())
            return false;

        std::array<double, kPaletteSize> sumL {}, sumA {}, sumB {};
        std::array<int64_t, kPaletteSize> members {};
        for (const auto& s : samples)
        {
            const auto k = (size_t) nearestCentre (s, centres);
            sumL[k] += s.L;
            sumA[k] += s.a;
            sumB[k] += s.b;
            ++members[k];
        }

        // A centre without members stays where it was, which avoids a division by zero. Duplicate
        // centres end up this way, since ties go to the lower index.
        for (size_t k = 0; k < (size_t) kPaletteSize; ++k)
            if (members[k] > 0)
                centres[k] = { (float) (sumL[k] / (double) members[k]), (float) (sumA[k] / (double) members[k]),
                               (float) (sumB[k] / (double) members[k]) };
    }

    // The last pass moved the centres after assigning the samples, so the members are counted
    // again against the final palette.
    std::array<int64_t, kPaletteSize> members {};
    for (const auto& s : samples)
        ++members[(size_t) nearestCentre (s, centres)];

    std::array<double, kPaletteSize> share {}, chroma {}, hue {};
    double warm = 0.0, cool = 0.0, neutral = 0.0, lightSum = 0.0, colourSum = 0.0;
    for (size_t k = 0; k < (size_t) kPaletteSize; ++k)
    {
        const auto& c = centres[k];
        share[k] = (double) members[k] / (double) count;
        chroma[k] = std::sqrt ((double) c.a * c.a + (double) c.b * c.b);
        hue[k] = std::atan2 ((double) c.b, (double) c.a);

        // The order decides mixed cases: a = 20, b = 20 is warm, a = 20, b = -15 is cool, and a =
        // 20, b = 5 is neutral. Each share goes to exactly one sum, so the three add up to 1 apart
        // from rounding.
        if (c.a > 10.0f && c.b > 10.0f)
            warm += share[k];
        else if (c.a < -5.0f || c.b < -10.0f)
            cool += share[k];
        else
            neutral += share[k];

        lightSum += share[k] * c.L;
        colourSum += share[k] * chroma[k];
    }

    const float W = (float) warm;
    const float Cool = (float) cool;
    const float N = (float) neutral;
    const float light = (float) juce::jlimit (0.0, 1.0, lightSum / 100.0);
    const float colour = (float) juce::jlimit (0.0, 1.0, colourSum / 80.0);
    // The factor 6 turns an even share of 1/6 into 1. A share of 0.1 at hue 0 gives 6 x 0.1 x 0.5
    // = 0.3.
    const auto hueWeight = [&] (size_t k)
    {
        return (float) juce::jlimit (
            0.0, 1.0, 6.0 * share[k] * (hue[k] + juce::MathConstants<double>::pi) / juce::MathConstants<double>::twoPi);
    };

    // The unclamped targets rely on their weights adding up to at most 1, as in 0.25 + 0.5 + 0.25
    // here; raising a weight may call for a limit.
    result.brightness = 0.25f + 0.5f * W + 0.25f * light;
    result.diffusion = 0.25f + 0.5f * Cool + 0.2f * colour;
    result.hfDamping = juce::jlimit (0.1f, 0.7f, 0.5f - 0.35f * Cool);
    result.lfDamping = juce::jlimit (0.05f, 0.6f, 0.4f - 0.35f * W);
    result.modDepth = 0.03f + 0.12f * colour;
    result.modRate = 0.03f + 0.15f * colour;
    result.earlyReflections = 0.02f + 0.15f * W;
    result.stereoWidth = 0.3f + 0.5f * colour + 0.2f * Cool;
    result.shimmerAmount = juce::jlimit (0.0f, 0.3f, 0.3f * W + 0.15f * colour);
    result.roomSize = 0.3f + 0.5f * N;

    // Eight lines share six colours, so the first two colours serve twice.
    constexpr size_t kGainColours[ImageAnalysisResult::kNumLines] = { 0, 1, 2, 3, 4, 5, 0, 1 };
    for (size_t line = 0; line < (size_t) ImageAnalysisResult::kNumLines; ++line)
    {
        const size_t k = kGainColours[line];
        // A grey colour with an even share gets 0.7 + 0.3 = 1. A dominant vivid one can reach 2.8,
        // which the topology stage later brings into its own range.
        result.lineGains[line] = (float) (0.7 + 1.8 * share[k] + std::min (0.3, chroma[k] / 100.0));
    }

    result.featureVector = { W, Cool, colour, 1.0f - colour, light, 1.0f - light, hueWeight (0), hueWeight (1) };

    // Seeding from the palette ties the noise and phases to the picture's colours.
    uint32_t seed = 0;
    for (const auto& c : centres)
        seed += (uint32_t) (int64_t) (1000.0 * std::abs ((double) c.a) + 500.0 * std::abs ((double) c.b));

    ImpulseResponseBuilder response;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    constexpr double rate = ImpulseResponseBuilder::kSampleRate;
    std::mt19937 generator (seed);

    // This layer draws first from the generator that also supplies the phases below, so changing
    // the order of the layers changes the response.
    response.addSparseImpulses (generator, ImpulseResponseBuilder::kLength, 0, 180.0, 0.2,
                                [] (double t) { return ImpulseResponseBuilder::attackDecayEnvelope (t, 0.003, 1.8); });

    // Each palette colour rings in a frequency range chosen by its hue, longer for lighter colours.
    for (size_t k = 0; k < (size_t) kPaletteSize; ++k)
    {
        if (shouldExit())
            return false;

        const auto hueClass = hueClassOf (chroma[k], hue[k]);
        // Lightness 0..100 scales the time by 0.5..1.5. A colour with L = 50 and a duration factor
        // of 2 gets 1 x 2 x 2.5 = 5 seconds.
        const double T = (centres[k].L / 100.0 + 0.5) * hueClass.durationFactor * 2.5;
        const double weight = share[k] * (chroma[k] / 150.0 + 0.4) * 0.2;

        for (int n = 0; n < kResonancesPerColour; ++n)
        {
            const double position = n / 23.0;
            // Equal frequency ratios from lowest at n = 0 to highest at n = 23. The highest range
            // ends at 11000 Hz, just below half the sample rate, 11025 Hz.
            const double f = hueClass.lowest * std::pow (hueClass.highest / hueClass.lowest, position);
            // The decay per sample that falls to 1/e after the given time, at least 0.1 s. Higher
            // resonances die sooner: with T = 5 the lowest takes 5 s and the highest 2 s.
            const double r = std::exp (-1.0 / (std::max (0.1, (1.0 - 0.6 * position) * T) * rate));
            // Drawn before the amplitude test, so a skipped resonance still uses up its number and
            // the later phases do not shift.
            const float u = ImpulseResponseBuilder::draw (generator);
            const double amplitude = weight / (1.0 + 2.0 * position * position) / 24.0;

            // Colours without members have weight 0 and are skipped here, as is anything already
            // at or below the level where an oscillation stops.
            if (amplitude > 1e-8)
                response.addDampedOscillation (0, amplitude, r, twoPi * u, twoPi * f / rate,
                                               ImpulseResponseBuilder::Waveform::sine, 1e-8);
        }
    }

    response.finishInto (result, 1e-6);
    return true;
}
