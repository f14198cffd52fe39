#include "dsp/FeedbackDelayNetwork.h"

FeedbackDelayNetwork::FeedbackDelayNetwork (double nominalSampleRate) : sampleRate (nominalSampleRate) {}

void FeedbackDelayNetwork::prepare (double newSampleRate, int maximumBlockSizeToUse)
{
    sampleRate = newSampleRate;
    maximumBlockSize = maximumBlockSizeToUse;
    shimmer.prepare (newSampleRate, maximumBlockSizeToUse);
}

void FeedbackDelayNetwork::reset() noexcept { shimmer.reset(); }

void FeedbackDelayNetwork::process (juce::AudioBuffer<float>&, const BlockParameters&, float) noexcept
{
    // Placeholder until the engine is written: passes the input through.
}

void FeedbackDelayNetwork::buildOrthoBlendedMatrix (const float[8][8], float, float[8][8]) noexcept {}
