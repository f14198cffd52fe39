#pragma once

#include "measure/Signal.h"

#include <cstddef>
#include <vector>

namespace measure
{
// Colour of a late reverberant tail. The magnitude spectrum is averaged over Hann windows of the tail
// (each window scaled to unit energy first, so the decay's level does not weight the early windows,
// and every channel's windows averaged together); its deviation is the averaged spectrum in dB minus
// its third-octave-smoothed trend. A smooth, noise-like tail has a small, patternless deviation; a
// comb has regular teeth.
class TailSpectrum
{
public:
    struct Options
    {
        double windowSeconds = 0.2;
        double hopSeconds = 0.1;
        double lowestHz = 200.0;
        double highestHz = 12000.0; // lowered to 0.45 of the rate where that is below
        double periodHz = 1000.0;
        double peakThresholdDb = 10.0;
    };

    struct Result
    {
        double spreadDb = 0.0;    // standard deviation of the deviation over the range
        double periodicity = 0.0; // correlation of the deviation with itself periodHz higher
        int narrowPeaks = 0;      // separate runs of bins more than peakThresholdDb above the trend
        size_t windows = 0;       // windows averaged, over all channels
        std::vector<double> frequenciesHz;
        std::vector<double> deviationDb;
    };

    // The tail must already be cut to its late part; a tail shorter than one window is analysed as one
    // zero-padded window. All zeros when there is nothing to analyse.
    static Result analyse (const Channels& tail, double sampleRate, const Options& options);
    static Result analyse (const Channels& tail, double sampleRate) { return analyse (tail, sampleRate, Options()); }
};
} // namespace measure
