#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Small picture files built in memory, valid or deliberately broken, for tests and the fuzz corpus.
// Every builder gives the same bytes on every run.
namespace PictureFiles
{
using Bytes = std::vector<juce::uint8>;

// A gradient with the given alpha (255: opaque).
juce::Image makeGradient (int width, int height, juce::uint8 alpha = 255);

Bytes encodePng (const juce::Image& image);
Bytes encodeJpeg (const juce::Image& image);

// A 24-bit bottom-up BMP. The header can announce another size than the pixels it carries
// (pixelWidth, pixelHeight below 0: the announced size).
Bytes makeBmp (int width, int height, int pixelWidth = -1, int pixelHeight = -1);

// A GIF89a whose logical screen and first frame may differ in size; colour 3 is transparent.
// A frame of at most 64 pixels is filled; larger frames get only a few pixel codes.
Bytes makeGif (int screenWidth, int screenHeight, int frameWidth, int frameHeight);
inline Bytes makeGif (int width, int height)
{
    return makeGif (width, height, width, height);
}

// One GIF frame as an encoder writes it: LZW-compressed codes of growing width (table resets at
// 4096 codes), optionally interlaced, with a local colour table, an offset inside the screen, a
// transparent colour (in a graphic control extension) and a background colour.
struct GifFrame
{
    int screenWidth = 0, screenHeight = 0;
    int frameX = 0, frameY = 0, frameWidth = 0, frameHeight = 0;
    std::vector<juce::uint32> palette; // 0xRRGGBB, 2 to 256 entries, a power of two
    bool localPalette = false;
    bool interlaced = false;
    int transparentIndex = -1;
    int backgroundIndex = 0;
    std::vector<juce::uint8> indices; // frameWidth x frameHeight, rows top to bottom
};
Bytes encodeGif (const GifFrame& frame);

// A PNG whose header announces width x height of 8-bit RGBA but whose data holds one row only.
Bytes makePngHeaderOnly (int width, int height);
// A valid JPEG with the frame header rewritten to announce width x height.
Bytes makeJpegAnnouncing (int width, int height);

Bytes truncated (Bytes bytes, size_t length);
// Inverts every byte from `from` on, `count` bytes.
Bytes corrupted (Bytes bytes, size_t from, size_t count);
} // namespace PictureFiles
