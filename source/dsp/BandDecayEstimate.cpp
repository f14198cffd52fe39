#include "dsp/BandDecayEstimate.h"

#include "dsp/FeedbackNetwork.h"
#include "dsp/InputStage.h"
#include "dsp/LineAbsorption.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kNumLines = FeedbackNetwork::kNumLines;

// The lines as the network settles on them for these parameters: lengths, gains and filters.
struct SettledLines
{
    double sampleRate = 48000.0;
    double lengthSeconds[kNumLines] {};
    LineAbsorption::Coefficients filters[kNumLines];
    double interpolated = 0.0;
};

double unit (float percent) noexcept { return std::clamp ((double) (percent * 0.01f), 0.0, 1.0); }

SettledLines settle (const BlockParameters& params, double sampleRate) noexcept
{
    SettledLines lines;
    lines.sampleRate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 48000.0;
    const double fs = lines.sampleRate;

    const auto diffusers = InputStage::diffuserDelaysFor (fs);
    int lengths[kNumLines];
    FeedbackNetwork::snapLengths (params.hasFeedbackMatrix ? params.delayTimesMs.data()
                                                           : BlockParameters::kDefaultDelayTimesMs.data(),
                                  fs, diffusers.data(), (int) diffusers.size(), lengths);
    // A pass round a line's loop takes its length and its in-loop diffuser's delay.
    int loopDelays[kNumLines];
    FeedbackNetwork::loopDiffuserDelays (fs, diffusers.data(), (int) diffusers.size(), loopDelays);
    float lengthsInSamples[kNumLines];
    for (int i = 0; i < kNumLines; ++i)
    {
        lengthsInSamples[i] = (float) (lengths[i] + loopDelays[i]);
        lines.lengthSeconds[i] = lengthsInSamples[i] / fs;
    }

    float gains[kNumLines];
    FeedbackNetwork::computeFeedbackGains (lengthsInSamples, params.lineGains.data(), params.decayTime, fs, gains);
    const float depth = FeedbackNetwork::depthInSamples (params.modDepth, params.modRate, fs);
    lines.interpolated = FeedbackNetwork::interpolatedShare (depth);
    for (int i = 0; i < kNumLines; ++i)
        lines.filters[i] = LineAbsorption::design (gains[i], unit (params.hfDamping), unit (params.lfDamping), fs,
                                                   FeedbackNetwork::kMaxFeedbackGain, lines.interpolated);
    return lines;
}

double lossDbPerSecond (const SettledLines& lines, double frequencyHz) noexcept
{
    const double fs = lines.sampleRate;
    const double f = std::clamp (frequencyHz, 1.0, 0.49 * fs);
    // The modulated reads between samples lose this share of the interpolation's power on top.
    const double interpolationDb =
        -lines.interpolated * 10.0 * std::log10 (LineAbsorption::interpolationPowerGain (f, fs));
    double lossDb = 0.0, seconds = 0.0;
    for (int i = 0; i < kNumLines; ++i)
    {
        const double magnitude = std::max (1.0e-12, LineAbsorption::magnitudeAt (lines.filters[i], f, fs));
        lossDb += -20.0 * std::log10 (magnitude) + interpolationDb;
        seconds += lines.lengthSeconds[i];
    }
    return seconds > 0.0 ? std::max (1.0e-6, lossDb / seconds) : 1.0e-6;
}

// The power response of the measure's octave band at f: Butterworth high- and low-pass of second order
// at the band's edges, run forward and backward (so squared once more).
double bandWeight (double centreHz, double f) noexcept
{
    const double high = std::pow (f / (centreHz / std::sqrt (2.0)), 4.0);
    const double low = std::pow (f / (centreHz * std::sqrt (2.0)), 4.0);
    const double power = high / (1.0 + high) / (1.0 + low);
    return power * power;
}

// The band's decay: its frequencies each fall at their own rate, so the band's energy decay curve
// (backward-integrated, as a measurement takes it) is a sum of exponentials, weighted by the band's
// response and an even (white) spectrum; its slope from -5 to -35 dB, extended to 60 dB, as T30 reads.
double bandDecaySeconds (const SettledLines& lines, double centreHz) noexcept
{
    constexpr int kPoints = 33;
    constexpr double kSpanOctaves = 3.0; // one and a half octaves each side of the centre
    double weights[kPoints], rates[kPoints];
    double slowest = 1.0e30;
    for (int k = 0; k < kPoints; ++k)
    {
        const double f = centreHz * std::pow (2.0, kSpanOctaves * ((double) k / (kPoints - 1) - 0.5));
        const double nepers = lossDbPerSecond (lines, f) * std::log (10.0) / 10.0; // power falls as e^(-rate t)
        // Log-spaced points: the white spectrum's density per octave grows with f. The backward
        // integral of e^(-rate t) is e^(-rate t) / rate.
        weights[k] = bandWeight (centreHz, f) * f / nepers;
        rates[k] = nepers;
        slowest = std::min (slowest, nepers);
    }
    const auto curveDb = [&] (double t)
    {
        double sum = 0.0, total = 0.0;
        for (int k = 0; k < kPoints; ++k)
        {
            sum += weights[k] * std::exp (-rates[k] * t);
            total += weights[k];
        }
        return 10.0 * std::log10 (std::max (1.0e-300, sum / total));
    };
    // Where the curve crosses a level: it falls monotonically, at least as fast as the slowest point.
    const auto crossing = [&] (double levelDb)
    {
        double low = 0.0, high = -levelDb / 10.0 * std::log (10.0) / slowest;
        for (int step = 0; step < 32; ++step) // to a few parts in 1e10 of the span
        {
            const double mid = 0.5 * (low + high);
            (curveDb (mid) > levelDb ? low : high) = mid;
        }
        return 0.5 * (low + high);
    };
    const double start = crossing (-5.0), end = crossing (-35.0);
    if (!(end > start))
        return 60.0 / (slowest * 10.0 / std::log (10.0));

    // A least-squares line through the curve between the two crossings.
    constexpr int kFitPoints = 64;
    double st = 0.0, sy = 0.0, stt = 0.0, sty = 0.0;
    for (int k = 0; k < kFitPoints; ++k)
    {
        const double t = start + (end - start) * k / (kFitPoints - 1);
        const double y = curveDb (t);
        st += t, sy += y, stt += t * t, sty += t * y;
    }
    const double slope = (kFitPoints * sty - st * sy) / (kFitPoints * stt - st * st);
    return slope < 0.0 ? -60.0 / slope : 60.0 / (slowest * 10.0 / std::log (10.0));
}
} // namespace

BandDecayEstimate::Seconds BandDecayEstimate::compute (const BlockParameters& params, double sampleRate) noexcept
{
    const auto lines = settle (params, sampleRate);
    Seconds seconds {};
    for (int b = 0; b < kNumBands; ++b)
        seconds[(size_t) b] = (float) bandDecaySeconds (lines, kCentresHz[(size_t) b]);
    return seconds;
}

double BandDecayEstimate::lossDbPerSecond (const BlockParameters& params, double sampleRate,
                                           double frequencyHz) noexcept
{
    return ::lossDbPerSecond (settle (params, sampleRate), frequencyHz);
}
