/*
 * Measures how fine, how directional and how uneven the texture of a picture is, and turns that
 * into reverb settings, a feature vector and an impulse response. The picture becomes a 256x256
 * brightness grid, cut into 1024 blocks of 8x8 that go through a DCT. The blocks are boiled down
 * to two tables, the mean size M and the variance V of each coefficient, and the later steps work
 * from these. Sums over the tables give the settings. The response adds a sparse layer and then 63
 * resonances, sharing one seeded generator, so their order matters.
 */
#include "analysis/TexturalAnalyser.h"

#include "analysis/ImageRescaler.h"
#include "analysis/ImpulseResponseBuilder.h"
#include "analysis/PixelReader.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

// Coefficient X[a][b] of a block: a is the vertical frequency (it pairs with the row index y), b the
// horizontal one (it pairs with the column index x). So rowShare, the coefficients with a = 0, holds
// detail that varies along rows only (vertical stripes), and columnShare (b = 0) detail that varies
// down the columns only (horizontal stripes).

namespace
{
constexpr int kSize = 256;
constexpr int kBlock = 8;
constexpr int kCoefficients = kBlock * kBlock;
constexpr int kBlocksPerSide = kSize / kBlock;
constexpr double kBlockCount = kBlocksPerSide * kBlocksPerSide;

struct CoefficientStats
{
    std::array<double, kCoefficients> meanAbs {}, variance {};
};

// Orthonormal 8x8 DCT-II basis: basis[u][k] = c(u) cos((2k + 1) u pi / 16).
std::array<std::array<double, kBlock>, kBlock> makeBasis()
{
    std::array<std::array<double, kBlock>, kBlock> basis {};
    // The row for u = 0 is constant, so it needs the smaller factor 1 / sqrt 8 to have unit length
    // like the cosine rows.
    for (int u = 0; u < kBlock; ++u)
        for (int k = 0; k < kBlock; ++k)
            basis[(size_t) u][(size_t) k] =
                (u == 0 ? 0.35355339 : 0.5) * std::cos ((2 * k + 1) * u * juce::MathConstants<double>::pi / 16.0);
    return basis;
}
} // namespace

bool TexturalAnalyser::analyse (const juce::Image& image, ImageAnalysisResult& result,
                                const AnalysisExitCheck& shouldExit)
{
    // A picture smaller than one block in either direction leaves result untouched and still
    // counts as completed.
    if (image.getWidth() < kBlock || image.getHeight() < kBlock)
        return true;

    std::vector<float> luminance;
    if (!ImageRescaler::luminanceGrid (image, kSize, luminance, shouldExit))
        return false;

    const auto basis = makeBasis();
    std::array<double, kCoefficients> absSum {}, squareSum {};

    for (int blockRow = 0; blockRow < kBlocksPerSide; ++blockRow)
    {
        if (shouldExit())
            return false;

        for (int blockColumn = 0; blockColumn < kBlocksPerSide; ++blockColumn)
        {
            // The block is read in place, so its rows lie kSize apart. Block row 1, column 2
            // starts at 2048 + 16 = 2064.
            const float* origin = luminance.data() + (size_t) (blockRow * kBlock * kSize + blockColumn * kBlock);

            // Separable: along each row first (b), then down the columns (a).
            double alongRows[kBlock][kBlock];
            // Two passes of 512 multiplications replace the 4096 a direct sum would need for the
            // block.
            for (int y = 0; y < kBlock; ++y)
                for (int b = 0; b < kBlock; ++b)
                {
                    double sum = 0.0;
                    for (int x = 0; x < kBlock; ++x)
                        sum += origin[y * kSize + x] * basis[(size_t) b][(size_t) x];
                    alongRows[y][b] = sum;
                }

            for (int a = 0; a < kBlock; ++a)
                for (int b = 0; b < kBlock; ++b)
                {
                    double X = 0.0;
                    for (int y = 0; y < kBlock; ++y)
                        X += basis[(size_t) a][(size_t) y] * alongRows[y][b];

                    absSum[(size_t) (a * kBlock + b)] += std::abs (X);
                    squareSum[(size_t) (a * kBlock + b)] += X * X;
                }
        }
    }

    std::array<double, kCoefficients> M {}, V {};
    for (size_t i = 0; i < (size_t) kCoefficients; ++i)
    {
        M[i] = absSum[i] / kBlockCount;
        // This is the variance of the absolute value, so a coefficient that merely flips its sign
        // between blocks counts as steady. Sizes alternating between 1 and 3 give M = 2, a mean
        // square of 5 and V = 1.
        V[i] = squareSum[i] / kBlockCount - M[i] * M[i];
    }
    // V[0] keeps its value, so the loops below have to go on skipping index 0.
    M[0] = 0.0; // the block means take no part in the texture measures

    // T is the total of the mean sizes, the divisor for the shares below, not a time.
    double T = 0.0, maxM = 0.0, lowSum = 0.0, highSum = 0.0, varianceSum = 0.0;
    double rowSum = 0.0, columnSum = 0.0, crossSum = 0.0;
    std::array<double, ImageAnalysisResult::kNumLines> bandSum {};

    for (int a = 0; a < kBlock; ++a)
        for (int b = 0; b < kBlock; ++b)
        {
            const size_t i = (size_t) (a * kBlock + b);
            if (i == 0)
                continue;

            T += M[i];
            maxM = std::max (maxM, M[i]);
            varianceSum += V[i];

            // Runs from 1 to 14. Order 4 counts as neither low nor high and is what remains for
            // mid; halving the order sorts the coefficients into eight bands.
            const int order = a + b;
            if (order <= 3)
                lowSum += M[i];
            if (order >= 5)
                highSum += M[i];
            bandSum[(size_t) (order / 2)] += M[i];

            if (a == 0)
                rowSum += M[i];
            else if (b == 0)
                columnSum += M[i];
            else
                crossSum += M[i];
        }

    // A flat picture has no maximum to scale by. Dividing by 1 instead leaves m at practically 0,
    // so the resonances come out silent.
    if (maxM < 1e-9)
        maxM = 1.0;

    // Without texture both shares become 0.5, which leaves mid at 0.
    const double low = T > 1e-6 ? lowSum / T : 0.5;
    const double high = T > 1e-6 ? highSum / T : 0.5;
    const double mid = juce::jlimit (0.0, 1.0, 1.0 - low - high);
    const double varM = juce::jlimit (0.0, 1.0, 10.0 * varianceSum);

    // The number of coefficients in each band, index 0 left out: band 1 takes orders 2 and 3, so 3
    // + 4 = 7. The sizes add up to 63 and must follow any change to the banding above. They turn
    // each sum into a mean relative to maxM, which keeps the line gains between 0.7 and 1.3.
    constexpr int kBandSizes[ImageAnalysisResult::kNumLines] = { 2, 7, 11, 15, 13, 9, 5, 1 };
    for (size_t k = 0; k < (size_t) ImageAnalysisResult::kNumLines; ++k)
    {
        const double band = bandSum[k] / (kBandSizes[k] * maxM + 1e-6);
        result.lineGains[k] = (float) (0.7 + 0.6 * band);
    }

    const float lowF = (float) low, highF = (float) high, varF = (float) varM;

    result.brightness = 0.3f + 0.5f * lowF;
    result.diffusion = 0.2f + 0.6f * highF;
    result.hfDamping = juce::jlimit (0.1f, 0.6f, 0.35f - 0.25f * highF);
    result.lfDamping = juce::jlimit (0.05f, 0.4f, 0.15f + 0.15f * lowF);
    result.modDepth = 0.03f + 0.1f * varF;
    result.modRate = 0.03f + 0.12f * highF;
    result.earlyReflections = 0.02f + 0.12f * (1.0f - highF);
    result.stereoWidth = 0.4f + 0.4f * varF;
    result.shimmerAmount = juce::jlimit (0.0f, 0.3f, 0.35f * lowF);
    result.roomSize = 0.3f + 0.5f * highF;

    // Entries 4 to 6 are the shares of vertical stripes, horizontal stripes and mixed detail. The
    // small term in the divisor makes them 0 for a flat picture.
    result.featureVector = { lowF,
                             highF,
                             varF,
                             1.0f - varF,
                             (float) (rowSum / (T + 1e-6)),
                             (float) (columnSum / (T + 1e-6)),
                             (float) (crossSum / (T + 1e-6)),
                             (float) mid };

    ImpulseResponseBuilder response;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    constexpr double rate = ImpulseResponseBuilder::kSampleRate;
    constexpr int length = ImpulseResponseBuilder::kLength;
    // The block means are left out of both sums, so the seed depends on texture, and the same
    // picture repeats its noise and phases.
    std::mt19937 generator ((uint32_t) (int64_t) (5000.0 * lowSum + 10000.0 * T));

    response.addSparseImpulses (generator, length, 0, 160.0, 0.2,
                                [] (double t) { return ImpulseResponseBuilder::attackDecayEnvelope (t, 0.004, 2.0); });

    // One resonance per coefficient: higher and slightly later the finer the detail, longer the
    // stronger and steadier the coefficient is across the blocks.
    for (int a = 0; a < kBlock; ++a)
        for (int b = 0; b < kBlock; ++b)
        {
            if (a == 0 && b == 0)
                continue;

            const size_t i = (size_t) (a * kBlock + b);
            const double m = M[i] / maxM;
            const double v = V[i] / (maxM * maxM + 1e-9);
            // The divisor is 7 sqrt 2, the distance of the farthest coefficient, so position ends
            // at 1. a = 1, b = 0 gives about 0.10 and 70 Hz; a = b = 7 gives 10 kHz. Coefficients
            // equally far out, such as (3, 4) and (0, 5), share a frequency and differ in phase.
            const double position = std::sqrt ((double) (a * a + b * b)) / 9.899495;
            const double f = 40.0 * std::pow (250.0, position);
            // A coefficient that is strong in only a few blocks can have v above 2, which makes
            // this negative: m = 1 and v = 3 give -1.9 s. The floor of 0.05 s below then keeps r
            // under 1, without which the resonance would grow.
            const double decayTime = (1.0 - 0.5 * v) * 4.0 * m + 0.1;
            const double r = std::exp (-1.0 / (std::max (0.05, decayTime) * rate));
            // Drawn before the onset test, so leaving out a resonance would not shift the phases
            // of the ones after it.
            const float u = ImpulseResponseBuilder::draw (generator);
            const int onset = (int) (position * 0.025 * rate);

            if (onset <= length - 1)
                response.addDampedOscillation (onset, 0.15 * m / (1.0 + 3.0 * position * position), r, twoPi * u,
                                               twoPi * f / rate, ImpulseResponseBuilder::Waveform::cosine, 0.0);
        }

    auto& samples = response.getSamples();
    // Fades the sparse layer and the resonances together, so it must follow both and precede
    // finishInto. The resonances therefore die away sooner than decayTime alone would give.
    for (int i = 0; i < length; ++i)
        samples[(size_t) i] = (float) (samples[(size_t) i] * std::exp (-1.5 * i / 44100.0));

    response.finishInto (result, 1e-9);
    return true;
}
