/*
 * Converts a single-channel response in one soxr call and gives a successful result the rounded
 * length that the rate ratio asks for, whatever count soxr reports.
 */
#include "dsp/ImpulseResponseResampler.h"

#include <soxr.h>

#include <cmath>

std::vector<float> ImpulseResponseResampler::resample (const std::vector<float>& input, double fromRate, double toRate)
{
    if (input.empty() || fromRate <= 0.0 || toRate <= 0.0 || fromRate == toRate)
        return input;

    // 1000 samples from 48000 to 44100 Hz give 918.75, rounded to 919; one sample from 96000 gives
    // 0.46, rounded to 0, and returns empty before soxr runs.
    const auto outputLength = (size_t) std::llround ((double) input.size() * toRate / fromRate);
    std::vector<float> output (outputLength, 0.0f);
    if (outputLength == 0)
        return output;

    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    size_t consumed = 0, produced = 0;
    const auto error = soxr_oneshot (fromRate, toRate, 1, input.data(), input.size(), &consumed, output.data(),
                                     output.size(), &produced, &io, &quality, nullptr);
    if (error != nullptr)
        return {};

    output.resize (produced);
    output.resize (outputLength, 0.0f); // the filter's tail past the end is silence
    return output;
}
