/*
 * Answers a processor's transport query from the sample position last set, leaving tempo and beat
 * position empty without a tempo.
 */
#include "RenderPlayHead.h"

juce::Optional<juce::AudioPlayHead::PositionInfo> RenderPlayHead::getPosition() const
{
    PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeInSamples (position);
    info.setTimeInSeconds ((double) position / rate);
    if (tempo.has_value())
    {
        info.setBpm (*tempo);
        info.setPpqPosition ((double) position / rate * *tempo / 60.0);
    }
    return info;
}
