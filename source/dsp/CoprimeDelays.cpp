/*
 * Chooses the lengths greedily, in the order given: each result is written to out and read back as
 * a constraint on the ones after it, so reordering the wanted lengths can change the outcome. For
 * each length, up to three searches of falling strictness share one outward walk, and the first
 * hit wins. Nothing is kept between calls.
 */
#include "dsp/CoprimeDelays.h"

#include <algorithm>
#include <cmath>
#include <numeric>

double CoprimeDelays::toleranceFor (double wantedSamples) noexcept
{
    // The two limits meet at 300 samples: 100 gives 3, 1000 gives 10.
    return std::max (3.0, 0.01 * std::abs (wantedSamples));
}

bool CoprimeDelays::coprime (int a, int b) noexcept { return std::gcd (a, b) == 1; }

bool CoprimeDelays::rough (int n, int smallestFactor) noexcept
{
    // 1 has no prime factor, but the next test would reject it.
    if (n == 1)
        return true;
    // Below smallestFactor, n is or holds such a factor itself.
    if (n < smallestFactor)
        return false;
    // A factor below smallestFactor would show one no larger than sqrt (n).
    for (int p = 2; p < smallestFactor && p * p <= n; ++p)
        if (n % p == 0)
            return false;
    return true;
}

void CoprimeDelays::snap (const double* wanted, int count, const int* fixed, int fixedCount, int maxLength, int* out,
                          int smallestFactor, const int* lean) noexcept
{
    maxLength = std::max (1, maxLength);
    const auto fitsWithAll = [&] (int candidate, int chosen)
    {
        for (int f = 0; f < fixedCount; ++f)
            if (!coprime (candidate, fixed[f]))
                return false;
        // A repeat of an earlier length above 1 fails here too, since gcd (n, n) is n.
        for (int c = 0; c < chosen; ++c)
            if (!coprime (candidate, out[c]))
                return false;
        return true;
    };
    // The integers of [lo, hi] in order of their distance from centre (the lower on a tie): the first
    // that passes, or 0.
    const auto nearestTo = [] (double centre, int lo, int hi, const auto& passes)
    {
        // Clamped to lo - 1 so that above starts no lower than lo, even for a centre outside the
        // range.
        int below = std::clamp ((int) std::floor (centre), lo - 1, hi);
        int above = below + 1;
        while (below >= lo || above <= hi)
        {
            const bool takeBelow = below >= lo && (above > hi || centre - (double) below <= (double) above - centre);
            const int candidate = takeBelow ? below-- : above++;
            if (passes (candidate))
                return candidate;
        }
        return 0;
    };

    for (int i = 0; i < count; ++i)
    {
        double w = wanted[i];
        if (!(w >= 1.0)) // also a NaN
            w = 1.0;
        // Infinity ends here as well, which keeps the int conversions below in range.
        w = std::min (w, (double) maxLength);
        const double tolerance = toleranceFor (w);
        const int lo = std::max (1, (int) std::ceil (w - tolerance));
        const int hi = std::min (maxLength, (int) std::floor (w + tolerance));
        const int side = lean != nullptr ? std::clamp (lean[i], -1, 1) : 0;
        // For w = 200 the tolerance is 3, so a lean of +1 tries 203, 202 and on down to 197.
        const double aim = w + side * tolerance;

        const auto fits = [&] (int candidate) { return fitsWithAll (candidate, i); };
        const auto roughAndFits = [&] (int candidate) { return rough (candidate, smallestFactor) && fits (candidate); };
        int found = smallestFactor > 2 ? nearestTo (aim, lo, hi, roughAndFits) : 0;
        if (found == 0)
            found = nearestTo (aim, lo, hi, fits);
        // Starts from w again, dropping the lean. 1 is coprime to every integer, so this ends
        // there at worst.
        if (found == 0)
            found = nearestTo (w, 1, maxLength, fits);
        out[i] = found != 0 ? found : std::clamp ((int) std::lround (w), 1, maxLength);
    }
}
