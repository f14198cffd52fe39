#include "dsp/ReverbEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
bool isFinite (const juce::AudioBuffer<float>& buffer) noexcept
{
    int broken = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* samples = buffer.getReadPointer (c);
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            broken |= std::abs (samples[k]) <= std::numeric_limits<float>::max() ? 0 : 1;
    }
    return broken == 0;
}
} // namespace

void ReverbEngine::prepare (double newSampleRate, int maximumBlockSizeToUse)
{
    sampleRate = newSampleRate;
    maximumBlockSize = juce::jmax (1, maximumBlockSizeToUse);
    pieceSize = juce::jmin (maximumBlockSize, kShimmerSendDelay);

    input.prepare (sampleRate, pieceSize);
    network.prepare (sampleRate, pieceSize, input.diffuserDelays().data(), InputStage::kNumDiffusers);
    shimmer.prepare (sampleRate, pieceSize);
    output.prepare (sampleRate, pieceSize);

    returnBuffer.assign ((size_t) pieceSize, 0.0f);
    sendHistory.assign ((size_t) juce::nextPowerOfTwo (kShimmerSendDelay + pieceSize), 0.0f);
    sendHistoryWrite = 0;
    earlyBuffer.setSize (2, pieceSize);
    earlyBuffer.clear();
    toneBuffer.setSize (2, pieceSize);
    toneBuffer.clear();
    lowCut.prepare (sampleRate);
    highCut.prepare (sampleRate);
    ducker.prepare (sampleRate);
    smoothedShimmerGain.reset ((int) std::floor (kShimmerRampSeconds * sampleRate));
    smoothedShimmerGain.setCurrentAndTargetValue (0.0f);
    shimmerRunning = false;
    resting = false;
    silentInputSamples = 0;
    restingBlocks = 0;
}

void ReverbEngine::reset() noexcept
{
    input.reset();
    network.reset();
    shimmer.reset();
    lowCut.reset();
    highCut.reset();
    ducker.reset();
    std::fill (sendHistory.begin(), sendHistory.end(), 0.0f);
    resting = false;
    silentInputSamples = 0;
}

void ReverbEngine::process (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence,
                            EarlyReflectionPath* early) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    outputPeak = std::numeric_limits<float>::infinity();
    if (numSamples == 0 || numChannels == 0 || maximumBlockSize == 0)
        return;
    outputPeak = 0.0f;

    // Most hosts' blocks fit one piece: no view of the buffer is made for them.
    if (numSamples <= pieceSize)
    {
        processBlock (buffer, params, influence, early);
        return;
    }
    for (int start = 0; start < numSamples; start += pieceSize)
    {
        const int length = juce::jmin (pieceSize, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processBlock (piece, params, influence, early);
    }
}

void ReverbEngine::processBlock (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence,
                                 EarlyReflectionPath* early) noexcept
{
    const int n = buffer.getNumSamples();
    // From here on the buffer only receives the output; the input stage keeps the dry copy.
    const float dryPeak = input.takeDry (buffer, n);
    // The output stage writes the first two channels whole; any others stay silent.
    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);
    if (resting)
    {
        if (dryPeak <= FeedbackNetwork::kRestLevel && !shimmerGainMoves (params))
        {
            passSilence (buffer, params, influence, early);
            return;
        }
        // Every stage holds exact zeros and its ramps and positions are where a run would have left them.
        resting = false;
    }
    outputPeak = std::numeric_limits<float>::infinity();

    input.setDiffusion (params.diffusion);
    input.setFrozen (params.freeze);
    network.setTargets (params);
    output.setTargets (params.wetDryMix, params.outputGain, params.stereoWidth);
    input.processDry (n, params.preDelay, early != nullptr);

    const float* returned = shimmerReturn (params, n);
    const bool earlyActive =
        early != nullptr && early->render (input.preDelayedLeft(), input.preDelayedRight(),
                                           earlyBuffer.getWritePointer (0), earlyBuffer.getWritePointer (1), n);
    network.process (input.diffused(), returned, earlyActive ? earlyBuffer.getReadPointer (0) : nullptr,
                     earlyActive ? earlyBuffer.getReadPointer (1) : nullptr, n, params, influence);
    rememberSend (n);

    // The wet signal's tone and ducking; with all of them off the taps go out as they are.
    const float* wetLeft = network.tapLeft();
    const float* wetRight = network.tapRight();
    lowCut.setCutoff (params.lowCut);
    highCut.setCutoff (params.highCut);
    ducker.setTargets (params.duckAmount, params.duckRelease);
    if (lowCut.isActive() || highCut.isActive() || ducker.isActive())
    {
        float* left = toneBuffer.getWritePointer (0);
        float* right = toneBuffer.getWritePointer (1);
        std::copy (wetLeft, wetLeft + n, left);
        std::copy (wetRight, wetRight + n, right);
        WetToneFilter::processBoth (lowCut, highCut, left, right, n);
        ducker.process (input.dryLeft(), input.dryRight(), left, right, n);
        wetLeft = left;
        wetRight = right;
    }
    else
    {
        // Idle, they still keep the grid of their steps.
        lowCut.process (nullptr, nullptr, n);
        highCut.process (nullptr, nullptr, n);
    }
    output.process (wetLeft, wetRight, input.dryLeft(), input.dryRight(), buffer, n);

    if (network.faulted() || !isFinite (buffer))
        recoverFromFault (buffer);
    else if (silenceShortcut)
        watchForRest (dryPeak, n, early);
}

bool ReverbEngine::shimmerGainMoves (const BlockParameters& params) const noexcept
{
    if (smoothedShimmerGain.isSmoothing())
        return true;
    const float semitones =
        params.shimmerHarmonicLock ? ShimmerProcessor::quantiseToHarmonic (params.shimmerPitch) : params.shimmerPitch;
    return !(shimmerGainFor (params.shimmerAmount * 0.01f, params.shimmerDecay, semitones) ==
             smoothedShimmerGain.getTargetValue());
}

void ReverbEngine::watchForRest (float dryPeak, int n, EarlyReflectionPath* early) noexcept
{
    constexpr int kMostSamples = 1 << 30;
    const bool inputQuiet = input.holdsOnlyQuiet (dryPeak, FeedbackNetwork::kRestLevel, n);
    silentInputSamples = dryPeak <= FeedbackNetwork::kRestLevel ? std::min (kMostSamples, silentInputSamples + n) : 0;

    // The early path hears the pre-delayed input: it rings for up to the longest pre-delay and its own
    // ring after the input fell silent. A shimmer that runs must have heard only quiet frames for all
    // that it holds, and its gain must stand. A network that does not lose on each pass (held) never
    // rests, however quiet it got.
    const bool earlyQuiet = early == nullptr || (long long) silentInputSamples >=
                                                    (long long) input.getPreDelayLength() + early->ringLength();
    const bool shimmerQuiet = !smoothedShimmerGain.isSmoothing() && (!shimmerRunning || shimmer.isQuiet());
    if (!(inputQuiet && network.holdsOnlyQuiet() && earlyQuiet && network.tailCanDecay() && shimmerQuiet))
        return;

    input.clearForRest();
    network.clearForRest();
    // The cuts have heard only the quiet taps: their states go to zero with the rest.
    lowCut.reset();
    highCut.reset();
    if (shimmerRunning)
        shimmer.clearForRest();
    std::fill (sendHistory.begin(), sendHistory.end(), 0.0f);
    resting = true;
}

void ReverbEngine::passSilence (juce::AudioBuffer<float>& buffer, const BlockParameters& params, float influence,
                                EarlyReflectionPath* early) noexcept
{
    // The block-rate steps of processBlock over stages that hold exact zeros: the output stage mixes
    // the dry signal with the network's cleared taps, its ramps moving as always.
    const int n = buffer.getNumSamples();
    input.setDiffusion (params.diffusion);
    network.setTargets (params);
    output.setTargets (params.wetDryMix, params.outputGain, params.stereoWidth);
    input.passSilence (n, params.preDelay);
    if (shimmerRunning)
        shimmer.passSilence (n);
    if (early != nullptr)
        early->passSilence (n);
    network.passSilence (n, params, influence);
    // The send history holds zeros since the rest began, and the resting send is zeros too: only
    // its position moves.
    sendHistoryWrite = (sendHistoryWrite + n) & ((int) sendHistory.size() - 1);
    // The cuts' glides and the ducking's envelope move on, so that the next sound meets them where a
    // running engine would have left them.
    lowCut.setCutoff (params.lowCut);
    highCut.setCutoff (params.highCut);
    ducker.setTargets (params.duckAmount, params.duckRelease);
    lowCut.passSilence (n);
    highCut.passSilence (n);
    ducker.passSilence (n);
    outputPeak = std::max (outputPeak, output.processSilentTaps (network.tapLeft(), network.tapRight(), input.dryLeft(),
                                                                 input.dryRight(), buffer, n));
    ++restingBlocks;
}

float ReverbEngine::shimmerGainFor (float amount, float shimmerDecay, float semitones) noexcept
{
    if (!(amount > 0.001f))
        return 0.0f;
    const float decay = juce::jlimit (0.5f, 2.0f, std::isfinite (shimmerDecay) ? shimmerDecay : 1.0f);
    const float distance = std::isfinite (semitones) ? std::abs (semitones) : 0.0f;
    const float unison = juce::jlimit (kShimmerUnisonShare, 1.0f, distance / kShimmerUnisonSemitones);
    return juce::jmin (amount, 1.0f) * kShimmerGainAtDecayOne * std::pow (decay, kShimmerDecayExponent) * unison;
}

const float* ReverbEngine::shimmerReturn (const BlockParameters& params, int n) noexcept
{
    const float semitones =
        params.shimmerHarmonicLock ? ShimmerProcessor::quantiseToHarmonic (params.shimmerPitch) : params.shimmerPitch;
    // A frozen tail must hold its level: the shifter's return would add to the lossless lines on every
    // pass, so it fades out while frozen. The shifter itself runs on, hearing the frozen tail, so that
    // its return fades back in when the freeze ends instead of starting from silence with a burst.
    smoothedShimmerGain.setTargetValue (
        params.freeze ? 0.0f : shimmerGainFor (params.shimmerAmount * 0.01f, params.shimmerDecay, semitones));
    if (!shimmerRunning)
    {
        if (!smoothedShimmerGain.isSmoothing())
            return nullptr;
        // Whatever the shifter and the return's DC blocker held when the shimmer stopped is old audio:
        // both start again from silence.
        shimmer.reset();
        network.resetShimmerReturn();
        shimmerRunning = true;
    }

    // The shifter takes the sends of kShimmerSendDelay samples ago, all of which are known already,
    // and gives this piece's return: the loop's delay is the same whatever the host's blocks.
    std::fill (returnBuffer.begin(), returnBuffer.begin() + n, 0.0f);
    const float ratio = ShimmerProcessor::pitchRatio (params.shimmerPitch, params.shimmerHarmonicLock);
    // The return enters the lines as the input does, so a decay long enough to have its input fed less
    // (the last block's gain law) feeds the return less too, and by the square of that share, since
    // the lines that carry the return round the loop also lose less on each pass: the loop's
    // regeneration stays near what it is at the reference decay instead of ringing on.
    const float inputShare = network.getInputScale() / lanes::kInvSqrt8;
    const float share = std::isfinite (inputShare) ? juce::jlimit (0.0f, 1.0f, inputShare) : 1.0f;
    const float feed = share * share;
    const bool ramping = smoothedShimmerGain.isSmoothing();
    const float steadyGain = ramping ? 1.0f : smoothedShimmerGain.getTargetValue() * feed;
    const int mask = (int) sendHistory.size() - 1;
    const int start = (sendHistoryWrite - kShimmerSendDelay) & mask;
    const int first = juce::jmin (n, (int) sendHistory.size() - start);
    shimmer.process (sendHistory.data() + start, returnBuffer.data(), first, ratio, steadyGain);
    if (first < n)
        shimmer.process (sendHistory.data(), returnBuffer.data() + first, n - first, ratio, steadyGain);
    if (ramping)
        // Sample by sample, so the ramp is the same however the blocks cut it.
        for (int k = 0; k < n; ++k)
            returnBuffer[(size_t) k] *= smoothedShimmerGain.getNextValue() * feed;

    if (!smoothedShimmerGain.isSmoothing() && smoothedShimmerGain.getCurrentValue() <= 0.0f && !params.freeze)
        shimmerRunning = false;
    return returnBuffer.data();
}

void ReverbEngine::rememberSend (int n) noexcept
{
    const int size = (int) sendHistory.size();
    const int first = juce::jmin (n, size - sendHistoryWrite);
    std::copy (network.send(), network.send() + first, sendHistory.begin() + sendHistoryWrite);
    std::copy (network.send() + first, network.send() + n, sendHistory.begin());
    sendHistoryWrite = (sendHistoryWrite + n) & (size - 1);
}

void ReverbEngine::recoverFromFault (juce::AudioBuffer<float>& buffer) noexcept
{
    // A non-finite value inside the network would circulate for ever, and none of this block's wet
    // signal can be trusted; its dry part was sanitised on the way in and still goes out, mixed as
    // usual, while the engine starts again from silence.
    output.passDryOnly (input.dryLeft(), input.dryRight(), buffer, buffer.getNumSamples());

    reset();
    input.heal();
    network.heal();
    output.heal();
    if (!std::isfinite (smoothedShimmerGain.getCurrentValue()) || !std::isfinite (smoothedShimmerGain.getTargetValue()))
        smoothedShimmerGain.setCurrentAndTargetValue (0.0f);
}
