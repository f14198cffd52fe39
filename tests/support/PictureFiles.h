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
// The same picture stored top-down: the header announces -height and the rows come top first.
Bytes makeTopDownBmp (int width, int height);

// A GIF89a whose logical screen and first frame may differ in size; colour 3 is transparent.
// A frame of at most 64 pixels is filled; larger frames get only a few pixel codes.
Bytes makeGif (int screenWidth, int screenHeight, int frameWidth, int frameHeight);
inline Bytes makeGif (int width, int height) { return makeGif (width, height, width, height); }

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

// A complete 8-bit RGBA PNG of transparent black, of any size (the rows compress to almost nothing).
Bytes makeBlankPng (int width, int height);

// A TIFF-structured Exif block whose first directory holds an image-width entry and then the
// orientation (a SHORT), big-endian ("MM") or little-endian ("II"); no next directory.
Bytes makeExifBlock (int orientation, bool bigEndian);
// The JPEG with an APP1 segment ("Exif\0\0" and the block) right after its start marker.
Bytes withExifSegment (Bytes jpeg, const Bytes& exifBlock);
// The PNG with a chunk inserted after its header chunk, or before its end chunk.
Bytes withPngChunk (Bytes png, const char* type, const Bytes& data, bool afterPixels = false);

// A four-channel JPEG (quality 100) from inks given as C, M, Y, K per pixel, 255 for full ink,
// stored as CMYK or YCCK. With Adobe's marker the stored inks are inverted, as Adobe's
// applications write them; YCCK always carries the marker.
enum class InkStorage
{
    Cmyk,
    AdobeCmyk,
    AdobeYcck
};
Bytes encodeInkJpeg (const std::vector<juce::uint8>& inks, int width, int height, InkStorage storage);

Bytes truncated (Bytes bytes, size_t length);
// Inverts every byte from `from` on, `count` bytes.
Bytes corrupted (Bytes bytes, size_t from, size_t count);
} // namespace PictureFiles
