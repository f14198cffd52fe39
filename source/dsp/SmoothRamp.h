#pragma once

#include <algorithm>
#include <cmath>

// A control ramp that eases in and out: from where it is to a new target along a smoothstep
// (3 p^2 - 2 p^3) over a fixed number of samples. A straight ramp's corners are kinks, and a kink in
// a gain on a steady tone is heard as a tick (a 10 ms straight ramp on a tone at -12 dBFS leaves a
// burst near -67 dBFS above 3 kHz); the smoothstep's slope starts and ends at zero. A new target
// while moving starts a new ramp from the value reached. The interface follows juce::SmoothedValue's.
// Not thread-safe: each ramp lives on the audio thread.
class SmoothRamp
{
public:
    void reset (int rampSamples) noexcept
    {
        length = std::max (1, rampSamples);
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float value) noexcept
    {
        start = current = target = value;
        step = length;
    }

    void setTargetValue (float value) noexcept
    {
        if (value == target)
            return;
        start = current;
        target = value;
        step = 0;
    }

    float getNextValue() noexcept
    {
        if (step < length)
            advanceTo (step + 1);
        return current;
    }

    void skip (int samples) noexcept
    {
        if (step < length && samples > 0)
            advanceTo ((int) std::min<long long> ((long long) step + samples, length));
    }

    bool isSmoothing() const noexcept { return step < length; }
    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept { return target; }

private:
    void advanceTo (int newStep) noexcept
    {
        step = newStep;
        if (step >= length)
        {
            current = target;
            return;
        }
        const float p = (float) step / (float) length;
        current = start + (target - start) * (p * p * (3.0f - 2.0f * p));
    }

    float start = 0.0f, current = 0.0f, target = 0.0f;
    int length = 1, step = 1;
};
