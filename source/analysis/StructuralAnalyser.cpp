/*
 * Turns the edges of a picture into reverb settings, a feature vector and an impulse response. The
 * picture becomes a 256x256 brightness grid, and one Sobel pass over it fills two grids, edge
 * strength and edge angle, along with running sums. The sums alone set the parameters, while the
 * grids supply the strongest points for the bursts. The response is layered as bursts, then a
 * sparse tail, then 64 decaying sines, sharing one generator seeded from the sums. Changing the
 * order of the layers, or how many numbers one draws, therefore changes the random part of those
 * after it.
 */
#include "analysis/StructuralAnalyser.h"

#include "analysis/ImageRescaler.h"
#include "analysis/ImpulseResponseBuilder.h"
#include "analysis/PixelReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr int kSize = StructuralAnalyser::kSize;
constexpr int kBands = 64;
constexpr int kLateStart = 1323;                         // 60 ms at 22050 Hz
constexpr double kEdgeDensityScale = 185363.80004736633; // 65536 x 2 sqrt 2

// Centre plus outer, and the four quadrants together, add up to total apart from rounding, so
// dividing by those sums gives shares from 0 to 1. sumCos and sumSin weight the angle by edge
// strength, so faint edges hardly sway the direction.
struct EdgeSums
{
    double total = 0.0, centre = 0.0, outer = 0.0, sumCos = 0.0, sumSin = 0.0;
    double quadrant[4] {};
};
} // namespace

std::vector<StructuralAnalyser::Peak> StructuralAnalyser::strongestPeaks (const std::vector<float>& magnitudes,
                                                                          const std::vector<float>& angles,
                                                                          double threshold)
{
    std::vector<Peak> peaks;
    // Looking at one point in four leaves at most 16384 candidates and keeps direct neighbours on
    // an edge from both being taken. The test is strict, so a flat picture, with threshold 0 and
    // magnitudes of 0, gives an empty list.
    for (int y = 0; y < kSize; y += 2)
        for (int x = 0; x < kSize; x += 2)
            if (const float m = magnitudes[(size_t) (y * kSize + x)]; m > threshold)
                peaks.push_back ({ m, x, y, angles[(size_t) (y * kSize + x)] });

    // The cut below keeps the front of the list, so among equal magnitudes at the limit the grid
    // order decides which survive. An unstable sort would leave that choice to the library.
    std::stable_sort (peaks.begin(), peaks.end(),
                      [] (const Peak& a, const Peak& b) { return a.magnitude > b.magnitude; });

    if (peaks.size() > (size_t) kMaxBursts)
        peaks.resize ((size_t) kMaxBursts);
    return peaks;
}

void StructuralAnalyser::addBursts (ImpulseResponseBuilder& response, const std::vector<Peak>& peaks,
                                    std::mt19937& generator)
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    constexpr double rate = ImpulseResponseBuilder::kSampleRate;
    constexpr int length = ImpulseResponseBuilder::kLength;
    auto& samples = response.getSamples();

    for (const auto& peak : peaks)
    {
        // Distance runs from 0 at the middle to about 1 in a corner. At 22050 Hz a peak at (128,
        // 128) starts after 1 ms (sample 22) and lasts 22 samples; one at (0, 0) starts after
        // about 91 ms (sample 2006) and lasts 88.
        const double dx = peak.x - 128.0, dy = peak.y - 128.0;
        const double dist = std::sqrt (dx * dx + dy * dy) / 180.992;
        const int onset = (int) ((1.0 + 90.0 * dist) * rate * 0.001);
        const float burstLength = (float) ((1.0 + 3.0 * dist) * 0.001 * rate);
        const int burstSamples = (int) burstLength;
        // Per-sample factor that takes the burst down to e^-6, about 0.25 % of its first level, so
        // that stopping it there leaves hardly a step.
        const double decay = std::exp (-6.0 / burstLength);
        // The angle lies between 0 and pi/2, so the pitch runs from 800 Hz for a vertical edge to
        // about 7083 Hz for a horizontal one.
        const double step = twoPi * (800.0 + 4000.0 * peak.angle) / rate;
        double a = juce::jlimit (0.0, 0.5, 3.0 * peak.magnitude / 723.968);

        if (burstSamples <= 0 || onset < 0 || onset >= length)
            continue;

        // The second condition cuts a late burst at the end of the buffer. Samples are added to,
        // not overwritten, because bursts may overlap.
        for (int n = 0; n < burstSamples && n < length - onset; ++n)
        {
            const float u = ImpulseResponseBuilder::draw (generator);
            auto& sample = samples[(size_t) (onset + n)];
            sample = (float) (sample + a * (0.7 * (2.0 * u - 1.0) + 0.3 * std::sin (n * step)));
            a *= decay;
        }
    }
}

bool StructuralAnalyser::analyse (const juce::Image& image, ImageAnalysisResult& result,
                                  const AnalysisExitCheck& shouldExit)
{
    // Nothing to measure: result keeps the values it came with, and true only says that no stop
    // was asked for.
    if (image.getWidth() <= 0 || image.getHeight() <= 0)
        return true;

    std::vector<float> luminance;
    if (!ImageRescaler::luminanceGrid (image, kSize, luminance, shouldExit))
        return false;

    const auto L = [&luminance] (int row, int column) { return luminance[(size_t) (row * kSize + column)]; };

    std::vector<float> magnitudes ((size_t) (kSize * kSize));
    std::vector<float> angles ((size_t) (kSize * kSize));
    EdgeSums sums;

    // Sobel gradients; a border pixel stands in for its missing neighbour.
    for (int y = 0; y < kSize; ++y)
    {
        if (shouldExit())
            return false;

        const int up = std::max (0, y - 1), down = std::min (kSize - 1, y + 1);
        for (int x = 0; x < kSize; ++x)
        {
            const int left = std::max (0, x - 1), right = std::min (kSize - 1, x + 1);
            const float gx = (L (up, right) + 2.0f * L (y, right) + L (down, right)) -
                             (L (up, left) + 2.0f * L (y, left) + L (down, left));
            const float gy = (L (down, left) + 2.0f * L (down, x) + L (down, right)) -
                             (L (up, left) + 2.0f * L (up, x) + L (up, right));
            const float m = std::sqrt (gx * gx + gy * gy);
            // The absolute values fold opposite gradients together, so an edge from light to dark
            // counts the same as one from dark to light.
            const float theta = std::atan2 (std::abs (gy), std::abs (gx));

            magnitudes[(size_t) (y * kSize + x)] = m;
            angles[(size_t) (y * kSize + x)] = theta;

            sums.total += m;
            // The middle 128x128 points are a quarter of the grid, so evenly spread edges give M =
            // 0.25, not 0.5.
            if (y >= 64 && y <= 191 && x >= 64 && x <= 191)
                sums.centre += m;
            else
                sums.outer += m;
            // Index 0 is top left, 1 top right, 2 bottom left, 3 bottom right.
            sums.quadrant[2 * (y > 127 ? 1 : 0) + (x > 127 ? 1 : 0)] += m;
            sums.sumCos += m * std::cos ((double) theta);
            sums.sumSin += m * std::sin ((double) theta);
        }
    }

    const float E = (float) juce::jlimit (0.0, 1.0, sums.total / kEdgeDensityScale);
    const float M = sums.centre + sums.outer > 1e-9 ? (float) (sums.centre / (sums.centre + sums.outer)) : 0.5f;
    // 0 for vertical edges, 1 for horizontal ones, 0.5 at 45 degrees. A picture without edges also
    // gets 0.5, as the division would be 0 / 0.
    const float H = sums.sumCos + sums.sumSin > 1e-9 ? (float) (sums.sumSin / (sums.sumCos + sums.sumSin)) : 0.5f;

    float q[4] { 0.25f, 0.25f, 0.25f, 0.25f };
    float I = 0.0f;
    const double quadrantTotal = sums.quadrant[0] + sums.quadrant[1] + sums.quadrant[2] + sums.quadrant[3];
    if (quadrantTotal > 1e-9)
    {
        double spread = 0.0;
        for (int i = 0; i < 4; ++i)
        {
            q[i] = (float) (sums.quadrant[i] / quadrantTotal);
            spread += (q[i] - 0.25) * (q[i] - 0.25);
        }
        // Even quadrants give 0. Shares of 0.375, 0.375, 0.125 and 0.125 give a spread of 0.0625
        // with root 0.25, which already reaches 1.
        I = (float) juce::jlimit (0.0, 1.0, 4.0 * std::sqrt (spread));
    }

    result.brightness = 0.3f + 0.6f * (1.0f - E);
    result.diffusion = 0.2f + 0.7f * (1.0f - M);
    result.hfDamping = juce::jlimit (0.1f, 0.7f, 0.4f - 0.3f * E);
    result.lfDamping = juce::jlimit (0.05f, 0.5f, 0.15f + 0.3f * M);
    result.modDepth = 0.03f + 0.12f * E;
    result.modRate = 0.03f + 0.15f * E;
    result.earlyReflections = juce::jlimit (0.01f, 0.18f, 0.18f - 0.17f * E);
    result.stereoWidth = 0.3f + 0.5f * H + 0.2f * I;
    // The cap applies while E is below 0.125, so pictures with few edges share the same 0.35.
    result.shimmerAmount = juce::jlimit (0.0f, 0.35f, 0.4f * (1.0f - E));
    result.roomSize = E;

    for (int k = 0; k < 4; ++k)
    {
        // Vertical edges and uneven quadrants raise the first four lines, horizontal edges and
        // even quadrants the last four. H = 0.5 with I = 0 gives 1.0 and 1.2.
        result.lineGains[(size_t) k] = 0.7f + 0.6f * (1.0f - H) + 0.2f * I;
        result.lineGains[(size_t) k + 4] = 0.7f + 0.6f * H + 0.2f * (1.0f - I);
    }

    // Four pairs that add up to 1 each; the last pair compares the two diagonals of quadrants.
    result.featureVector = { E, 1.0f - E, H, 1.0f - H, M, 1.0f - M, q[0] + q[3], q[1] + q[2] };

    ImpulseResponseBuilder response;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    constexpr double rate = ImpulseResponseBuilder::kSampleRate;
    constexpr int length = ImpulseResponseBuilder::kLength;

    // Seeding from the sums lets the same picture give the same response. The step through int64_t
    // matters: converting a double straight to uint32_t is undefined when out of range, while
    // narrowing an integer wraps.
    std::mt19937 generator ((uint32_t) (int64_t) (100.0 * sums.total + 50.0 * sums.centre + 30.0 * sums.sumSin));

    // Twice the mean edge strength, so a peak must stand out within its own picture, whatever that
    // picture's contrast.
    const double threshold = sums.total > 0.0 ? 2.0 * sums.total / (kSize * kSize) : 0.0;
    addBursts (response, strongestPeaks (magnitudes, angles, threshold), generator);

    // Sparse tail from 60 ms on; the edgier the picture, the shorter.
    const double T = 2.0 - 1.2 * E;
    response.addSparseImpulses (generator, length - kLateStart, kLateStart, 150.0, 0.15,
                                [T] (double t) { return std::exp (-3.0 * t / T); });

    for (int k = 0; k < kBands; ++k)
    {
        if (shouldExit())
            return false;

        // Bands are evenly spaced in pitch from 80 Hz to 10 kHz. With T = 2 the lowest gets
        // amplitude 0.08 and a decay time of 0.8 s, the highest 0.0375 and 0.4 s.
        const double position = k / 63.0;
        const double f = 80.0 * std::pow (125.0, position);
        const double amplitude = 0.15 * std::min (1.0, f / 150.0) / (1.0 + 3.0 * position * position);
        const double bandDecayTime = (1.0 - 0.8 * position) * T * std::max (0.3, std::min (1.0, f / 200.0));
        const float u = ImpulseResponseBuilder::draw (generator);
        const double r = bandDecayTime > 0.1 ? std::exp (-1.0 / (bandDecayTime * rate)) : std::exp (-10.0 / rate);

        if (amplitude > 1e-8)
            response.addDampedOscillation (kLateStart, amplitude, r, twoPi * u, twoPi * f / rate,
                                           ImpulseResponseBuilder::Waveform::sine, 1e-8);
    }

    // The stop checks come before this point, so a response reaches result only from a completed
    // run.
    response.finishInto (result, 1e-6);
    return true;
}
