#include "support/PictureTopology.h"
#include "support/ReferenceReverb.h"

#include "dsp/ReverbEngine.h"
#include "dsp/simd/Cpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <tuple>

// The optimised engine against the plain sample-by-sample rendering of the same signal flow. They
// differ only in float rounding (summation order of the taps and the Hadamard product), so the
// outputs agree to far below audibility; a changed formula, a lost step or a wrong lane shows as a
// difference of the order of the signal itself.
namespace
{
struct Scenario
{
    const char* name;
    double sampleRate;
    int blockSize;
    int blocks;
    float influence;
    // Changes the parameters before the given block.
    std::function<void (BlockParameters&, int block)> change;
    // The largest difference allowed for the AVX2 loops, whose fused multiply-adds round differently:
    // in a strong shimmer the differences ride round the pitch shifter's feedback and grow.
    double avx2Tolerance = 2.0e-5;
    // When set, the influence rises from 0 to its value over this many blocks, as a turned knob.
    int influenceRampBlocks = 0;
};

void imageMatrix (BlockParameters& p, unsigned seed)
{
    testing_helpers::setPictureTopology (p, seed, 30.0f, 31.0f, 0.7f, 0.05f);
}

const Scenario kScenarios[] = {

    { "defaults", 48000.0, 256, 60, 0.0f, [] (BlockParameters&, int) {} },
    { "moving controls", 44100.0, 100, 80, 0.0f,
      [] (BlockParameters& p, int block)
      {
          if (block == 5)
          {
              p.hfDamping = 80.0f;
              p.lfDamping = 0.0f;
              p.diffusion = 100.0f;
              p.modDepth = 100.0f;
              p.modRate = 7.0f;
              p.decayTime = 9.0f;
              p.preDelay = 0.0f;
              p.stereoWidth = 30.0f;
              p.wetDryMix = 70.0f;
              p.outputGain = -6.0f;
          }
      } },
    // A shimmer gain of about 0.6: a loop much stronger than that amplifies the two renderings' rounding
    // differences through the shifter's phases beyond the tolerance, without any fault.
    { "shimmer", 48000.0, 512, 70, 0.0f,
      [] (BlockParameters& p, int block)
      {
          p.shimmerAmount = block < 40 ? 80.0f : 0.0f;
          p.shimmerPitch = 7.3f;
          p.shimmerDecay = 0.8f;
      } },
    // Blocks that do not divide the shifter's hop, and a shimmer that stops and starts again (from
    // silence) while the tail still rings.
    { "shimmer off and on again", 48000.0, 200, 140, 0.0f,
      [] (BlockParameters& p, int block)
      {
          p.shimmerAmount = block < 30 || block >= 60 ? 60.0f : 0.0f;
          p.shimmerPitch = -5.0f;
          p.shimmerDecay = 1.2f;
      } },
    // Lines of a few samples to a few hundred: reads that reach into the block being written.
    { "short lines", 48000.0, 256, 40, 1.0f,
      [] (BlockParameters& p, int block)
      {
          if (block == 0)
          {
              imageMatrix (p, 5);
              for (int i = 0; i < 8; ++i)
                  p.delayTimesMs[(size_t) i] = 0.05f + 0.9f * (float) i;
              p.modDepth = 100.0f;
              p.modRate = 3.0f;
          }
      } },
    // Short lines that wrap often, blocks that end inside a group of eight samples, and modulation
    // fast enough that the read delays change within eight samples.
    { "odd blocks at a low rate", 8000.0, 37, 300, 0.0f,
      [] (BlockParameters& p, int block)
      {
          p.modDepth = 100.0f;
          p.modRate = block < 150 ? 10.0f : 0.3f;
          p.decayTime = 6.0f;
      } },
    // Frozen while a shimmer and the picture's matrix and lengths move (all held), with damping and
    // modulation (which glide away), then thawed: the send's fade, the lossless glide and the return.
    // (The picture of block 0 is taken at once by the empty lines; the freeze comes after the tail
    // has rung for a while.)
    { "freeze on and off", 44100.0, 160, 600, 1.0f,
      [] (BlockParameters& p, int block)
      {
          if (block == 0)
          {
              imageMatrix (p, 11);
              p.shimmerAmount = 50.0f;
              p.shimmerPitch = 12.0f;
              p.hfDamping = 70.0f;
              p.lfDamping = 50.0f;
              p.modDepth = 100.0f;
              p.modRate = 2.0f;
          }
          p.freeze = block >= 340 && block < 500;
          if (block == 380)
              imageMatrix (p, 12);
          if (block == 410)
              p.decayTime = 12.0f;
      } },
    // A crossfade of 1.2 s (450 blocks) over many blocks; the changes during it wait for its end.
    { "image matrix with a crossfade over blocks", 48000.0, 128, 1000, 1.0f,
      [] (BlockParameters& p, int block)
      {
          if (block == 3)
              imageMatrix (p, 7);
          if (block == 30)
              imageMatrix (p, 8);
          if (block == 31)
              imageMatrix (p, 9);
      } },
    // New lengths, gains and matrix while the tail rings, another while that crossfade runs (it waits
    // for the first to end), and a change back to the defaults.
    { "new lengths in the tail", 48000.0, 128, 1500, 1.0f,
      [] (BlockParameters& p, int block)
      {
          if (block == 20)
              imageMatrix (p, 3);
          if (block == 24)
          {
              imageMatrix (p, 4);
              p.delayTimesMs[2] = 201.0f;
          }
          if (block == 1000)
              p = BlockParameters();
      } },
    // A knob turned through a picture's influence: a new matrix and lengths every block, each
    // crossfade ending before the next begins.
    { "influence turned while the tail rings", 48000.0, 256, 700, 1.0f,
      [] (BlockParameters& p, int block)
      {
          if (block == 0)
              imageMatrix (p, 6);
      },
      2.0e-5, 300 },
};

// Every build of the engine's loops is checked, not only the one this processor would pick.
struct Kernel
{
    const char* name;
    bool needsAvx2;
};

const Kernel kKernels[] = {
    { "portable", false },
    { "avx2", true },
};

class EngineAgainstReference : public ::testing::TestWithParam<std::tuple<Scenario, Kernel>>
{
};
} // namespace

TEST_P (EngineAgainstReference, AgreesSampleBySample)
{
    const auto& scenario = std::get<0> (GetParam());
    const auto& kernel = std::get<1> (GetParam());
    if (kernel.needsAvx2 && !simd::avx2Available())
        GTEST_SKIP() << "this processor has no AVX2 and FMA";
    ReverbEngine engine;
    ReferenceReverb reference;
    engine.prepare (scenario.sampleRate, scenario.blockSize);
    engine.setWideVectors (kernel.needsAvx2);
    reference.prepare (scenario.sampleRate, scenario.blockSize);

    std::mt19937 rng (42);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    BlockParameters params;
    double largestDifference = 0.0;
    double largestOutput = 0.0;

    for (int block = 0; block < scenario.blocks; ++block)
    {
        scenario.change (params, block);
        const float influence =
            scenario.influenceRampBlocks > 0
                ? scenario.influence * std::min (1.0f, (float) block / (float) scenario.influenceRampBlocks)
                : scenario.influence;
        juce::AudioBuffer<float> a (2, scenario.blockSize);
        for (int k = 0; k < scenario.blockSize; ++k)
        {
            // A burst of noise, then silence so that the tail's recirculation is compared too.
            const bool burst = block < 6;
            a.setSample (0, k, burst ? noise (rng) : 0.0f);
            a.setSample (1, k, burst ? noise (rng) : 0.0f);
        }
        juce::AudioBuffer<float> b (a);

        engine.process (a, params, influence);
        reference.process (b, params, influence);

        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < scenario.blockSize; ++k)
            {
                largestDifference =
                    std::max (largestDifference, (double) std::abs (a.getSample (c, k) - b.getSample (c, k)));
                largestOutput = std::max (largestOutput, (double) std::abs (b.getSample (c, k)));
            }
    }

    EXPECT_GT (largestOutput, 0.05) << "the scenario must produce sound to compare";
    EXPECT_LT (largestDifference, kernel.needsAvx2 ? scenario.avx2Tolerance : 2.0e-5) << scenario.name;
}

INSTANTIATE_TEST_SUITE_P (Scenarios, EngineAgainstReference,
                          ::testing::Combine (::testing::ValuesIn (kScenarios), ::testing::ValuesIn (kKernels)),
                          [] (const auto& test)
                          {
                              std::string name =
                                  std::string (std::get<0> (test.param).name) + " " + std::get<1> (test.param).name;
                              for (auto& ch : name)
                                  if (!std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return name;
                          });
