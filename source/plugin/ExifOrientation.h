#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

// The orientation a camera or phone records in a picture's Exif block (1: as stored; 2..8: mirrored
// and/or turned by quarter turns), and the picture turned upright. The parsers read untrusted
// bytes: every offset and count is checked against the block, only the first directory (IFD0,
// where the main picture's orientation lives) is read and no chain is followed, so any input ends
// in a bounded number of steps. Anything unreadable counts as 1. Any thread.
class ExifOrientation
{
public:
    static constexpr int kNormal = 1;
    // Rows placed together by a quarter turn: 16 ARGB pixels fill a 64-byte cache line.
    static constexpr int kRowsPerBlock = 16;

    // A TIFF-structured block: the byte-order mark ("II" or "MM"), 42, the offset of IFD0. This is
    // the whole of a PNG eXIf chunk.
    static int fromTiff (const std::uint8_t* data, std::size_t size) noexcept;
    // The payload of a JPEG APP1 segment (after its length): "Exif\0\0" and a TIFF block.
    static int fromJpegApp1 (const std::uint8_t* data, std::size_t size) noexcept;
    // A whole JPEG file: the first Exif APP1 segment before the first scan.
    static int fromJpeg (const std::uint8_t* data, std::size_t size) noexcept;

    // The picture as it is meant to be seen. Orientations 5..8 swap width and height. 1 or a value
    // outside 1..8 returns the picture itself; any other gives a new picture of the same format.
    static juce::Image apply (const juce::Image& image, int orientation);

    // The upright size of a stored width x height picture.
    static juce::Point<int> uprightSize (int orientation, int width, int height) noexcept;
    // Where the stored pixel (x, y) of a width x height picture lands upright.
    static juce::Point<int> uprightPosition (int orientation, int width, int height, int x, int y) noexcept;
    // Copies `count` stored rows from row y on (each width pixels laid out as the upright picture's,
    // rowBytes apart) to where they land in the upright picture, so that a decoder can write a
    // turned picture without a second full copy. For the quarter turns, several rows at a time
    // fill runs of the upright rows instead of single pixels in each.
    static void placeRows (const juce::Image::BitmapData& upright, int orientation, int width, int height, int y,
                           int count, const juce::uint8* rows, size_t rowBytes) noexcept;
};
