#pragma once

#include <vector>

namespace measure
{
// How alike two channels are: their normalised cross-correlation at zero lag, from -1 (opposite)
// through 0 (independent) to 1 (identical up to a gain).
class ChannelCorrelation
{
public:
    // Over the samples both have; 0 when either is silent there.
    static double coefficient (const std::vector<float>& left, const std::vector<float>& right);
};
} // namespace measure
