#include "WetRender.h"

#include "measure/Distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

// A -12 dBFS tone stays below every knee of the wet path, so what comes out is the tone and its
// reverberation alone: no third harmonic and nothing folded back from above Nyquist.
TEST (WetPathDistortion, ToneAtMinusTwelveDecibelsGainsNoHarmonics)
{
    struct Row
    {
        float decaySeconds;
        double toneHz;
        double thirdHarmonicLimitDb; // NaN where the third harmonic lies above Nyquist
        double foldBackLimitDb;      // NaN where none folds back
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        { 2.0f, 1000.0, -90.0, none },
        { 8.0f, 1000.0, -90.0, none },
        { 2.0f, 13000.0, none, -80.0 },
        { 8.0f, 13000.0, none, -80.0 },
    };
    for (const auto& row : rows)
    {
        const auto out =
            wet_render::render ({ { "decayTime", row.decaySeconds } }, wet_render::tone (row.toneHz, 3.0, -12.0));
        // The steady part, from 1 s on.
        const std::vector<float> steady (out.begin() + (std::ptrdiff_t) wet_render::kRate, out.end());
        const auto result = measure::Distortion::analyse (steady, wet_render::kRate, row.toneHz);
        const auto label = ::testing::Message() << "decay " << row.decaySeconds << " s, " << row.toneHz << " Hz";
        // The tone comes through (13 kHz damped by the default high-frequency damping).
        EXPECT_GT (result.fundamentalDb, -45.0) << label;
        if (!std::isnan (row.thirdHarmonicLimitDb))
        {
            EXPECT_LE (result.thirdHarmonicDb, row.thirdHarmonicLimitDb) << label;
        }
        if (!std::isnan (row.foldBackLimitDb))
        {
            EXPECT_LE (result.foldBackDb, row.foldBackLimitDb) << label << ", at " << result.foldBackHz << " Hz";
            // Where the third harmonic folds to, 48 kHz - 39 kHz.
            const double third =
                measure::Distortion::amplitudeAt (steady, wet_render::kRate, wet_render::kRate - 3.0 * row.toneHz);
            EXPECT_LE (20.0 * std::log10 (third) - result.fundamentalDb, row.foldBackLimitDb) << label;
        }
        std::printf ("decay %.0f s, %.0f Hz: fundamental %.1f dBFS, H3 %.1f dB, fold-back %.1f dB at %.0f Hz\n",
                     (double) row.decaySeconds, row.toneHz, result.fundamentalDb, result.thirdHarmonicDb,
                     result.foldBackDb, result.foldBackHz);
    }
}
