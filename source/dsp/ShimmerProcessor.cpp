#include "dsp/ShimmerProcessor.h"

ShimmerProcessor::ShimmerProcessor() : fft (11) {}

void ShimmerProcessor::prepare (double, int) {}

void ShimmerProcessor::reset() noexcept {}
