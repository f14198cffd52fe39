/*
 * Renders one second of sound through a complete processor for each row of a table, hashes the
 * samples and compares the hash with the one stored for that row. The test runs once per set of
 * loops, and its parameter picks both the loops and the column of the table to compare with.
 * cases() supplies the rows, renderCase() sets up a new processor and collects its output, and
 * fnv1a() reduces that to 64 bits. Noise, pictures and the order of the calls are all fixed,
 * because a change in any of them can change the checksums as surely as a change in the engine.
 */
#include "analysis/ImageAnalyser.h"
#include "dsp/NetworkKernel.h"
#include "dsp/simd/Cpu.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestHelpers.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// The whole processor's output, bit for bit, over a table of settings, pictures and block sizes,
// in each build of the engine's loops. A change that is meant to leave the sound alone (a
// restructuring, a faster loop) must keep every checksum; a change that is meant to alter the
// sound updates the table in the same commit, which shows which renders it touched.
//
// To print the checksums a build gives: PRISMORA_PRINT_RENDER_CHECKSUMS=1 prismora_tests
// --gtest_filter='RenderChecksum*'
namespace
{
// One parameter, by the ID that setParameter() looks up, and the value it is given before the
// render.
struct Setting
{
    const char* id;
    float value;
};

// A picture analysed in one mode, or none.
enum class Picture
{
    none,
    gradient,
    stripes,
    noise
};

struct Case
{
    const char* name;
    std::vector<Setting> settings;
    Picture picture;
    // The mode handed to the analyser. It is separate from the "analysisMode" parameter, so a row
    // with a picture states both: the stripes have 1 here and 1.0 in the settings, while the
    // gradient passes 0 and leaves the parameter at its default.
    int mode;
    double sampleRate;
    int blockSize;
    // Expected FNV-1a 64 of the output's float bits, per build: portable loops, then AVX2 loops.
    std::uint64_t portable;
    std::uint64_t avx2;
};

juce::Image pictureFor (Picture picture)
{
    switch (picture)
    {
        case Picture::gradient:
            // No channel wraps in its cast to eight bits: x reaches 95 and y 63, so red ends at
            // 190, green at 189 and blue at 105.
            return TestPictures::make (
                96, 64,
                [] (int x, int y)
                { return juce::Colour ((juce::uint8) (x * 2), (juce::uint8) (y * 3), (juce::uint8) (200 - x)); });
        case Picture::stripes:
            return TestPictures::horizontalStripes (80, 80, 8);
        case Picture::noise:
        {
            // All pixels draw from this one generator, so the picture depends on the order in
            // which make() visits them as well as on the seed.
            std::mt19937 rng (11);
            return TestPictures::make (64, 64,
                                       [&rng] (int, int) {
                                           return juce::Colour ((juce::uint8) (rng() & 0xff),
                                                                (juce::uint8) (rng() & 0xff),
                                                                (juce::uint8) (rng() & 0xff));
                                       });
        }
        case Picture::none:
            break;
    }
    // A null image, for a row without a picture; renderCase() tests for that first and does not
    // ask for one.
    return {};
}

// Takes each float as four bytes, lowest first by shifting, so the result does not depend on the
// machine's byte order. The starting value and the multiplier are part of every stored checksum:
// changing either invalidates the whole table.
std::uint64_t fnv1a (const std::vector<float>& samples)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (const float sample : samples)
    {
        std::uint32_t bits;
        // Copying the bits, rather than converting the value, keeps differences that a comparison
        // of floats would miss, such as 0 against -0.
        std::memcpy (&bits, &sample, sizeof bits);
        for (int byte = 0; byte < 4; ++byte)
        {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

// One second of a burst of noise followed by its tail, through the processor as a host runs it.
std::vector<float> renderCase (const Case& c, bool wide)
{
    PrismoraProcessor processor;
    for (const auto& setting : c.settings)
        testing_helpers::setParameter (processor, setting.id, setting.value);

    if (c.picture != Picture::none)
    {
        ImageAnalysisResult result;
        // The callback's constant false lets the analysis run to its end, which the next line
        // checks.
        const bool finished = ImageAnalyser::runStages (pictureFor (c.picture), c.mode, result, [] { return false; });
        EXPECT_TRUE (finished);
        result.valid = true;
        processor.receiveAnalysisResult (std::move (result));
        // JUCE would call this later from its message loop; calling it here takes the picture in
        // before the render begins.
        processor.handleAsyncUpdate();
    }

    processor.setPlayConfigDetails (2, 2, c.sampleRate, c.blockSize);
    processor.prepareToPlay (c.sampleRate, c.blockSize);
    processor.setWideVectors (wide);

    const int total = (int) c.sampleRate;
    // A twentieth of a second: at 48 kHz 2400 samples of noise, then 45600 of silence in which the
    // tail is heard.
    const int burst = (int) (c.sampleRate * 0.05);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer (2, c.blockSize);
    juce::MidiBuffer midi;
    std::vector<float> output;
    output.reserve ((size_t) total * 2);
    for (int start = 0; start < total; start += c.blockSize)
    {
        // The last block is usually shorter: 44100 samples in blocks of 37 leave one of 33.
        const int length = juce::jmin (c.blockSize, total - start);
        // The final true tells JUCE to keep the memory it has when the block shrinks.
        buffer.setSize (2, length, false, false, true);
        // Drawing sample by sample, left then right, makes the noise independent of where the
        // blocks are cut.
        for (int k = 0; k < length; ++k)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, k, start + k < burst ? dist (rng) : 0.0f);
        processor.processBlock (buffer, midi);
        // The channels are interleaved, so a swap of left and right changes the checksum too.
        for (int k = 0; k < length; ++k)
            for (int ch = 0; ch < 2; ++ch)
                output.push_back (buffer.getSample (ch, k));
    }
    return output;
}

const std::vector<Case>& cases()
{
    // Built on the first call and then shared by the tests of both builds; each row is rendered by
    // a processor of its own, so no row starts with another's tail.
    static const std::vector<Case> table {
        { "defaults", {}, Picture::none, 0, 48000.0, 512, 0xadd4958b543df29dull, 0xd57767ebcec67405ull },
        { "defaults odd blocks", {}, Picture::none, 0, 44100.0, 37, 0xe0f6ba7f41a1fb43ull, 0x9c725847f7d97013ull },
        { "long dark modulated",
          { { "decayTime", 12.0f },
            { "hfDamping", 90.0f },
            { "lfDamping", 0.0f },
            { "modDepth", 100.0f },
            { "modRate", 7.0f },
            { "diffusion", 100.0f },
            { "wetDryMix", 100.0f },
            { "preDelay", 0.0f } },
          Picture::none,
          0,
          48000.0,
          256,
          0x92a4ea0f862e4971ull,
          0xedad0dd955127f99ull },
        { "shimmer",
          { { "shimmerAmount", 100.0f },
            { "shimmerPitch", 7.0f },
            { "shimmerDecay", 1.5f },
            { "shimmerHarmonicLock", 1.0f },
            { "stereoWidth", 40.0f },
            { "outputGain", -6.0f } },
          Picture::none,
          0,
          48000.0,
          128,
          0x0a432e76ae69a226ull,
          0x70f3e8142e153c9eull },
        { "chromatic picture",
          { { "imageInfluence", 100.0f }, { "earlyReflMix", 50.0f } },
          Picture::gradient,
          0,
          48000.0,
          512,
          0x545ec56d8781700bull,
          0x082e9e8545435030ull },
        { "structural picture",
          { { "imageInfluence", 70.0f }, { "earlyReflMix", 100.0f }, { "analysisMode", 1.0f } },
          Picture::stripes,
          1,
          44100.0,
          333,
          0xe4007e6981666301ull,
          0x81220ce500c313c0ull },
        { "spectral picture",
          { { "imageInfluence", 100.0f }, { "analysisMode", 2.0f } },
          Picture::noise,
          2,
          96000.0,
          64,
          0xa9132de3578c834dull,
          0x622a7ea6d0880973ull },
        { "textural picture",
          { { "imageInfluence", 40.0f }, { "analysisMode", 3.0f }, { "shimmerAmount", 50.0f } },
          Picture::noise,
          3,
          48000.0,
          1024,
          0xd9822eed8ee10ae4ull,
          0x664f756332276843ull },
    };
    return table;
}

struct Build
{
    const char* name;
    bool wide;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Build's namespace;
// without it a parameter is printed as raw bytes.
void PrintTo (const Build& build, std::ostream* os) { *os << build.name; }

class RenderChecksum : public ::testing::TestWithParam<Build>
{
};
} // namespace

TEST_P (RenderChecksum, EveryRenderKeepsItsBits)
{
    const auto build = GetParam();
#if !defined(NDEBUG)
    // Unoptimised code may round a few operations of the vector builds differently; the table is
    // of the optimised builds, which are the ones that ship.
    GTEST_SKIP() << "the checksums are those of the optimised build";
#endif
    if (build.wide && !simd::avx2Available())
        GTEST_SKIP() << "this processor has no AVX2 and FMA";

    // Only the variable's presence counts, not its value. Printing does not replace the
    // comparison, so a run that prints new checksums still fails on the rows that changed.
    const bool print = std::getenv ("PRISMORA_PRINT_RENDER_CHECKSUMS") != nullptr;
    for (const auto& c : cases())
    {
        const auto output = renderCase (c, build.wide);
        float peak = 0.0f;
        bool finite = true;
        for (const float sample : output)
        {
            finite = finite && std::isfinite (sample);
            peak = std::max (peak, std::abs (sample));
        }
        // A checksum alone would go on matching a render that is silent or not finite once such a
        // value had entered the table. The two checks are separate because a NaN does not raise
        // the peak.
        EXPECT_TRUE (finite) << c.name;
        EXPECT_GT (peak, 1.0e-3f) << c.name << ": the render must carry sound to compare";

        const auto actual = fnv1a (output);
        const auto expected = build.wide ? c.avx2 : c.portable;
        // Written as the table writes its literals, so a line can be copied into its row.
        if (print)
            std::printf ("%s %s 0x%016" PRIx64 "ull\n", build.name, c.name, actual);
        // An EXPECT, not an ASSERT, so that one run shows every row a change has touched.
        EXPECT_EQ (actual, expected) << build.name << " build, " << c.name;
    }
}

// The last argument names each instance after its build, which gives test names ending in
// /portable and /avx2 instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P (Builds, RenderChecksum,
                          ::testing::Values (Build { "portable", false }, Build { "avx2", true }),
                          [] (const auto& test) { return std::string (test.param.name); });
