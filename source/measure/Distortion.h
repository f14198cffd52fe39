#pragma once

#include <vector>

namespace measure
{
// Harmonics of a steady sine. Amplitudes come from a single DFT term at each exact frequency under a
// four-term Blackman-Harris window, whose leakage is far below -140 dB a few hundred hertz away, so
// the frequency need not fall on a bin. Levels are in dB relative to the fundamental.
class Distortion
{
public:
    struct Result
    {
        double fundamentalDb = 0.0;   // the fundamental's amplitude in dBFS (a full-scale sine is 0)
        double thdDb = 0.0;           // all harmonics 2..highest that lie below Nyquist, together
        double thirdHarmonicDb = 0.0; // NaN when the third harmonic lies above Nyquist
        double foldBackDb = 0.0;      // the strongest harmonic above Nyquist at the frequency it folds to;
        double foldBackHz = 0.0;      //   NaN and 0 when none folds to a frequency clear of the others
    };

    static Result analyse (const std::vector<float>& signal, double sampleRate, double fundamentalHz,
                           int highestHarmonic = 9);

    // The amplitude of one frequency in the signal (1 for a full-scale sine).
    static double amplitudeAt (const std::vector<float>& signal, double sampleRate, double frequencyHz);
};
} // namespace measure
