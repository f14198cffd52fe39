#include "dsp/CoprimeDelays.h"

#include <algorithm>
#include <cmath>
#include <numeric>

double CoprimeDelays::toleranceFor (double wantedSamples) noexcept
{
    return std::max (3.0, 0.01 * std::abs (wantedSamples));
}

bool CoprimeDelays::coprime (int a, int b) noexcept
{
    return std::gcd (a, b) == 1;
}

void CoprimeDelays::snap (const double* wanted, int count, const int* fixed, int fixedCount, int maxLength,
                          int* out) noexcept
{
    maxLength = std::max (1, maxLength);
    const auto fitsWithAll = [&] (int candidate, int chosen)
    {
        for (int f = 0; f < fixedCount; ++f)
            if (!coprime (candidate, fixed[f]))
                return false;
        for (int c = 0; c < chosen; ++c)
            if (!coprime (candidate, out[c]))
                return false;
        return true;
    };

    for (int i = 0; i < count; ++i)
    {
        double w = wanted[i];
        if (!(w >= 1.0)) // also a NaN
            w = 1.0;
        w = std::min (w, (double) maxLength);

        // Outward from the wanted length, nearest first: below starts at floor (w), above one higher.
        int below = (int) std::floor (w);
        int above = below + 1;
        int found = 0;
        while (found == 0 && (below >= 1 || above <= maxLength))
        {
            const bool takeBelow = below >= 1 && (above > maxLength || w - (double) below <= (double) above - w);
            const int candidate = takeBelow ? below-- : above++;
            if (fitsWithAll (candidate, i))
                found = candidate;
        }
        out[i] = found != 0 ? found : std::clamp ((int) std::lround (w), 1, maxLength);
    }
}
