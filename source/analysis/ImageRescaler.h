#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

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

    // The Rec. 709 luminance (0..1) of the picture rescaled to size x size, row-major into grid. Asks
    // shouldExit before each row and returns false as soon as it says stop.
    static bool luminanceGrid (const juce::Image& image, int size, std::vector<float>& grid,
                               const std::function<bool()>& shouldExit);
};
