#pragma once

// Audio thread: turns the pre-delayed stereo input of a block into an early-reflection signal that
// the network adds to its wet taps before the output DC blocker.
class EarlyReflectionPath
{
public:
    virtual ~EarlyReflectionPath() = default;

    // Fills outLeft/outRight with n samples and returns true, or returns false when it has nothing to
    // add for this block (the network then runs exactly as without it).
    virtual bool render (const float* preDelayedLeft, const float* preDelayedRight, float* outLeft, float* outRight,
                         int n) noexcept = 0;

    // How many samples its output can go on for after its input fell silent.
    virtual int ringLength() const noexcept = 0;
    // A block of silence in which render is not called because nothing rings any more: the gain
    // ramps move on as render would have moved them, and what the path remembers (only near-silence)
    // is dropped, so that it starts again from exact zeros.
    virtual void passSilence (int n) noexcept = 0;
};
