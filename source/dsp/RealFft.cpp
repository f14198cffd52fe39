#include "dsp/RealFft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>

namespace
{
// FFTW's planner is not reentrant; JUCE serialises its own plans with a private lock that ours cannot
// share, so the planner itself is made thread-safe once, for every caller in the process.
void makePlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
}
} // namespace

RealFft::RealFft (int order) : size (1 << order)
{
    makePlannerThreadSafe();
    buffer = fftwf_alloc_real ((size_t) size * 2);
    std::memset (buffer, 0, sizeof (float) * (size_t) size * 2);
    auto* spectrum = reinterpret_cast<fftwf_complex*> (buffer);
    forwardPlan = fftwf_plan_dft_r2c_1d (size, buffer, spectrum, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (size, spectrum, buffer, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);

    timeBuffer = fftwf_alloc_real ((size_t) size);
    spectrumBuffer = fftwf_alloc_real ((size_t) size + 2);
    std::memset (timeBuffer, 0, sizeof (float) * (size_t) size);
    std::memset (spectrumBuffer, 0, sizeof (float) * ((size_t) size + 2));
    auto* bins = reinterpret_cast<fftwf_complex*> (spectrumBuffer);
    outOfPlaceForwardPlan = fftwf_plan_dft_r2c_1d (size, timeBuffer, bins, FFTW_ESTIMATE);
    outOfPlaceInversePlan = fftwf_plan_dft_c2r_1d (size, bins, timeBuffer, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

RealFft::~RealFft()
{
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (outOfPlaceForwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (outOfPlaceInversePlan));
    fftwf_free (buffer);
    fftwf_free (timeBuffer);
    fftwf_free (spectrumBuffer);
}

void RealFft::performRealOnlyForwardTransform (float* data) noexcept
{
    if (data != buffer)
        std::memcpy (buffer, data, sizeof (float) * (size_t) size);
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
    if (data != buffer)
        std::memcpy (data, buffer, sizeof (float) * (size_t) (size + 2));
}

void RealFft::performRealOnlyInverseTransform (float* data) noexcept
{
    if (data != buffer)
        std::memcpy (buffer, data, sizeof (float) * (size_t) (size + 2));
    // Bins 0 and N/2 of a real signal's spectrum are real; FFTW's c2r already reads them so.
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
    const float scale = 1.0f / (float) size;
    for (int i = 0; i < size; ++i)
        buffer[i] *= scale;
    if (data != buffer)
        std::memcpy (data, buffer, sizeof (float) * (size_t) size);
}

void RealFft::forward() noexcept { fftwf_execute (static_cast<fftwf_plan> (outOfPlaceForwardPlan)); }

void RealFft::inverseUnscaled() noexcept { fftwf_execute (static_cast<fftwf_plan> (outOfPlaceInversePlan)); }
