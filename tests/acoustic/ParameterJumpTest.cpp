/*
 * Renders steady tones and a noise burst through the processor and checks that neither a parameter
 * jump nor the host's bypass makes a click. The first test runs each entry of kJumps through a
 * ProcessorRig at four block sizes. The second drives a PrismoraProcessor block by block, since it
 * has to switch between processBlock and processBlockBypassed. Both measure clicks with
 * ClickEnergy at the sample where the change took effect, which depends on the block size.
 */
#include "ProcessorRig.h"

#include "measure/ClickEnergy.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

// A host that jumps a parameter between two blocks (shimmer parameters at shimmerAmount 50 %): what rises above 3 kHz
// around the jump on a low steady tone (230 Hz, -12 dBFS) must stay below -80 dBFS, or within 3 dB of the steady level
// the new setting itself brings, at every block size.
namespace
{
constexpr double kRate = 48000.0;

// Both channels carry the same tone, faded in by a raised cosine over 2400 samples (half level at
// sample 1200), so that the onset is not itself a click.
measure::Channels lowTone (double seconds)
{
    const auto n = (size_t) std::lround (seconds * kRate);
    const auto fade = (size_t) (0.05 * kRate);
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double ramp = i < fade ? 0.5 - 0.5 * std::cos (M_PI * (double) i / (double) fade) : 1.0;
        x[i] = (float) (0.25 * ramp * std::sin (2.0 * M_PI * 230.0 * (double) i / kRate));
    }
    return { x, x };
}

struct Jump
{
    const char* parameter;
    float from, to;
    ProcessorRig::Settings alongside;
};

// modRate is jumped with modDepth at 100 and duckRelease with duckAmount at 12, so that the jump
// has something to act on.
const Jump kJumps[] = {
    { "wetDryMix", 0.0f, 100.0f, {} },
    { "outputGain", 0.0f, -24.0f, {} },
    { "stereoWidth", 100.0f, 0.0f, {} },
    { "preDelay", 20.0f, 200.0f, {} },
    { "preDelay", 20.0f, 25.0f, {} },
    { "earlyReflMix", 0.0f, 100.0f, {} },
    { "diffusion", 0.0f, 100.0f, {} },
    { "decayTime", 1.0f, 8.0f, {} },
    { "hfDamping", 0.0f, 100.0f, {} },
    // Large moves of the lines' absorption, heard 100 % wet: each 32-sample piece's design steps.
    { "hfDamping", 40.0f, 100.0f, { { "wetDryMix", 100.0f } } },
    { "hfDamping", 100.0f, 0.0f, { { "wetDryMix", 100.0f } } },
    { "decayTime", 2.5f, 60.0f, { { "wetDryMix", 100.0f } } },
    { "decayTime", 0.1f, 60.0f, { { "wetDryMix", 100.0f } } },
    { "decayTime", 60.0f, 0.1f, { { "wetDryMix", 100.0f } } },
    { "lfDamping", 0.0f, 100.0f, {} },
    { "modDepth", 0.0f, 100.0f, {} },
    { "modRate", 0.1f, 10.0f, { { "modDepth", 100.0f } } },
    { "shimmerAmount", 0.0f, 100.0f, {} },
    { "shimmerPitch", 12.0f, -12.0f, { { "shimmerAmount", 50.0f } } },
    { "shimmerDecay", 0.5f, 4.0f, { { "shimmerAmount", 50.0f } } },
    { "shimmerHarmonicLock", 0.0f, 1.0f, { { "shimmerAmount", 50.0f }, { "shimmerPitch", 6.3f } } },
    { "lowCut", 20.0f, 400.0f, {} },
    { "lowCut", 400.0f, 20.0f, {} },
    { "highCut", 20000.0f, 1500.0f, {} },
    { "highCut", 1500.0f, 20000.0f, {} },
    { "duckAmount", 0.0f, 30.0f, {} },
    { "duckAmount", 30.0f, 0.0f, { { "duckRelease", 50.0f } } },
    { "duckRelease", 2000.0f, 50.0f, { { "duckAmount", 12.0f } } },
};
} // namespace

TEST (ParameterJump, NoClickAtAnyBlockSize)
{
    for (int block : { 32, 64, 512, 4096 })
        for (const auto& jump : kJumps)
        {
            auto settings = jump.alongside;
            settings.emplace_back (jump.parameter, jump.from);
            const ProcessorRig rig (kRate, block, settings);
            ASSERT_TRUE (rig.check().isEmpty()) << rig.check();
            // The jump is asked for at sample 48000, well past the fade-in. That is no multiple of
            // 512 or 4096, so the click is measured at the place render() reports in jumpedAt.
            size_t jumpedAt = 0;
            const auto out = rig.render (lowTone (2.5), { jump.parameter, jump.to, (size_t) kRate }, jumpedAt);
            double burst = -1000.0, steady = -1000.0;
            for (const auto& channel : out)
            {
                const auto click = measure::ClickEnergy::measure (channel, kRate, jumpedAt);
                burst = std::max (burst, click.burstDb);
                steady = std::max (steady, click.steadyDb);
            }
            // A steady level of -70 dBFS allows a burst up to -67; with a steady level below -83
            // the fixed -80 limit is the one that counts.
            EXPECT_TRUE (burst <= -80.0 || burst <= steady + 3.0)
                << jump.parameter << " " << jump.from << " to " << jump.to << " at " << block
                << "-sample blocks: " << burst << " dBFS against " << steady << " dBFS steady";
        }
}

namespace
{
// The left output of the processor for an input, the host bypassing it over [from, to) seconds
// (rounded to whole blocks).
std::vector<float> renderBypassed (const std::vector<float>& input, int block, double from, double to)
{
    // A new processor for each render, so that no tail or setting carries over from an earlier
    // one.
    PrismoraProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (kRate, block);
    processor.prepareToPlay (kRate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> out (input.size());
    for (size_t start = 0; start < input.size(); start += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, input.size() - start);
        // The last block can be shorter: 4.5 s are 216000 samples, which leaves 3008 after 52
        // blocks of 4096. The last argument keeps the allocated memory when the buffer shrinks.
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < n; ++k)
                buffer.setSample (c, k, input[start + (size_t) k]);
        // The block's start alone decides, so a block is bypassed whole or not at all.
        const double t = (double) start / kRate;
        if (t >= from && t < to)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + (std::ptrdiff_t) start);
    }
    return out;
}

// Repeats the block rounding of renderBypassed() to find where a switch really happens: 1.5 s is
// sample 72000, or 17.58 blocks of 4096, so the answer is 18 * 4096 = 73728.
size_t firstBlockFrom (double seconds, int block)
{
    const auto at = (size_t) std::ceil (seconds * kRate / block) * (size_t) block;
    return at;
}
} // namespace

TEST (HostBypass, CrossfadesBothWaysAndComesBackWithoutTheOldTail)
{
    for (int block : { 32, 512, 4096 })
    {
        // On a steady tone: into the bypass and out of it again, neither clicks.
        const auto tone = lowTone (4.5)[0];
        const auto out = renderBypassed (tone, block, 1.5, 3.0);
        for (double at : { 1.5, 3.0 })
        {
            const auto click = measure::ClickEnergy::measure (out, kRate, firstBlockFrom (at, block));
            EXPECT_TRUE (click.burstDb <= -80.0 || click.burstDb <= click.steadyDb + 3.0)
                << block << "-sample blocks, at " << at << " s: " << click.burstDb << " dBFS against " << click.steadyDb
                << " dBFS steady";
        }
        // Bypassed, the input passes as it is.
        const auto inside = firstBlockFrom (2.0, block);
        // By 2 s the crossfade into the bypass has to be over. The comparison is bit for bit, so
        // even a rounding difference fails.
        EXPECT_EQ (std::memcmp (out.data() + inside, tone.data() + inside, 4096 * sizeof (float)), 0) << block;

        // A burst, then silence: what the reverb held when the bypass began is not heard after it.
        std::vector<float> burst ((size_t) (2.0 * kRate), 0.0f);
        std::mt19937 rng (5);
        std::normal_distribution<float> noise (0.0f, 0.1f);
        for (size_t i = 0; i < (size_t) (0.2 * kRate); ++i)
            burst[i] = noise (rng);
        const auto tail = renderBypassed (burst, block, 0.5, 1.0);
        const auto back = firstBlockFrom (1.0, block);
        float loudest = 0.0f;
        for (size_t i = back; i < tail.size(); ++i)
            loudest = std::max (loudest, std::abs (tail[i]));
        // The input has been silent since 0.2 s, so anything but exact zero after the return would
        // be the old tail.
        EXPECT_EQ (loudest, 0.0f) << block;
        float before = 0.0f;
        // Looks between the end of the noise and the bypass. A processor with no tail at all would
        // pass the check above, so this one proves that there was something to drop.
        for (size_t i = (size_t) (0.3 * kRate); i < (size_t) (0.5 * kRate); ++i)
            before = std::max (before, std::abs (tail[i]));
        EXPECT_GT (before, 1.0e-3f) << "the tail rings until the bypass";
    }
}
