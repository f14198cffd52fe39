#pragma once

#include <juce_graphics/juce_graphics.h>

// The bundled demo picture, drawn from code: gradients, hard-edged shapes, stripes and a seeded
// speckle texture, so that every analysis mode finds something to work with.
class DemoPicture
{
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 320;

    // Any thread. The same picture on every call.
    static juce::Image draw();
};
