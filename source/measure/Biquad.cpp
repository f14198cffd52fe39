/*
 * Turns a corner frequency and a Q into filter coefficients and runs cascades of such sections
 * over a whole signal in place. The low-pass and high-pass designs share the same cosine and alpha
 * terms and differ only in the numerator; the Butterworth builders call them once per section,
 * each with its own Q. A section holds coefficients only, as the delay state lives inside one run,
 * so a cascade can be reused on several signals.
 */
#include "measure/Biquad.h"

#include <algorithm>
#include <cmath>

namespace measure
{
namespace
{
struct Prototype
{
    double cosine, alpha;
};

// The clamp needs 0.49 * sampleRate to be at least 1e-3, and q must not be zero because alpha
// divides by it.
Prototype prototype (double sampleRate, double cornerHz, double q)
{
    // Kept below Nyquist so that a band's upper corner at a low rate stays a valid filter.
    const double corner = std::clamp (cornerHz, 1.0e-3, 0.49 * sampleRate);
    const double omega = 2.0 * M_PI * corner / sampleRate;
    return { std::cos (omega), std::sin (omega) / (2.0 * q) };
}

Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2)
{
    Biquad section;
    section.b0 = b0 / a0;
    section.b1 = b1 / a0;
    section.b2 = b2 / a0;
    section.a1 = a1 / a0;
    section.a2 = a2 / a0;
    return section;
}

// Q of each second-order section of an even-order Butterworth filter.
std::vector<double> butterworthQs (int order)
{
    std::vector<double> qs;
    const int sections = std::max (1, order / 2);
    // Order 4 gives 1 / (2 sin 22.5°) = 1.307 and 1 / (2 sin 67.5°) = 0.541. An odd order is
    // rounded down to the even one below.
    for (int k = 1; k <= sections; ++k)
        qs.push_back (1.0 / (2.0 * std::sin ((2.0 * k - 1.0) * M_PI / (2.0 * 2 * sections))));
    return qs;
}

void runSection (const Biquad& s, std::vector<double>& signal)
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (auto& value : signal)
    {
        const double x0 = value;
        const double y0 = s.b0 * x0 + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        // The older sample must be shifted before the newer one is overwritten.
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
        value = y0;
    }
}
} // namespace

Biquad Biquad::lowPass (double sampleRate, double cornerHz, double q)
{
    const auto p = prototype (sampleRate, cornerHz, q);
    // The numerator sums to the same value as the denominator, 2 - 2 cosine, so the gain at DC is
    // exactly 1.
    return normalised ((1.0 - p.cosine) / 2.0, 1.0 - p.cosine, (1.0 - p.cosine) / 2.0, 1.0 + p.alpha, -2.0 * p.cosine,
                       1.0 - p.alpha);
}

Biquad Biquad::highPass (double sampleRate, double cornerHz, double q)
{
    const auto p = prototype (sampleRate, cornerHz, q);
    return normalised ((1.0 + p.cosine) / 2.0, -(1.0 + p.cosine), (1.0 + p.cosine) / 2.0, 1.0 + p.alpha,
                       -2.0 * p.cosine, 1.0 - p.alpha);
}

std::vector<Biquad> Biquad::butterworthLowPass (double sampleRate, double cornerHz, int order)
{
    std::vector<Biquad> cascade;
    for (double q : butterworthQs (order))
        cascade.push_back (lowPass (sampleRate, cornerHz, q));
    return cascade;
}

std::vector<Biquad> Biquad::butterworthHighPass (double sampleRate, double cornerHz, int order)
{
    std::vector<Biquad> cascade;
    for (double q : butterworthQs (order))
        cascade.push_back (highPass (sampleRate, cornerHz, q));
    return cascade;
}

void Biquad::runForward (const std::vector<Biquad>& cascade, std::vector<double>& signal)
{
    for (const auto& section : cascade)
        runSection (section, signal);
}

void Biquad::runForwardBackward (const std::vector<Biquad>& cascade, std::vector<double>& signal)
{
    runForward (cascade, signal);
    // Reversing lets the second pass undo the phase shift of the first; the last reversal restores
    // time order.
    std::reverse (signal.begin(), signal.end());
    runForward (cascade, signal);
    std::reverse (signal.begin(), signal.end());
}
} // namespace measure
