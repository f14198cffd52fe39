/*
 * Derives the eight delay lengths, the line gains and the 8 x 8 feedback matrix from a 16 x 16
 * thumbnail and the features of the chosen mode. computeTopology has to run after that mode's
 * analysis, because it reads featureVector and rescales the lineGains already in result. Delay
 * lengths are blended, moved off pitch periods and then spread apart; matrix rows are built from
 * thumbnail blocks, centred and made orthonormal. Orthonormal rows matter in a feedback loop
 * because such a matrix passes energy on without adding or removing any.
 */
#include "analysis/DelayTopology.h"

#include "analysis/ImageRescaler.h"
#include "analysis/PixelReader.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int kThumb = 16;
constexpr int kLines = ImageAnalysisResult::kNumLines;

// Channels and luminance scaled to 0..1, indexed by row and then column. All start at zero, which
// is also what an empty picture yields.
struct Thumbnail
{
    float R[kThumb][kThumb] {}, G[kThumb][kThumb] {}, B[kThumb][kThumb] {}, L[kThumb][kThumb] {};
};

Thumbnail readThumbnail (const juce::Image& image)
{
    Thumbnail t;
    if (image.getWidth() <= 0 || image.getHeight() <= 0)
        return t;

    // The picture is forced to a square whatever its proportions, so the fixed block and diagonal
    // indices below hold for any size.
    const PixelReader reader (ImageRescaler::rescaled (image, kThumb, kThumb));
    for (int row = 0; row < kThumb; ++row)
        for (int column = 0; column < kThumb; ++column)
        {
            const auto c = reader.rgbAt (column, row);
            t.R[row][column] = (float) (c.r / 255.0);
            t.G[row][column] = (float) (c.g / 255.0);
            t.B[row][column] = (float) (c.b / 255.0);
            t.L[row][column] = (float) PixelReader::luminance (c);
        }
    return t;
}

// Entries 0 to 3 sum the left, right, top and bottom halves, 4 and 5 the two diagonals, 6 averages
// the central 8 x 8 block and 7 is the mean squared distance of the channels from grey. The scales
// differ: plain white gives 128 for each half, 16 for each diagonal, 1 for the centre and 0 for
// colour. computeTopology normalises them together, so the halves usually weigh most.
std::array<double, kLines> pictureStatistics (const Thumbnail& t)
{
    std::array<double, kLines> s {};
    for (int row = 0; row < kThumb; ++row)
        for (int column = 0; column < kThumb; ++column)
        {
            const double L = t.L[row][column];
            s[column < 8 ? 0 : 1] += L;
            s[row < 8 ? 2 : 3] += L;

            if (row >= 4 && row <= 11 && column >= 4 && column <= 11)
                s[6] += L;

            const double m = ((double) t.R[row][column] + t.G[row][column] + t.B[row][column]) / 3.0;
            const double dr = t.R[row][column] - m, dg = t.G[row][column] - m, db = t.B[row][column] - m;
            s[7] += dr * dr + dg * dg + db * db;
        }

    for (int i = 0; i < kThumb; ++i)
    {
        s[4] += t.L[i][i];
        s[5] += t.L[i][kThumb - 1 - i];
    }

    s[6] /= 64.0;
    s[7] /= 256.0;
    return s;
}

using Row = std::array<double, kLines>;

double dot (const Row& a, const Row& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < (size_t) kLines; ++i)
        sum += a[i] * b[i];
    return sum;
}

// Gram-Schmidt over the rows in order, then completed with unit vectors, to eight orthonormal rows.
std::vector<Row> orthonormalBasis (const std::array<Row, kLines>& rows)
{
    std::vector<Row> basis;
    const auto acceptIfIndependent = [&basis] (Row v)
    {
        // What is left of a row that nearly depends on earlier ones is mostly rounding error;
        // dividing by its tiny length would blow that up into a direction, so it is dropped.
        const double length = std::sqrt (dot (v, v));
        if (length > 0.001)
        {
            for (auto& x : v)
                x /= length;
            basis.push_back (v);
        }
    };

    for (const auto& row : rows)
    {
        Row v = row;
        for (const auto& b : basis)
        {
            // Projects the already reduced v, not the original row, which keeps rounding errors
            // from building up across the basis.
            const double projection = dot (v, b);
            for (size_t i = 0; i < (size_t) kLines; ++i)
                v[i] -= projection * b[i];
        }
        acceptIfIndependent (v);
    }

    // Centred rows each sum to zero, so at most seven of them can be independent and at least one
    // unit vector is needed here. As long as a direction is missing, some unit vector has a clear
    // part outside the basis, so eight rows are reached.
    for (size_t s = 0; s < (size_t) kLines && basis.size() < (size_t) kLines; ++s)
    {
        Row v {};
        v[s] = 1.0;
        for (const auto& b : basis) // the unit vector's own projection on each accepted row
            for (size_t i = 0; i < (size_t) kLines; ++i)
                v[i] -= b[s] * b[i];
        acceptIfIndependent (v);
    }

    return basis;
}
} // namespace

// Pushes a delay that lies within 0.3 ms of a multiple of the period to 0.35 ms from it, on the
// side it was already on. With a period of 5, 20.1 tests multiples 3 to 5, hits 20 and becomes
// 20.35; 19.9 would become 19.65. The period must be above zero.
double DelayTopology::avoidPeriod (double delayMs, double periodMs)
{
    // Starting at 1 leaves out the multiple zero, which is no period to avoid.
    const int lo = std::max (1, (int) ((delayMs - 0.5) / periodMs));
    const int hi = (int) ((delayMs + 0.5) / periodMs);

    for (int j = lo; j <= hi + 1; ++j)
    {
        const double multiple = j * periodMs;
        if (std::abs (delayMs - multiple) < 0.3)
            delayMs = delayMs >= multiple ? multiple + 0.35 : multiple - 0.35;
    }
    return delayMs;
}

double DelayTopology::avoidPitchPeriods (double delayMs)
{
    // Note numbers as in MIDI, where 69 is 440 Hz. Each test starts from the delay the previous
    // one left, so the order of notes and fractions affects the result.
    for (int note = 36; note <= 84; ++note)
    {
        const double period = 1000.0 / (440.0 * std::pow (2.0, (note - 69) / 12.0));
        // The period, its half and its third, as far as they reach 1 ms: note 69 gives 2.27, 1.14
        // and 0.76, and the last is left out.
        for (const double q : { period, period * 0.5, period / 3.0 })
            if (q >= 1.0)
                delayMs = avoidPeriod (delayMs, q);
    }
    return delayMs;
}

// Sorts by length, opens gaps of 3 ms and hands each delay back to the line it came from: 20, 20,
// 21 become 20, 23, 26. Equal delays keep their line order through the stable sort, so the outcome
// is repeatable.
void DelayTopology::spaceDelays (std::array<float, kLines>& delaysMs)
{
    std::array<DelayEntry, kLines> entries {};
    for (int k = 0; k < kLines; ++k)
        entries[(size_t) k] = { delaysMs[(size_t) k], k };

    std::stable_sort (entries.begin(), entries.end(),
                      [] (const DelayEntry& a, const DelayEntry& b) { return a.delayMs < b.delayMs; });

    // Goes upwards because each gap is measured from a neighbour that may itself just have been
    // moved. The limits of 15 and 200 apply only to a delay that is moved.
    for (size_t k = 1; k < entries.size(); ++k)
    {
        const float minimum = entries[k - 1].delayMs + 3.0f;
        if (entries[k].delayMs < minimum)
            entries[k].delayMs = std::min (200.0f, std::max (15.0f, minimum));
    }

    for (const auto& e : entries)
        delaysMs[(size_t) e.line] = e.delayMs;
}

// Clamps before averaging so that one extreme gain cannot drag the mean, and again after dividing.
// One gain of 5.5 and seven of 0.7 clamp to 1.5 and 0.7, average 0.8, and end as 1.5 and 0.875.
void DelayTopology::normaliseGains (std::array<float, kLines>& gains)
{
    const auto clampGain = [] (float g) { return g < 0.5f ? 0.5f : std::min (g, 1.5f); };

    float sum = 0.0f;
    for (auto& g : gains)
    {
        g = clampGain (g);
        sum += g;
    }

    const float mean = sum * 0.125f;
    if (mean > 0.01f)
        for (auto& g : gains)
            g = clampGain (g / mean);
}

void DelayTopology::computeTopology (const juce::Image& image, ImageAnalysisResult& result)
{
    const auto thumb = readThumbnail (image);
    const auto& features = result.featureVector;

    // Delay lengths: the statistics, normalised together, blended with the mode's features.
    const auto s = pictureStatistics (thumb);
    const double lo = *std::min_element (s.begin(), s.end());
    const double hi = *std::max_element (s.begin(), s.end());

    for (size_t k = 0; k < (size_t) kLines; ++k)
    {
        // The small term keeps a picture whose statistics are all equal, such as plain black, from
        // dividing zero by zero; n is then 0 for each line.
        const double n = (s[k] - lo) / (hi - lo + 1e-6);
        const double x = 0.5 * n + 0.5 * features[k];
        // With x in 0..1 the factor runs from 0.5 to 3 times the line's base length; x = 0.75
        // gives 2.375. The clamp comes before the pitch step, which may still shift the delay
        // slightly past 12 or 240.
        double d = (2.5 * x + 0.5) * kBase[k];
        d = d < 12.0 ? 12.0 : std::min (d, 240.0);
        result.delayTimesMs[k] = (float) avoidPitchPeriods (d);
    }

    spaceDelays (result.delayTimesMs);
    normaliseGains (result.lineGains);

    // Mixing matrix: block brightness and red-blue balance of the thumbnail, tilted by the features,
    // each row centred, then orthonormalised.
    std::array<Row, kLines> rows {};
    // Matrix row i reads thumbnail rows 2i and 2i + 1 in four blocks of 8 pixels, hence the factor
    // 0.125. Columns 0 to 3 receive brightness and 4 to 7 red minus blue.
    for (int i = 0; i < kLines; ++i)
    {
        for (int c = 0; c < 4; ++c)
        {
            double luminance = 0.0, redBlue = 0.0;
            for (int row = 2 * i; row < 2 * i + 2; ++row)
                for (int column = 4 * c; column < 4 * c + 4; ++column)
                {
                    luminance += thumb.L[row][column];
                    redBlue += (double) thumb.R[row][column] - thumb.B[row][column];
                }
            rows[(size_t) i][(size_t) c] = luminance * 0.125;
            rows[(size_t) i][(size_t) c + 4] = redBlue * 0.125;
        }

        // The features shift by one place per row, so even a plain picture, whose blocks are
        // alike, gets rows that differ unless all features are equal. A feature in 0..1 moves an
        // entry by at most 0.15.
        for (int j = 0; j < kLines; ++j)
            rows[(size_t) i][(size_t) j] += 0.3 * (features[(size_t) ((i + j) % kLines)] - 0.5);

        double mean = 0.0;
        for (const double v : rows[(size_t) i])
            mean += v;
        mean *= 0.125;
        for (auto& v : rows[(size_t) i])
            v -= mean;
    }

    // The eight rows are stored one after another, so entry (i, j) sits at i * 8 + j.
    const auto basis = orthonormalBasis (rows);
    for (size_t i = 0; i < basis.size(); ++i)
        for (size_t j = 0; j < (size_t) kLines; ++j)
            result.feedbackMatrix[i * (size_t) kLines + j] = (float) basis[i][j];

    result.hasFeedbackMatrix = true;
}
