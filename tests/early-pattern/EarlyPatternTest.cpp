// The picture's early-reflection pattern, built from real analyses of the fixture pictures in every
// mode: its timing, stereo, tone and what the picture changes in it.
#include "PatternMeasures.h"

#include "analysis/ImageAnalyser.h"
#include "dsp/EarlyPatternBuilder.h"
#include "measure/ChannelCorrelation.h"
#include "plugin/AnalysisBlend.h"
#include "support/FixturePictures.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
constexpr double kRate = 48000.0;
// A third of this is about 833 ms, far above the 120 ms the windows may reach, so the cap at a
// third of the decay never shapes the patterns kept by builtFor.
constexpr float kDecaySeconds = 2.5f;
using FixturePictures::Case;
using FixturePictures::kModeNames;
const auto& kFixtures = FixturePictures::kNames;

// The analysis stays beside its pattern so that a test can work out the expected window, or build
// again, from the same data.
struct Built
{
    ImageAnalysisResult analysis;
    EarlyPatternBuilder::Pattern pattern;
};

// Every fixture in every mode, analysed and built once for the whole suite.
const Built& builtFor (const std::string& fixture, int mode)
{
    // Callers hold references into this map, often two at a time. Inserting into a std::map leaves
    // its other elements where they are, so a later call cannot invalidate an earlier result.
    static std::map<std::pair<std::string, int>, Built> cache;
    const auto key = std::make_pair (fixture, mode);
    if (auto found = cache.find (key); found != cache.end())
        return found->second;

    Built built;
    const auto file = FixturePictures::file (fixture);
    const auto picture = juce::ImageFileFormat::loadFrom (file);
    // ASSERT macros need a void function, so a picture that fails to load is recorded as a failure
    // here and the build goes on.
    EXPECT_TRUE (picture.isValid()) << file.getFullPathName();
    built.analysis.mode = mode;
    EXPECT_TRUE (ImageAnalyser::runStages (picture, mode, built.analysis, [] { return false; }));
    // The tone is read at the impulse response's own sample rate, while the pattern below is built
    // at kRate.
    const auto tone =
        EarlyPatternBuilder::toneOf (built.analysis.impulseResponse, built.analysis.impulseResponseSampleRate);
    built.pattern =
        EarlyPatternBuilder::build (AnalysisBlend::earlyPictureOf (built.analysis), tone, kDecaySeconds, kRate);
    return cache.emplace (key, std::move (built)).first->second;
}

class EarlyPatternLimits : public ::testing::TestWithParam<Case>
{
};

TEST_P (EarlyPatternLimits, TimingEnergyStereoAndNoRinging)
{
    const auto& built = builtFor (GetParam().fixture, GetParam().mode);
    const auto& p = built.pattern;
    ASSERT_EQ (p.sampleRate, kRate);
    ASSERT_FALSE (p.left.empty());
    // The tail check below indexes right by left's length, so unequal channels must stop the test
    // here.
    ASSERT_EQ (p.left.size(), p.right.size());
    const double window = p.windowSeconds;
    EXPECT_GE (window, 0.020 - 1e-6);
    EXPECT_LE (window, 0.120 + 1e-6);

    // Starts within 2 ms: the first sample within 40 dB of the peak.
    const int start = PatternMeasures::onset (p.left, p.right, 40.0);
    // Silence gives -1, which would pass the 2 ms limit below; this also keeps the total energy
    // above zero for the division.
    ASSERT_GE (start, 0);
    EXPECT_LE (start / kRate, 0.002);

    // At least 90 % of the energy inside the window, nothing above -60 dB after 1.5 windows.
    const size_t windowEnd = (size_t) std::lround (window * kRate);
    const double total = PatternMeasures::energy (p.left) + PatternMeasures::energy (p.right);
    // The end index is exclusive and energy() clamps it to the channel's length: a 20 ms window
    // sums samples 0 to 959.
    const double inside =
        PatternMeasures::energy (p.left, 0, windowEnd) + PatternMeasures::energy (p.right, 0, windowEnd);
    EXPECT_GE (inside / total, 0.9) << "window " << window * 1000.0 << " ms";
    // A factor of 0.001 in amplitude is -60 dB, taken from the louder channel's peak and applied
    // to both.
    const float limit = std::max (PatternMeasures::peak (p.left), PatternMeasures::peak (p.right)) * 0.001f;
    // For a 20 ms window this starts at sample 1440. A pattern that has ended by then passes
    // without a comparison.
    for (size_t i = (size_t) std::ceil (1.5 * window * kRate); i < p.left.size(); ++i)
        ASSERT_LT (std::max (std::abs (p.left[i]), std::abs (p.right[i])), limit) << "sample " << i;

    // Only the upper side is bounded, so channels in opposite phase pass as well.
    EXPECT_LE (measure::ChannelCorrelation::coefficient (p.left, p.right), 0.4);

    // Each channel is measured alone, so a resonance on one side is not diluted by the other.
    for (const auto* channel : { &p.left, &p.right })
        EXPECT_LE (PatternMeasures::worstPeakAboveTrendDb (*channel, kRate, 100.0, 16000.0), 10.0);
}

INSTANTIATE_TEST_SUITE_P (FixturesByMode, EarlyPatternLimits, ::testing::ValuesIn (FixturePictures::allCases()),
                          FixturePictures::caseName);

TEST (EarlyPatternDifferences, WindowFollowsRoomSizeAndSpansThreeToOne)
{
    // The window is the room's (20 ms at roomSize 0 to 120 ms at 1) unless the network's first line
    // arrives later; then it reaches just past that line. Within each mode, the windows the room
    // sets rise with the room size.
    double shortest = 1.0, longest = 0.0;
    int setByRoom = 0;
    for (int mode = 0; mode < 4; ++mode)
    {
        std::vector<std::pair<float, float>> sizeAndWindow;
        for (const char* fixture : kFixtures)
        {
            const auto& built = builtFor (fixture, mode);
            const auto picture = AnalysisBlend::earlyPictureOf (built.analysis);
            const double window = built.pattern.windowSeconds;
            // At roomSize 0.5 this is 70 ms. If the network's onset plus the hand-over came to 80
            // ms, the expected window would be 80 ms.
            const double byRoom = 0.020 + 0.100 * built.analysis.roomSize;
            const double pastNetwork = picture.networkOnsetSeconds + EarlyPatternBuilder::kHandOverSeconds;
            EXPECT_NEAR (window, std::max (byRoom, pastNetwork), 1.0e-6) << fixture << " in " << kModeNames[mode];
            // Windows stretched to reach the network do not follow the room size, so they stay out
            // of the ordering check.
            if (byRoom >= pastNetwork)
                sizeAndWindow.emplace_back (built.analysis.roomSize, (float) window);
            shortest = std::min (shortest, window);
            longest = std::max (longest, window);
        }
        // Pairs sort by room size and then by window, so equal room sizes cannot break the rising
        // order.
        std::sort (sizeAndWindow.begin(), sizeAndWindow.end());
        // A mode with fewer than two entries compares nothing; the total checked after the loop
        // keeps the lists from all being empty.
        for (size_t i = 1; i < sizeAndWindow.size(); ++i)
            EXPECT_GE (sizeAndWindow[i].second, sizeAndWindow[i - 1].second) << kModeNames[mode];
        setByRoom += (int) sizeAndWindow.size();
    }
    EXPECT_GE (setByRoom, 8); // a quarter of the cases at least: the room is heard, not only the network
    // The span is taken over all modes together: with a shortest window of 20 ms, the longest must
    // reach 60 ms.
    EXPECT_GE (longest / shortest, 3.0) << shortest * 1000.0 << " .. " << longest * 1000.0 << " ms";
}

TEST (EarlyPatternBuilding, WindowIsCappedAtAThirdOfTheDecay)
{
    const auto& built = builtFor ("stripes", 0);
    const auto picture = AnalysisBlend::earlyPictureOf (built.analysis);
    const auto tone =
        EarlyPatternBuilder::toneOf (built.analysis.impulseResponse, built.analysis.impulseResponseSampleRate);
    for (float decay : { 0.1f, 0.2f, 0.3f })
    {
        const auto pattern = EarlyPatternBuilder::build (picture, tone, decay, kRate);
        // Equality holds only where the cap is what sets the window, so this picture's uncapped
        // window must be at least 100 ms, the cap for 0.3 s.
        EXPECT_NEAR (pattern.windowSeconds, decay / 3.0f, 1.0e-6f);
        // The pattern may run a quarter past its window: at 0.3 s of decay, 125 ms or about 6000
        // samples.
        EXPECT_LE (pattern.left.size(), (size_t) std::ceil (1.25 * decay / 3.0 * kRate) + 1);
    }
}

TEST (EarlyPatternDifferences, ThirdOctaveToneDiffersBySixDecibelsBetweenSomePictures)
{
    double widest = 0.0;
    std::string between;
    for (int mode = 0; mode < 4; ++mode)
        for (const char* a : kFixtures)
            for (const char* b : kFixtures)
            {
                const auto& pa = builtFor (a, mode).pattern;
                const auto& pb = builtFor (b, mode).pattern;
                // Levels are relative to each pattern's own mean, so a plain loudness difference
                // counts for nothing and only the shape of the tone does.
                const auto ta = PatternMeasures::thirdOctaveToneDb (pa.left, pa.right, kRate);
                const auto tb = PatternMeasures::thirdOctaveToneDb (pb.left, pb.right, kRate);
                for (size_t k = 0; k < ta.size(); ++k)
                    if (std::abs (ta[k] - tb[k]) > widest)
                    {
                        widest = std::abs (ta[k] - tb[k]);
                        between = std::string (a) + " / " + b + " in " + kModeNames[mode];
                    }
            }
    // One third-octave band of one pair in one mode is enough to meet this.
    EXPECT_GE (widest, 6.0) << between;
}

TEST (EarlyPatternDifferences, EveryTwoPicturesGiveDifferentPatterns)
{
    // Levelled to equal energy, the difference of two patterns holds at least a tenth of the energy.
    for (int mode = 0; mode < 4; ++mode)
        for (size_t i = 0; i < std::size (kFixtures); ++i)
            for (size_t j = i + 1; j < std::size (kFixtures); ++j)
            {
                const auto& a = builtFor (kFixtures[i], mode).pattern;
                const auto& b = builtFor (kFixtures[j], mode).pattern;
                double difference = 0.0;
                for (int c = 0; c < 2; ++c)
                {
                    const auto& x = c == 0 ? a.left : a.right;
                    const auto& y = c == 0 ? b.left : b.right;
                    // Each channel is scaled to unit energy on its own, so neither level nor
                    // left-right balance counts as a difference. A silent channel would have no
                    // finite gain.
                    const double gx = 1.0 / std::sqrt (PatternMeasures::energy (x));
                    const double gy = 1.0 / std::sqrt (PatternMeasures::energy (y));
                    for (size_t k = 0; k < std::max (x.size(), y.size()); ++k)
                    {
                        // Past its end the shorter pattern counts as zero, so the longer one's
                        // remaining samples add to the difference.
                        const double d = (k < x.size() ? x[k] * gx : 0.0) - (k < y.size() ? y[k] * gy : 0.0);
                        difference += d * d;
                    }
                }
                // Halving gives the mean per channel, 2 - 2r for a normalised product r: 0 for
                // identical patterns, 2 for unrelated ones. Above 0.1 means r averages below 0.95.
                EXPECT_GT (difference / 2.0, 0.1)
                    << kFixtures[i] << " / " << kFixtures[j] << " in " << kModeNames[mode];
            }
}

TEST (EarlyPatternBuilding, SameAnalysisGivesTheSameSamples)
{
    const auto& built = builtFor ("busy-texture", 3);
    // Only the tone and the pattern are computed again; the analysis is the cached one.
    const auto tone =
        EarlyPatternBuilder::toneOf (built.analysis.impulseResponse, built.analysis.impulseResponseSampleRate);
    const auto again =
        EarlyPatternBuilder::build (AnalysisBlend::earlyPictureOf (built.analysis), tone, kDecaySeconds, kRate);
    // Vector equality compares lengths and every sample without tolerance, so anything in the
    // build that varied between calls would fail here.
    EXPECT_EQ (again.left, built.pattern.left);
    EXPECT_EQ (again.right, built.pattern.right);
}
} // namespace
