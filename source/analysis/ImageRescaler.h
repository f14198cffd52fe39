#pragma once

#include <juce_graphics/juce_graphics.h>

// The fixed-size working copies of the analysis stages (256x256, 16x16), whatever the aspect ratio.
// Any thread.
class ImageRescaler
{
public:
    // The same pixels as juce::Image::rescaled at its default (medium) quality, except in the last
    // column: rescaled clips the picture's right edge against its canvas and leaves that column
    // slightly transparent, which reads as an edge down the right border of every picture, even a
    // uniform one. Drawing onto a canvas one pixel larger and keeping the top-left part avoids that.
    static juce::Image rescaled (const juce::Image& image, int width, int height);
};
