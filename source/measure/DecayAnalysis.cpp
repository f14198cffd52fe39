/*
 * Finds where a response starts, integrates its energy backwards into a decibel curve and fits
 * straight lines to parts of that curve to get decay times. The broadband and octave-band paths
 * share this chain and trim the curve so that its first entry is the onset. Channels are summed as
 * energy into one curve, and the length is read from the first channel, so the others must be at
 * least as long.
 */
#include "measure/DecayAnalysis.h"

#include "measure/OctaveBands.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace measure
{
namespace
{
constexpr double kSilenceDb = -400.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename Sample> std::vector<double> curveFrom (const std::vector<std::vector<Sample>>& channels, size_t from)
{
    const size_t length = channels.empty() ? 0 : channels.front().size();
    std::vector<double> curve (length, 0.0);
    double remaining = 0.0;
    // Running from the end makes each entry the energy still to come, in a single pass: squares 2,
    // 1, 1 give 4, 2, 1, which become 0, -3.01 and -6.02 dB. Entries before the start index stay
    // at 0, which is why callers cut them off.
    for (size_t i = length; i-- > from;)
    {
        for (const auto& channel : channels)
            remaining += (double) channel[i] * (double) channel[i];
        curve[i] = remaining;
    }
    const double total = from < length ? curve[from] : 0.0;
    for (size_t i = from; i < length; ++i)
        curve[i] = total > 0.0 && curve[i] > 0.0 ? 10.0 * std::log10 (curve[i] / total) : kSilenceDb;
    return curve;
}
} // namespace

// The threshold is relative to the largest peak of all channels, so -20 dB means a tenth of it.
// Silent or empty input returns the length, one past the last index.
size_t DecayAnalysis::onsetIndex (const Channels& channels, double thresholdDb)
{
    float peak = 0.0f;
    for (const auto& channel : channels)
        for (float x : channel)
            peak = std::max (peak, std::abs (x));
    const size_t length = channels.empty() ? 0 : channels.front().size();
    if (peak <= 0.0f)
        return length;

    const double threshold = peak * std::pow (10.0, thresholdDb / 20.0);
    // Time is the outer loop, so the earliest sample in whichever channel gets there first wins.
    for (size_t i = 0; i < length; ++i)
        for (const auto& channel : channels)
            if (std::abs (channel[i]) >= threshold)
                return i;
    return length;
}

std::vector<double> DecayAnalysis::energyDecayCurveDb (const std::vector<std::vector<double>>& channels, size_t from)
{
    return curveFrom (channels, from);
}

std::vector<double> DecayAnalysis::energyDecayCurveDb (const Channels& channels, size_t from)
{
    return curveFrom (channels, from);
}

// Least-squares line through the samples from the first at or below startDb up to, but not
// including, the first below endDb. Returns NaN when that stretch is incomplete or too short.
double DecayAnalysis::decayTimeSeconds (const std::vector<double>& curveDb, double sampleRate, double startDb,
                                        double endDb)
{
    size_t first = 0;
    while (first < curveDb.size() && curveDb[first] > startDb)
        ++first;
    size_t last = first;
    while (last < curveDb.size() && curveDb[last] >= endDb)
        ++last;
    // The curve must actually cross the end level, and silence (-400 dB) is not a crossing.
    if (last >= curveDb.size() || curveDb[last] <= kSilenceDb || last - first < 2)
        return kNaN;

    // Centred on the fitted stretch, so that long responses keep their precision.
    const double n = (double) (last - first);
    const double meanT = 0.5 * (double) (first + last - 1) / sampleRate;
    double meanD = 0.0;
    for (size_t i = first; i < last; ++i)
        meanD += curveDb[i];
    meanD /= n;
    double stt = 0.0, sty = 0.0;
    for (size_t i = first; i < last; ++i)
    {
        const double t = (double) i / sampleRate - meanT;
        stt += t * t;
        sty += t * (curveDb[i] - meanD);
    }
    const double slope = stt > 0.0 ? sty / stt : 0.0;
    // The slope is in dB per second and is extended to a 60 dB fall: -30 dB/s gives 2 s, whichever
    // range was fitted. A flat or rising line has no decay time.
    return slope < 0.0 ? -60.0 / slope : kNaN;
}

DecayAnalysis::Band DecayAnalysis::decayTimes (const std::vector<double>& curveDb, double sampleRate, double centreHz)
{
    Band band;
    band.centreHz = centreHz;
    // Each range is fitted on its own, so a curve that ends at -30 dB can still give the first two
    // times while t30 is NaN.
    band.edt = decayTimeSeconds (curveDb, sampleRate, 0.0, -10.0);
    band.t20 = decayTimeSeconds (curveDb, sampleRate, -5.0, -25.0);
    band.t30 = decayTimeSeconds (curveDb, sampleRate, -5.0, -35.0);
    return band;
}

DecayAnalysis::Band DecayAnalysis::broadband (const Channels& channels, double sampleRate)
{
    const size_t onset = onsetIndex (channels);
    auto curve = energyDecayCurveDb (channels, onset);
    // For a silent response the onset equals the length, so this empties the curve and the decay
    // times come out as NaN.
    curve.erase (curve.begin(), curve.begin() + (std::ptrdiff_t) std::min (onset, curve.size()));
    return decayTimes (curve, sampleRate, 0.0);
}

std::vector<std::vector<double>> DecayAnalysis::octaveBandCurvesDb (const Channels& channels, double sampleRate)
{
    // Taken from the unfiltered channels, so that the curves of all bands start at the same
    // instant.
    const size_t onset = onsetIndex (channels);
    std::vector<std::vector<double>> curves;
    for (double centre : OctaveBands::kCentresHz)
    {
        std::vector<std::vector<double>> filtered;
        for (const auto& channel : channels)
            filtered.push_back (OctaveBands::filter (channel, sampleRate, centre));
        auto curve = energyDecayCurveDb (filtered, onset);
        curve.erase (curve.begin(), curve.begin() + (std::ptrdiff_t) std::min (onset, curve.size()));
        curves.push_back (std::move (curve));
    }
    return curves;
}

std::vector<DecayAnalysis::Band> DecayAnalysis::octaveBands (const Channels& channels, double sampleRate)
{
    std::vector<Band> bands;
    const auto curves = octaveBandCurvesDb (channels, sampleRate);
    // Curves were built in the order of the centre list, so one index serves both.
    for (size_t b = 0; b < curves.size(); ++b)
        bands.push_back (decayTimes (curves[b], sampleRate, OctaveBands::kCentresHz[b]));
    return bands;
}
} // namespace measure
