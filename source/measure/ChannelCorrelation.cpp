/*
 * Accumulates the cross product and both energies in one pass, without removing the means, so an
 * offset common to both channels counts as likeness.
 */
#include "measure/ChannelCorrelation.h"

#include <algorithm>
#include <cmath>

namespace measure
{
double ChannelCorrelation::coefficient (const std::vector<float>& left, const std::vector<float>& right)
{
    const size_t length = std::min (left.size(), right.size());
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        lr += (double) left[i] * right[i];
        ll += (double) left[i] * left[i];
        rr += (double) right[i] * right[i];
    }
    return ll > 0.0 && rr > 0.0 ? lr / std::sqrt (ll * rr) : 0.0;
}
} // namespace measure
