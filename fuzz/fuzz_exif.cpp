// Reads arbitrary bytes as an Exif block (a PNG eXIf chunk), as the payload of a JPEG APP1 segment
// and as a whole JPEG file, and turns a small picture by whatever orientation comes out.

#include "plugin/ExifOrientation.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what, int value)
{
    std::fprintf (stderr, "fuzz_exif: %s (%d)\n", what, value);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const juce::Image picture = []
    {
        juce::Image image (juce::Image::ARGB, 3, 2, true);
        image.setPixelAt (0, 0, juce::Colours::red);
        return image;
    }();

    for (const int orientation : { ExifOrientation::fromTiff (data, size), ExifOrientation::fromJpegApp1 (data, size),
                                   ExifOrientation::fromJpeg (data, size) })
    {
        if (orientation < 1 || orientation > 8)
            fail ("orientation outside 1..8", orientation);

        const auto upright = ExifOrientation::apply (picture, orientation);
        const bool turned = orientation >= 5;
        if (upright.getWidth() != (turned ? 2 : 3) || upright.getHeight() != (turned ? 3 : 2))
            fail ("upright picture of the wrong size", orientation);
    }
    return 0;
}
