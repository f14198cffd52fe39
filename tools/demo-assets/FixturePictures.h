#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Eight small pictures of different kinds and palettes, drawn from code like the demo picture, for
// the tests that show what a picture does to the sound: each is the same on every call.
class FixturePictures
{
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 100;

    struct Fixture
    {
        const char* name; // the file's name without ".png"
        juce::Image (*draw)();
    };

    // Any thread.
    static const std::vector<Fixture>& all();
};
