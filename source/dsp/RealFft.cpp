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
    timeBuffer = fftwf_alloc_real ((size_t) size);
    spectrumBuffer = fftwf_alloc_real ((size_t) size + 2);
    std::memset (timeBuffer, 0, sizeof (float) * (size_t) size);
    std::memset (spectrumBuffer, 0, sizeof (float) * ((size_t) size + 2));
    auto* bins = reinterpret_cast<fftwf_complex*> (spectrumBuffer);
    forwardPlan = fftwf_plan_dft_r2c_1d (size, timeBuffer, bins, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (size, bins, timeBuffer, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

RealFft::~RealFft()
{
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (timeBuffer);
    fftwf_free (spectrumBuffer);
}

void RealFft::forward() noexcept { fftwf_execute (static_cast<fftwf_plan> (forwardPlan)); }

void RealFft::inverseUnscaled() noexcept { fftwf_execute (static_cast<fftwf_plan> (inversePlan)); }
