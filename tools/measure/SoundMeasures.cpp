/*
 * Gathers the figures for one setting from two kinds of signal: an impulse response for decay,
 * density, spectrum and correlation, and sine tones for distortion, pitch and clicks.
 * ofProcessor() first takes the impulse response path, then fills the fields that path left as
 * NaN, so a response measured alone keeps them as NaN. The tail measures count time from the
 * detected onset, not from the start of the response. The label is left to the caller.
 */
#include "SoundMeasures.h"

#include "measure/ChannelCorrelation.h"
#include "measure/ClickEnergy.h"
#include "measure/Distortion.h"
#include "measure/EchoDensity.h"
#include "measure/PitchTracker.h"
#include "measure/TailSpectrum.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
const double kNaN = std::numeric_limits<double>::quiet_NaN();

measure::Channels slice (const measure::Channels& channels, size_t begin, size_t end)
{
    measure::Channels part;
    for (const auto& channel : channels)
    {
        // Both ends are clamped to each channel, so a range past the end, or one that ends before
        // it begins, gives an empty channel and the channel count stays the same.
        const size_t b = std::min (begin, channel.size()), e = std::min (std::max (end, b), channel.size());
        part.emplace_back (channel.begin() + (std::ptrdiff_t) b, channel.begin() + (std::ptrdiff_t) e);
    }
    return part;
}

// A stereo sine, faded in over 50 ms so that its start adds little of its own to the tail.
measure::Channels tone (double sampleRate, double frequency, double seconds)
{
    const auto length = (size_t) std::lround (seconds * sampleRate);
    const auto fade = (size_t) std::lround (0.05 * sampleRate);
    std::vector<float> samples (length);
    for (size_t i = 0; i < length; ++i)
    {
        // A half cosine: at 48 kHz the fade is 2400 samples long, with a gain of 0 at the first,
        // 0.5 at sample 1200 and 1 from sample 2400.
        const double ramp = i < fade ? 0.5 - 0.5 * std::cos (M_PI * (double) i / (double) fade) : 1.0;
        samples[i] =
            (float) (SoundMeasures::kToneLevel * ramp * std::sin (2.0 * M_PI * frequency * (double) i / sampleRate));
    }
    return { samples, samples };
}

// One missing band makes the mean missing too, rather than letting a single band pass for the
// average.
double mean2 (double a, double b) { return std::isnan (a) || std::isnan (b) ? kNaN : 0.5 * (a + b); }
} // namespace

double SoundMeasures::responseSeconds (const ProcessorRig& rig)
{
    // Past the knob's decay by half again, so the backward integration is not cut short; the engine's
    // actual decay may be shorter than the knob, never much longer.
    return 1.5 * rig.valueOf ("decayTime") + 0.001 * rig.valueOf ("preDelay") + 1.0;
}

measure::Channels SoundMeasures::impulseResponse (const ProcessorRig& rig)
{
    // A decayTime of 2 and a preDelay of 20 give 3 + 0.02 + 1 = 4.02 s, or 192960 samples at 48
    // kHz. The extra second also keeps the buffer from being empty when both are zero, which the
    // write to sample 0 needs.
    const auto length = (size_t) std::lround (responseSeconds (rig) * rig.sampleRate());
    measure::Channels impulse (2, std::vector<float> (length, 0.0f));
    impulse[0][0] = impulse[1][0] = kImpulse;
    return rig.render (impulse);
}

SoundMeasures SoundMeasures::ofImpulseResponse (const measure::Channels& response, double sampleRate)
{
    using namespace measure;
    SoundMeasures m;
    m.bands = DecayAnalysis::octaveBands (response, sampleRate);
    // The bands start at 125 Hz and go up by octaves, so indices 2 and 3 are 500 Hz and 1 kHz.
    const auto& b500 = m.bands[2];
    const auto& b1k = m.bands[3];
    m.midT30 = mean2 (b500.t30, b1k.t30);
    m.midT20 = mean2 (b500.t20, b1k.t20);
    m.midEdt = mean2 (b500.edt, b1k.edt);

    const size_t onset = DecayAnalysis::onsetIndex (response);
    const auto curve = DecayAnalysis::energyDecayCurveDb (response, onset);
    // Gives the first index from the onset at or below the level, or the curve's length if it does
    // not fall that far, so the result can serve as an end position.
    auto firstBelow = [&curve, onset] (double db)
    {
        size_t i = onset;
        while (i < curve.size() && curve[i] > db)
            ++i;
        return i;
    };
    const size_t end = firstBelow (kTailEndDb);
    const auto lateStart = onset + (size_t) std::lround (kLateTailSeconds * sampleRate);
    // Reaching -40 dB after 0.05 s gives a horizon of 0.1 s, after 1.3 s gives 1.3 s, and after 5
    // s gives 2 s.
    const double horizon = std::clamp ((double) (firstBelow (kDensityEndDb) - onset) / sampleRate, kLateTailSeconds,
                                       kMixingHorizonSeconds);

    const auto fromOnset = slice (response, onset, curve.size());
    // Mixed when every channel is: the latest of them, NaN if any never settles.
    double mixing = 0.0;
    for (const auto& channel : fromOnset)
    {
        const double t = EchoDensity::mixingTimeSeconds (EchoDensity::profile (channel, sampleRate), 0.9, horizon);
        // Both values are tested because std::max does not carry a NaN reliably; once one channel
        // fails, later ones cannot hide it.
        mixing = std::isnan (t) || std::isnan (mixing) ? kNaN : std::max (mixing, t);
    }
    // Without any channel the loop would leave 0, which would read as mixed at once.
    m.mixingTimeMs = fromOnset.empty() ? kNaN : 1000.0 * mixing;

    // On a very fast decay the -60 dB point can come before the late tail starts; the maximum
    // keeps the range in order.
    const auto late = slice (response, lateStart, std::max (end, lateStart + 1));
    const auto tail = TailSpectrum::analyse (late, sampleRate);
    // With no window analysed there is nothing to report, so the three figures become NaN.
    m.spreadDb = tail.windows > 0 ? tail.spreadDb : kNaN;
    m.periodicity = tail.windows > 0 ? tail.periodicity : kNaN;
    m.narrowPeaks = tail.windows > 0 ? tail.narrowPeaks : kNaN;
    // A mono response has no pair to compare.
    m.lateCorrelation = late.size() >= 2 ? ChannelCorrelation::coefficient (late[0], late[1]) : kNaN;

    // These fields start at 0.0, which would print as a real result, so they are marked as not
    // measured.
    m.thirdHarmonicDb = m.thdDb = m.foldBackDb = m.foldBackHz = kNaN;
    m.pitchPeakCents = m.clickBurstDb = m.clickSteadyDb = kNaN;
    return m;
}

SoundMeasures SoundMeasures::ofProcessor (const ProcessorRig& rig, const ProcessorRig::Jump& jump, float jumpFrom)
{
    using namespace measure;
    const double rate = rig.sampleRate();

    auto m = ofImpulseResponse (impulseResponse (rig), rate);

    // The steady part of a 3 s tone: from 1 s on, well after its fade-in.
    const auto steadyFrom = (size_t) std::lround (1.0 * rate);
    {
        // One render serves both distortion and pitch. At 48 kHz the first 48000 samples are
        // skipped, leaving 2 s of the left channel.
        const auto out = rig.render (tone (rate, 1000.0, 3.0));
        const std::vector<float> left (out[0].begin() + (std::ptrdiff_t) steadyFrom, out[0].end());
        const auto distortion = Distortion::analyse (left, rate, 1000.0);
        m.thirdHarmonicDb = distortion.thirdHarmonicDb;
        m.thdDb = distortion.thdDb;
        m.pitchPeakCents = PitchTracker::track (left, rate, 1000.0).peakCents;
    }
    {
        // At 48 kHz the second and third harmonics of 13 kHz, 26 and 39 kHz, lie above the 24 kHz
        // limit and would fold to 22 and 9 kHz, away from the tone itself.
        const auto out = rig.render (tone (rate, 13000.0, 3.0));
        const std::vector<float> left (out[0].begin() + (std::ptrdiff_t) steadyFrom, out[0].end());
        const auto distortion = Distortion::analyse (left, rate, 13000.0);
        m.foldBackDb = distortion.foldBackDb;
        m.foldBackHz = distortion.foldBackHz;
    }
    {
        // The jump's starting value joins the setting; the jump itself comes where the caller says.
        const auto from = rig.with (jump.parameter, jumpFrom);
        size_t jumpedAt = 0;
        // The rig may move the jump to a block boundary, so the clicks are measured around the
        // sample it reports, not the one requested.
        const auto out = from.render (tone (rate, 230.0, 2.5), jump, jumpedAt);
        const auto click = ClickEnergy::measure (out[0], rate, jumpedAt);
        const auto clickRight = ClickEnergy::measure (out[1], rate, jumpedAt);
        // The louder channel counts. Burst and steady level are picked separately and may come
        // from different sides.
        m.clickBurstDb = std::max (click.burstDb, clickRight.burstDb);
        m.clickSteadyDb = std::max (click.steadyDb, clickRight.steadyDb);
    }
    return m;
}
