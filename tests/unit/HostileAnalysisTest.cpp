/*
 * Feeds analysis records with impossible values to the state codec and the processor, and checks
 * that they are refused, or that the sound stays bounded if they get in anyway. A record made by
 * the real stages is the base, and each mutation spoils a copy of it. The range tests send records
 * through encode and decode; the session tests put them into a saved state and compare the
 * rendered audio with that of a session without analysis. One test hands records straight to the
 * processor, past the codec.
 */
#include "analysis/DelayTopology.h"
#include "analysis/ImageAnalyser.h"
#include "plugin/AnalysisStateCodec.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestHelpers.h"
#include "support/TestFiles.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace testing_helpers;

namespace
{
// Runs the stages on a picture in one mode. A failed run is reported by the EXPECT, and the record
// is returned all the same.
ImageAnalysisResult analysed (const juce::Image& picture, int mode)
{
    ImageAnalysisResult r;
    r.mode = mode;
    EXPECT_TRUE (ImageAnalyser::runStages (picture, mode, r, [] { return false; }));
    return r;
}

// A record as the Spectral stage makes it, with an impulse response and a matrix.
const ImageAnalysisResult& saneRecord()
{
    // Built on first use and shared as const by the tests, so a test that wants to change it takes
    // a copy.
    static const ImageAnalysisResult record = analysed (prismora::test::makeTestPicture (48, 32, 3), 2);
    return record;
}

// The name goes into the failure messages; apply edits the given record in place.
struct Mutation
{
    const char* name;
    std::function<void (ImageAnalysisResult&)> apply;
};

// Values no analysis produces, one field at a time.
const std::vector<Mutation>& hostileMutations()
{
    // Wild values stand beside modest ones: a stereo width of -0.5 or a brightness of 2 must be
    // refused just as 3e38 is, which is still a finite float. The last entry spoils no number,
    // only the valid flag.
    static const std::vector<Mutation> mutations = {
        { "stereoWidth 1e6", [] (auto& r) { r.stereoWidth = 1.0e6f; } },
        { "stereoWidth 3e38", [] (auto& r) { r.stereoWidth = 3.0e38f; } },
        { "stereoWidth -0.5", [] (auto& r) { r.stereoWidth = -0.5f; } },
        { "diffusion 1e30", [] (auto& r) { r.diffusion = 1.0e30f; } },
        { "hfDamping -1e30", [] (auto& r) { r.hfDamping = -1.0e30f; } },
        { "modDepth 40", [] (auto& r) { r.modDepth = 40.0f; } },
        { "modRate 1e20", [] (auto& r) { r.modRate = 1.0e20f; } },
        { "brightness 2", [] (auto& r) { r.brightness = 2.0f; } },
        { "a feature 1.5", [] (auto& r) { r.featureVector[3] = 1.5f; } },
        { "a line gain 1e9", [] (auto& r) { r.lineGains[2] = 1.0e9f; } },
        { "a line gain 0", [] (auto& r) { r.lineGains[6] = 0.0f; } },
        { "a negative delay", [] (auto& r) { r.delayTimesMs[5] = -50.0f; } },
        { "a delay of 0 ms", [] (auto& r) { r.delayTimesMs[0] = 0.0f; } },
        { "a delay of 1e6 ms", [] (auto& r) { r.delayTimesMs[7] = 1.0e6f; } },
        { "a delay past the line", [] (auto& r) { r.delayTimesMs[7] = 330.0f; } },
        { "a matrix entry 1e9", [] (auto& r) { r.feedbackMatrix[9] = 1.0e9f; } },
        { "a matrix at half scale",
          [] (auto& r)
          {
              // Halving moves the entries towards zero, so an upper limit on single entries would
              // let this through; the matrix has to be judged as a whole.
              for (auto& m : r.feedbackMatrix)
                  m *= 0.5f;
          } },
        { "a huge response sample", [] (auto& r) { r.impulseResponse[100] = 1.0e30f; } },
        { "a response at full scale", [] (auto& r) { r.impulseResponse[100] = 1.0f; } },
        { "not marked valid", [] (auto& r) { r.valid = false; } },
    };
    return mutations;
}

// The level is 10^(-12/20), about 0.251. Repeated calls must give the same samples, since the
// tests compare renders bit by bit.
juce::AudioBuffer<float> minus12dBFSNoise (int numSamples)
{
    juce::AudioBuffer<float> input (2, numSamples);
    fillNoise (input, 21, std::pow (10.0f, -12.0f / 20.0f));
    return input;
}

// Takes the mean square over all channels together, summed in double so that small squares are not
// lost in a long sum. The buffer must not be empty, as the sum is divided by its size.
float rmsOf (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            sum += (double) buffer.getSample (c, k) * buffer.getSample (c, k);
    return (float) std::sqrt (sum / (buffer.getNumChannels() * buffer.getNumSamples()));
}

// 48000 samples at 48 kHz make one second. The processor is prepared here, so callers put the
// state or record under test into it beforehand.
juce::AudioBuffer<float> renderOneSecond (PrismoraProcessor& processor)
{
    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    return render (processor, minus12dBFSNoise (48000), 512);
}

// 10^(6/20) is about 1.9953, the linear level of +6 dBFS.
constexpr float kPlusSixDbfs = 1.9953f;
} // namespace

//==============================================================================
TEST (AnalysisRanges, EveryRealAnalysisIsAccepted)
{
    // The ranges must not refuse what the stages make: every mode on pictures of many kinds.
    const juce::Image pictures[] = {
        prismora::test::makeTestPicture (48, 32, 1),
        prismora::test::makeTestPicture (7, 300, 8),
        TestPictures::uniform (16, 16, juce::Colours::black),
        TestPictures::uniform (20, 10, juce::Colours::white),
        TestPictures::noise (64, 64, 5, true),
        TestPictures::checkerboard (33, 17),
        TestPictures::horizontalStripes (40, 40, 4),
        TestPictures::transparent (12, 12),
        TestPictures::uniform (1, 1, juce::Colours::red),
    };
    // Nine pictures in four modes give 36 records, and each must survive the round trip through
    // the codec.
    for (const auto& picture : pictures)
        for (int mode = 0; mode < 4; ++mode)
        {
            const auto record = analysed (picture, mode);
            EXPECT_TRUE (AnalysisStateCodec::decode (AnalysisStateCodec::encode (record)).has_value())
                << picture.getWidth() << "x" << picture.getHeight() << " in mode " << mode;
        }

    // A record whose stage kept its defaults (no response, no matrix yet) is one the analysis makes too.
    ImageAnalysisResult defaults;
    // Set by hand, because a record not marked valid is refused whatever its values.
    defaults.valid = true;
    EXPECT_TRUE (AnalysisStateCodec::decode (AnalysisStateCodec::encode (defaults)).has_value());
}

TEST (AnalysisRanges, PitchAvoidanceKeepsDelaysInsideTheirBounds)
{
    // The topology clamps its raw delays to 12..240 ms; moving them off note periods is all that
    // can take them further.
    float lowest = 1.0e9f, highest = 0.0f;
    // 228000 steps of 0.001 ms run from 12 to 240 ms, both ends included.
    for (int step = 0; step <= 228000; ++step)
    {
        const auto moved = (float) DelayTopology::avoidPitchPeriods (12.0 + step * 0.001);
        lowest = std::min (lowest, moved);
        highest = std::max (highest, moved);
    }
    EXPECT_GE (lowest, ImageAnalysisResult::kMinDelayMs);
    EXPECT_LE (highest, ImageAnalysisResult::kMaxDelayMs);
}

TEST (AnalysisRanges, OneFieldOutsideItsRangeRefusesTheRecord)
{
    // If the untouched record were refused too, the refusals below would prove nothing.
    ASSERT_TRUE (AnalysisStateCodec::decode (AnalysisStateCodec::encode (saneRecord())).has_value());
    for (const auto& mutation : hostileMutations())
    {
        auto record = saneRecord();
        mutation.apply (record);
        EXPECT_FALSE (AnalysisStateCodec::decode (AnalysisStateCodec::encode (record)).has_value()) << mutation.name;
    }

    // The edges of each range are values an analysis can give.
    const Mutation edges[] = {
        { "stereoWidth 0", [] (auto& r) { r.stereoWidth = 0.0f; } },
        { "stereoWidth 1", [] (auto& r) { r.stereoWidth = 1.0f; } },
        { "line gains 0.5 and 1.5", [] (auto& r) { r.lineGains[0] = 0.5f, r.lineGains[1] = 1.5f; } },
        { "delays 11.65 and 240.35 ms", [] (auto& r) { r.delayTimesMs[0] = 11.65f, r.delayTimesMs[7] = 240.35f; } },
        { "a response peak of -0.5", [] (auto& r) { r.impulseResponse[100] = -0.5f; } },
    };
    // The accepted peak of -0.5 and the refused 1.0 enclose the limit on the response. 11.65 and
    // 240.35 ms lie a little outside 12 to 240, the room that moving a delay off a note period
    // needs.
    for (const auto& edge : edges)
    {
        auto record = saneRecord();
        edge.apply (record);
        EXPECT_TRUE (AnalysisStateCodec::decode (AnalysisStateCodec::encode (record)).has_value()) << edge.name;
    }
}

//==============================================================================
namespace
{
// A session saved with the picture gone, full influence and parameters away from their defaults,
// whose analysis record may have been tampered with.
juce::MemoryBlock sessionWith (const ImageAnalysisResult* analysis)
{
    PrismoraProcessor source;
    setParameter (source, "imageInfluence", 100.0f);
    setParameter (source, "decayTime", 6.0f);
    setParameter (source, "stereoWidth", 80.0f);
    auto tree = source.getValueTreeState().copyState();
    // No file is expected at this path, so the picture cannot be analysed again and a valid
    // analysis after restoring must come from the saved record.
    tree.setProperty ("imageFilePath", "/nonexistent/prismora/picture.png", nullptr);
    // A null pointer gives the same session without a record, which serves as the reference sound.
    if (analysis != nullptr)
        tree.appendChild (AnalysisStateCodec::encode (*analysis), nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return block;
}

void restore (PrismoraProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Compares bits rather than values, so 0.0 and -0.0 count as different. Both buffers need two
// channels, and b at least as many samples as a.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < 2; ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

TEST (HostileAnalysisState, ParametersRestoreAndATamperedAnalysisIsDropped)
{
    PrismoraProcessor withoutAnalysis;
    restore (withoutAnalysis, sessionWith (nullptr));
    const auto reference = renderOneSecond (withoutAnalysis);
    const auto input = minus12dBFSNoise (48000);

    // The record as saved is used, and it changes the sound: so a dropped record shows.
    {
        PrismoraProcessor restored;
        restore (restored, sessionWith (&saneRecord()));
        ASSERT_TRUE (restored.getAnalysis().valid);
        EXPECT_TRUE (restored.isAnalysisRestoredWithoutImage());
        EXPECT_FALSE (sameSamples (renderOneSecond (restored), reference));
    }

    for (const auto& mutation : hostileMutations())
    {
        auto record = saneRecord();
        mutation.apply (record);
        // A new processor for each mutation keeps one case from leaving anything behind for the
        // next.
        PrismoraProcessor restored;
        restore (restored, sessionWith (&record));

        // Refusing the record must not cost the session its parameters, so all three that were
        // saved are checked.
        EXPECT_FLOAT_EQ (restored.getValueTreeState().getRawParameterValue ("decayTime")->load(), 6.0f)
            << mutation.name;
        EXPECT_FLOAT_EQ (restored.getValueTreeState().getRawParameterValue ("imageInfluence")->load(), 100.0f)
            << mutation.name;
        EXPECT_FLOAT_EQ (restored.getValueTreeState().getRawParameterValue ("stereoWidth")->load(), 80.0f)
            << mutation.name;
        EXPECT_FALSE (restored.getAnalysis().valid) << mutation.name;
        EXPECT_FALSE (restored.isAnalysisRestoredWithoutImage()) << mutation.name;

        const auto out = renderOneSecond (restored);
        EXPECT_TRUE (allFinite (out)) << mutation.name;
        EXPECT_LT (peakOf (out), kPlusSixDbfs) << mutation.name;
        // 0.3 of the input level is about -10.5 dB. This catches an output gone silent, which the
        // finite and peak checks would pass.
        EXPECT_GT (rmsOf (out), 0.3f * rmsOf (input)) << mutation.name << ": the dry part is lost";
        EXPECT_TRUE (sameSamples (out, reference)) << mutation.name << " still shapes the sound";

        // The next save carries no analysis, and the path that was restored.
        juce::MemoryBlock saved;
        restored.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        // An ASSERT, because the lines below dereference xml.
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getChildByName (AnalysisStateCodec::kNodeType), nullptr) << mutation.name;
        EXPECT_EQ (xml->getStringAttribute ("imageFilePath"), "/nonexistent/prismora/picture.png");
    }
}

TEST (HostileAnalysisState, AHostileRecordThatIsInstalledStaysBounded)
{
    // Past the codec's checks (as a record that reached the processor some other way), the blend and
    // the output stage still keep the sound sane and the dry part in it.
    const auto input = minus12dBFSNoise (48000);
    for (const auto& mutation : hostileMutations())
    {
        auto record = saneRecord();
        mutation.apply (record);
        // With the flag set again, the "not marked valid" entry is a sane record here; clearing
        // the response below likewise undoes the two response entries. The other mutations reach
        // the processor as they are.
        record.valid = true;
        record.impulseResponse.clear(); // the response goes through its own normalisation

        PrismoraProcessor processor;
        setParameter (processor, "imageInfluence", 100.0f);
        processor.receiveAnalysisResult (record);
        // Runs a pending asynchronous update at once, so the record can be taken up before
        // rendering without a message loop.
        processor.handleUpdateNowIfNeeded();

        const auto out = renderOneSecond (processor);
        EXPECT_TRUE (allFinite (out)) << mutation.name;
        EXPECT_LT (peakOf (out), kPlusSixDbfs) << mutation.name;
        EXPECT_GT (rmsOf (out), 0.3f * rmsOf (input)) << mutation.name << ": the dry part is lost";
    }
}
