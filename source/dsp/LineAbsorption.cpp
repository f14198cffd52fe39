#include "dsp/LineAbsorption.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// The high shelf's corner sits this far above the frequency where its cut starts (a tenth of the
// cut), the low shelf's lowpass this far below.
constexpr double kHighCornerAboveStart = 1.75;
constexpr double kLowCornerBelowStart = 2.0;

// The responses at z^-1 = z1 (e^-jw).
std::complex<double> biquadAt (const LineAbsorption::Coefficients& c, std::complex<double> z1) noexcept
{
    const std::complex<double> z2 = z1 * z1;
    return ((double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z2) / (1.0 + (double) c.a1 * z1 + (double) c.a2 * z2);
}

std::complex<double> lowShelfAt (const LineAbsorption::Coefficients& c, std::complex<double> z1) noexcept
{
    const std::complex<double> lowpass = (double) c.lowCoeff / (1.0 - (1.0 - (double) c.lowCoeff) * z1);
    return 1.0 - (double) c.lowDepth * lowpass;
}
} // namespace

double LineAbsorption::highDampingStartHz (double hfDamping) noexcept
{
    return 18000.0 * std::pow (0.0222222228, std::clamp (hfDamping, 0.0, 1.0));
}

double LineAbsorption::lowDampingStartHz (double lfDamping) noexcept
{
    return 5.0 * std::pow (100.0, std::clamp (lfDamping, 0.0, 1.0));
}

double LineAbsorption::decayRatio (double damping) noexcept
{
    return std::pow (kShortestRatio, std::clamp (damping, 0.0, 1.0));
}

double LineAbsorption::interpolationPowerGain (double frequencyHz, double sampleRate) noexcept
{
    // |1 - a + a e^-jw|^2 = 1 - 2 a (1 - a) (1 - cos w), and a (1 - a) averages 1/6 over 0 .. 1.
    return 1.0 - (1.0 - std::cos (2.0 * kPi * frequencyHz / sampleRate)) / 3.0;
}

LineAbsorption::Coefficients LineAbsorption::design (double midGain, double hfDamping, double lfDamping,
                                                     double sampleRate, double ceiling, double interpolated) noexcept
{
    return design (share (hfDamping, lfDamping, sampleRate, interpolated), midGain, ceiling);
}

LineAbsorption::Shared LineAbsorption::share (double hfDamping, double lfDamping, double sampleRate,
                                              double interpolated) noexcept
{
    Shared s;
    s.highRatio = decayRatio (hfDamping);
    s.lowRatio = decayRatio (lfDamping);
    const double trebleHz = std::min (8000.0, 0.4 * sampleRate);
    s.interpolationDb = interpolated * 10.0 * std::log10 (interpolationPowerGain (trebleHz, sampleRate));

    const double highCorner = std::min (kHighCornerAboveStart * highDampingStartHz (hfDamping), 0.45 * sampleRate);
    const double w0 = 2.0 * kPi * highCorner / sampleRate;
    s.highCosine = std::cos (w0);
    s.highSine = std::sin (w0);
    const double lowCorner = lowDampingStartHz (lfDamping) / kLowCornerBelowStart;
    s.lowCoeff = (float) (1.0 - std::exp (-2.0 * kPi * lowCorner / sampleRate));

    const auto point = [sampleRate, interpolated] (double hz)
    {
        Shared::Point p;
        const std::complex<double> z1 = std::polar (1.0, -(2.0 * kPi * hz / sampleRate));
        p.z1Re = z1.real();
        p.z1Im = z1.imag();
        p.interpolationDb = interpolated * 10.0 * std::log10 (interpolationPowerGain (hz, sampleRate));
        return p;
    };
    s.below = point (kMidFrequency / std::sqrt (2.0));
    s.above = point (kMidFrequency * std::sqrt (2.0));
    s.interpolationAtMid = -interpolated * 10.0 * std::log10 (interpolationPowerGain (kMidFrequency, sampleRate));
    return s;
}

LineAbsorption::Coefficients LineAbsorption::design (const Shared& shared, double midGain, double ceiling) noexcept
{
    Coefficients c;
    const double gain = std::clamp (midGain, 1.0e-6, ceiling);
    const double midDb = 20.0 * std::log10 (gain);

    // The high shelf: a decay ratio r needs midDb / r at high frequencies, so the shelf adds the rest,
    // less what the interpolation already takes there.
    const double highDb =
        std::min (0.0, std::max (kDeepestShelfDb, midDb * (1.0 / shared.highRatio - 1.0)) - shared.interpolationDb);
    if (highDb < 0.0)
    {
        const double a = std::pow (10.0, highDb / 40.0);
        const double cosine = shared.highCosine;
        const double twoRootAAlpha = 2.0 * std::sqrt (a) * shared.highSine / std::sqrt (2.0);
        const double a0 = (a + 1.0) - (a - 1.0) * cosine + twoRootAAlpha;
        c.b0 = (float) (a * ((a + 1.0) + (a - 1.0) * cosine + twoRootAAlpha) / a0);
        c.b1 = (float) (-2.0 * a * ((a - 1.0) + (a + 1.0) * cosine) / a0);
        c.b2 = (float) (a * ((a + 1.0) + (a - 1.0) * cosine - twoRootAAlpha) / a0);
        c.a1 = (float) (2.0 * ((a - 1.0) - (a + 1.0) * cosine) / a0);
        c.a2 = (float) (((a + 1.0) - (a - 1.0) * cosine - twoRootAAlpha) / a0);
    }

    const double lowDb = std::max (kDeepestShelfDb, midDb * (1.0 / shared.lowRatio - 1.0));
    if (lowDb < 0.0)
    {
        c.lowCoeff = shared.lowCoeff;
        c.lowDepth = (float) (1.0 - std::pow (10.0, lowDb / 20.0));
    }

    // Both shelves only cut; the broadband gain makes up what they and the interpolation take from
    // the mid band, up to the ceiling, which then bounds the whole response. The make-up c (in dB) is
    // the one for which the 500 Hz and 1 kHz octaves' decays average the knob's: with m the mid loss
    // per pass and a, b the two bands' whole losses, m / (a - c) + m / (b - c) = 2.
    const auto lossDb = [&c] (const Shared::Point& p)
    {
        const std::complex<double> z1 (p.z1Re, p.z1Im);
        return -20.0 * std::log10 (std::abs (biquadAt (c, z1)) * std::abs (lowShelfAt (c, z1))) - p.interpolationDb;
    };
    const double m = -midDb;
    const double lossA = m + lossDb (shared.below);
    const double lossB = m + lossDb (shared.above);
    const double sum = lossA + lossB - m;
    const double makeUpDb =
        0.5 * (sum - std::sqrt (std::max (0.0, sum * sum - 4.0 * (lossA * lossB - 0.5 * m * (lossA + lossB)))));
    const double mostMakeUpDb = kMostMidCompensation * m + shared.interpolationAtMid;
    const double broadband = std::min (ceiling, gain * std::pow (10.0, std::min (makeUpDb, mostMakeUpDb) / 20.0));
    c.b0 = (float) (c.b0 * broadband);
    c.b1 = (float) (c.b1 * broadband);
    c.b2 = (float) (c.b2 * broadband);
    return c;
}

double LineAbsorption::magnitudeAt (const Coefficients& c, double frequencyHz, double sampleRate) noexcept
{
    const std::complex<double> z1 = std::polar (1.0, -(2.0 * kPi * frequencyHz / sampleRate));
    return std::abs (biquadAt (c, z1)) * std::abs (lowShelfAt (c, z1));
}
