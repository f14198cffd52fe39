#pragma once

#include <vector>

namespace measure
{
// One buffer per channel, all of the same length; the sample rate travels beside it.
using Channels = std::vector<std::vector<float>>;
} // namespace measure
