#pragma once

// The loss of one network line per pass, made from its length so that every line loses the same
// number of decibels per second at each frequency: a broadband gain for the mid band, a high shelf
// that shortens the treble's decay and a low shelf that shortens the bass's, each by the ratio its
// damping knob sets. The shelves only cut, and the mid band (around 707 Hz, the centre of the 500 Hz
// and 1 kHz octaves) is put back to the broadband gain, so the knobs' decay holds there.
//
// Plain functions of their arguments: the network designs its lines with them at block rate (on the
// audio thread, without allocating), and tests call them directly.
class LineAbsorption
{
public:
    static constexpr double kMidFrequency = 707.0;
    // The shortest decay ratio the damping knobs reach at 100 %.
    static constexpr double kShortestRatio = 0.15;
    // How deep one pass's shelf may cut, however short the decay.
    static constexpr double kDeepestShelfDb = -60.0;
    // How much longer than the mid band's the bass may decay where the broadband gain makes up for
    // a shelf reaching into the mid band (25 %); beyond that the mid band follows the damping.
    static constexpr double kMostMidCompensation = 0.25;

    // One line's coefficients. The high shelf is a biquad run in transposed direct form II, with the
    // line's broadband gain folded into its numerator:
    //     y = b0 x + s1;  s1 = b1 x - a1 y + s2;  s2 = b2 x - a2 y.
    // The low shelf takes lowDepth of a one-pole lowpass away: lp += lowCoeff (x - lp); y = x - lowDepth lp.
    // Its gain at 0 Hz is 1 - lowDepth by construction, however the coefficients round.
    struct Coefficients
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float lowCoeff = 0.0f;
        float lowDepth = 0.0f;
    };

    // Where each damping starts (the frequencies the knobs always named), 0..1 knob values.
    static double highDampingStartHz (double hfDamping) noexcept;
    static double lowDampingStartHz (double lfDamping) noexcept;
    // The decay far above (below) the start, as a fraction of the mid band's: 1 at 0 %, 0.15 at 100 %.
    static double decayRatio (double damping) noexcept;

    // The coefficients of a line whose mid-band gain per pass is midGain (below 1; the gain law makes
    // it from the line's length), with the knobs' damping at sampleRate: the shelves cut by the same
    // factor of decibels against the mid band on every line, hence the same dB per second. Never more
    // than ceiling at any frequency. interpolated (0 .. 1): how far the line is read between samples at
    // fractions that sweep evenly (1 for a modulated line), whose linear interpolation loses
    // (1 - cos w) / 3 of the power at w on average: the design counts that share of the loss in.
    static Coefficients design (double midGain, double hfDamping, double lfDamping, double sampleRate, double ceiling,
                                double interpolated = 0.0) noexcept;

    // What a design takes from the knobs and the rate alone, the same for every line: the network works
    // it out once for all eight lines of a piece (the corners' cosines, the interpolation's losses and
    // the mid bands' points on the unit circle), and design (shared, ...) gives the same bits as the
    // design above.
    struct Shared
    {
        double highRatio = 1.0, lowRatio = 1.0, interpolationDb = 0.0, interpolationAtMid = 0.0;
        double highCosine = 1.0, highSine = 0.0;
        float lowCoeff = 0.0f;
        // The two points where the mid band's loss is read, 707 Hz / sqrt 2 and 707 Hz x sqrt 2.
        struct Point
        {
            double interpolationDb = 0.0;
            double z1Re = 1.0, z1Im = 0.0;
        } below, above;
    };
    static Shared share (double hfDamping, double lfDamping, double sampleRate, double interpolated = 0.0) noexcept;
    static Coefficients design (const Shared& shared, double midGain, double ceiling) noexcept;

    // The mean power gain of linear interpolation at evenly swept fractions, at frequencyHz.
    static double interpolationPowerGain (double frequencyHz, double sampleRate) noexcept;

    // The magnitude of a design at frequencyHz (for tests and the tail estimate).
    static double magnitudeAt (const Coefficients& c, double frequencyHz, double sampleRate) noexcept;
};
