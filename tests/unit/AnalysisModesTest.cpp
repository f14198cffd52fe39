// Properties every analysis mode shares: determinism, ranges, cancellation points and odd pictures.
#include "analysis/ChromaticAnalyser.h"
#include "analysis/ImageAnalyser.h"
#include "analysis/SpectralAnalyser.h"
#include "analysis/StructuralAnalyser.h"
#include "analysis/TexturalAnalyser.h"

#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using Stage = bool (*) (const juce::Image&, ImageAnalysisResult&, const AnalysisExitCheck&);

// Ties a mode number to the stage behind it, so that one test body can run the stage alone or go
// through ImageAnalyser::runStages. A new mode needs a row in kModes with all four parts.
struct ModeRow
{
    // Must select, inside runStages, the same stage that the stage member points to: the
    // cancellation test counts checks on the one and uses that count to stop the other.
    int mode;
    const char* name;
    Stage stage;
    // Cancellation points the stage passes for a picture, when it runs to the end.
    int (*expectedChecks) (const juce::Image&);
};

// One check per picture row and 64 more, so the 90 x 70 picture of the cancellation test gives 70
// + 64 = 134.
int chromaticChecks (const juce::Image& p) { return p.getHeight() + 64; }
int structuralChecks (const juce::Image&) { return 256 + 256 + 64; }
// The count depends on the sampling step, which grows with the area. 90 x 70 gives step 1 and 70 +
// 31 = 101 checks; 400 x 300 would give sqrt (30) cut to 5, so 60 sampled rows and 91 checks.
int spectralChecks (const juce::Image& p)
{
    // Below 4000 pixels the root is under 1 and would be cut to 0; the lower bound of 1 keeps the
    // division below valid.
    const int step = std::max (1, (int) std::sqrt ((double) p.getWidth() * p.getHeight() / 4000.0));
    // Rounds up, because a last, partial step still visits a row.
    return (p.getHeight() + step - 1) / step + 5 + 20 + 6;
}
int texturalChecks (const juce::Image&) { return 256 + 32; }

const ModeRow kModes[] = {
    { 0, "Chromatic", &ChromaticAnalyser::analyse, &chromaticChecks },
    { 1, "Structural", &StructuralAnalyser::analyse, &structuralChecks },
    { 2, "Spectral", &SpectralAnalyser::analyse, &spectralChecks },
    { 3, "Textural", &TexturalAnalyser::analyse, &texturalChecks },
};

class AnalysisModes : public ::testing::TestWithParam<ModeRow>
{
};

// GoogleTest appends this to the test's name, so names in kModes must be unique and free of spaces
// and punctuation.
std::string modeName (const ::testing::TestParamInfo<ModeRow>& info) { return info.param.name; }

// Runs the stage and the topology after it without cancelling. It uses EXPECT because ASSERT can't
// be used in a function that returns a value, so a failed run still hands its result to the
// caller.
ImageAnalysisResult runMode (const juce::Image& picture, int mode)
{
    ImageAnalysisResult result;
    result.mode = mode;
    EXPECT_TRUE (ImageAnalyser::runStages (picture, mode, result, [] { return false; }));
    return result;
}

// Byte-for-byte equality of every field.
void expectIdentical (const ImageAnalysisResult& a, const ImageAnalysisResult& b)
{
    // Lists the scalars one by one, which keeps any padding in the struct out of the comparison. A
    // field added to the result must be added to both lists, in the same place.
    const float scalarsA[] = { a.brightness, a.diffusion,        a.hfDamping,   a.lfDamping,     a.modDepth,
                               a.modRate,    a.earlyReflections, a.stereoWidth, a.shimmerAmount, a.roomSize };
    const float scalarsB[] = { b.brightness, b.diffusion,        b.hfDamping,   b.lfDamping,     b.modDepth,
                               b.modRate,    b.earlyReflections, b.stereoWidth, b.shimmerAmount, b.roomSize };
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ, while NaNs with the
    // same bits match.
    EXPECT_EQ (std::memcmp (scalarsA, scalarsB, sizeof (scalarsA)), 0);
    // sizeof covers the values only while these members hold their elements inline; the impulse
    // response below has to use size() instead.
    EXPECT_EQ (std::memcmp (a.lineGains.data(), b.lineGains.data(), sizeof (a.lineGains)), 0);
    EXPECT_EQ (std::memcmp (a.featureVector.data(), b.featureVector.data(), sizeof (a.featureVector)), 0);
    EXPECT_EQ (std::memcmp (a.delayTimesMs.data(), b.delayTimesMs.data(), sizeof (a.delayTimesMs)), 0);
    EXPECT_EQ (std::memcmp (a.feedbackMatrix.data(), b.feedbackMatrix.data(), sizeof (a.feedbackMatrix)), 0);
    // Has to stop here on a mismatch, or the memcmp below would read past the end of the shorter
    // response.
    ASSERT_EQ (a.impulseResponse.size(), b.impulseResponse.size());
    EXPECT_EQ (
        std::memcmp (a.impulseResponse.data(), b.impulseResponse.data(), a.impulseResponse.size() * sizeof (float)), 0);
    EXPECT_EQ (a.impulseResponseSampleRate, b.impulseResponseSampleRate);
}

// Expects a result that has been through the topology step: a raw line gain such as the chromatic
// stage's 5.5 would fail the 1.5 limit.
void expectInRange (const ImageAnalysisResult& r, int mode)
{
    const std::pair<const char*, float> unitFields[] = {
        { "brightness", r.brightness },
        { "diffusion", r.diffusion },
        { "hfDamping", r.hfDamping },
        { "lfDamping", r.lfDamping },
        { "modDepth", r.modDepth },
        { "modRate", r.modRate },
        { "earlyReflections", r.earlyReflections },
        { "stereoWidth", r.stereoWidth },
        { "shimmerAmount", r.shimmerAmount },
        { "roomSize", r.roomSize },
    };
    for (const auto& [name, value] : unitFields)
    {
        EXPECT_GE (value, 0.0f) << name;
        EXPECT_LE (value, 1.0f) << name;
    }

    for (size_t k = 0; k < 8; ++k)
    {
        EXPECT_GE (r.featureVector[k], 0.0f) << "feature " << k;
        EXPECT_LE (r.featureVector[k], 1.0f) << "feature " << k;
        EXPECT_GE (r.lineGains[k], 0.5f) << "gain " << k;
        EXPECT_LE (r.lineGains[k], 1.5f) << "gain " << k;
        // 12..240 ms, give or take what pitch avoidance moves (under 3 ms).
        EXPECT_GE (r.delayTimesMs[k], 9.0f) << "delay " << k;
        EXPECT_LE (r.delayTimesMs[k], 243.0f) << "delay " << k;
    }

    for (float m : r.feedbackMatrix)
        EXPECT_TRUE (std::isfinite (m));

    EXPECT_TRUE (r.valid);
    EXPECT_TRUE (r.hasFeedbackMatrix);
    EXPECT_EQ (r.mode, mode);

    // An empty response is accepted here; one that exists must hold two seconds, 44100 samples at
    // 22050 Hz, scaled to a peak of 0.5.
    if (!r.impulseResponse.empty())
    {
        ASSERT_EQ (r.impulseResponse.size(), 44100u);
        EXPECT_EQ (r.impulseResponseSampleRate, 22050.0);
        float peak = 0.0f;
        for (float s : r.impulseResponse)
        {
            // Checked before the peak is updated, since std::max (peak, NaN) returns peak and
            // would hide the NaN.
            ASSERT_TRUE (std::isfinite (s));
            peak = std::max (peak, std::abs (s));
        }
        EXPECT_NEAR (peak, 0.5f, 1e-6f);
    }
}

struct OddPicture
{
    const char* name;
    juce::Image picture;
};

std::vector<OddPicture> oddPictures()
{
    return {
        { "1x1", TestPictures::uniform (1, 1, juce::Colour (200, 30, 60)) },
        { "1x10000", TestPictures::noise (1, 10000, 1, true) },
        { "10000x1", TestPictures::noise (10000, 1, 2, true) },
        { "transparent", TestPictures::transparent (33, 21) },
        { "odd size noise", TestPictures::noise (127, 61, 3, true) },
        { "odd size gradient", TestPictures::gradient (211, 97) },
        { "8x9", TestPictures::checkerboard (8, 9) },
        { "prime sides", TestPictures::noise (4001, 3, 4, false) },
    };
}
} // namespace

// The second run gets a deep copy, so a result that depended on the pixel buffer's address or on
// state left by the first run would show up.
TEST_P (AnalysisModes, SamePictureGivesTheSameBytes)
{
    const auto& row = GetParam();
    for (const auto& picture : { TestPictures::noise (97, 83, 7, true), TestPictures::gradient (160, 120) })
    {
        const auto first = runMode (picture, row.mode);
        const auto second = runMode (picture.createCopy(), row.mode);
        expectIdentical (first, second);
        // Makes sure that the comparison above was not between two empty responses.
        EXPECT_EQ (first.impulseResponse.size(), 44100u);
    }
}

TEST_P (AnalysisModes, OddPicturesStayWithinRange)
{
    const auto& row = GetParam();
    for (const auto& odd : oddPictures())
    {
        SCOPED_TRACE (odd.name);
        expectInRange (runMode (odd.picture, row.mode), row.mode);
    }
}

// Counts the checks of a full run, then repeats the run and asks it to stop at chosen checks,
// first in the stage alone and then through runStages.
TEST_P (AnalysisModes, StopsAtOnceWhenAskedToAtAnyCancellationPoint)
{
    const auto& row = GetParam();
    const auto picture = TestPictures::noise (90, 70, 8, true);

    int checks = 0;
    {
        ImageAnalysisResult result;
        ASSERT_TRUE (row.stage (picture, result,
                                [&]
                                {
                                    ++checks;
                                    return false;
                                }));
    }
    EXPECT_EQ (checks, row.expectedChecks (picture));

    // The first two, the middle and the last two checks; with 134 checks these are 1, 2, 67, 133
    // and 134. Stopping at the very last one must still make the stage return false.
    for (const int stopAt : { 1, 2, checks / 2, checks - 1, checks })
    {
        int asked = 0;
        ImageAnalysisResult result;
        EXPECT_FALSE (row.stage (picture, result, [&] { return ++asked >= stopAt; })) << "stop at " << stopAt;
        // The callback keeps answering true from stopAt on, so a higher count means that the stage
        // asked again after its first true.
        EXPECT_EQ (asked, stopAt) << "kept going after being told to stop";

        asked = 0;
        ImageAnalysisResult staged;
        EXPECT_FALSE (ImageAnalyser::runStages (picture, row.mode, staged, [&] { return ++asked >= stopAt; }));
        EXPECT_FALSE (staged.valid);
        EXPECT_FALSE (staged.hasFeedbackMatrix);
    }

    // Told to stop right after the stage: the topology is skipped too.
    int asked = 0;
    // The callback first answers true on call checks + 1. The stage therefore completes, and the
    // stop is seen only if runStages asks again before it computes the topology.
    ImageAnalysisResult late;
    EXPECT_FALSE (ImageAnalyser::runStages (picture, row.mode, late, [&] { return ++asked > checks; }));
    EXPECT_FALSE (late.hasFeedbackMatrix);
}

INSTANTIATE_TEST_SUITE_P (EveryMode, AnalysisModes, ::testing::ValuesIn (kModes), modeName);
