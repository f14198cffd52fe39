#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace measure
{
// Normalised echo density (Abel and Huang, 2006): in a sliding window, the weighted fraction of
// samples that lie outside one standard deviation, divided by the fraction Gaussian noise gives
// (erfc(1/sqrt 2)). Sparse echoes read near 0, a fully mixed tail near 1.
class EchoDensity
{
public:
    struct Profile
    {
        double firstSeconds = 0.0; // centre of the first window, from the signal's start
        double hopSeconds = 0.0;
        std::vector<double> values;

        double timeOf (size_t index) const { return firstSeconds + hopSeconds * (double) index; }
    };

    // Hann-weighted windows of windowSeconds, wholly inside the signal, every hopSeconds. A silent
    // window reads 0.
    static Profile profile (const std::vector<float>& signal, double sampleRate, double windowSeconds = 0.02,
                            double hopSeconds = 0.001);

    // The first time the profile reaches the threshold and stays there up to horizonSeconds: from then
    // on every stretch of holdSeconds averages at least the threshold. The estimate scatters by several
    // per cent from window to window even on noise (more on a coloured tail, which has fewer independent
    // samples per window), so single windows may dip; a stretch of sparse echoes pulls a whole stretch's
    // mean down. NaN if it never settles.
    static double mixingTimeSeconds (const Profile& profile, double threshold = 0.9,
                                     double horizonSeconds = std::numeric_limits<double>::infinity(),
                                     double holdSeconds = 0.1);
};
} // namespace measure
