// Cost of turning a decoded 12-megapixel picture upright, per Exif orientation (the mirrors walk
// rows, the quarter turns, 5 to 8, write columns), and of decoding a 12-megapixel JPEG as stored and
// as a phone held upright records it (6), which writes each decoded row down a column.
#include "plugin/ExifOrientation.h"
#include "plugin/ImageDecoder.h"
#include "support/PictureFiles.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
const juce::Image& twelveMegapixelPhoto()
{
    static const juce::Image picture = []
    {
        constexpr int width = 4000, height = 3000;
        juce::Image image (juce::Image::ARGB, width, height, false);
        std::mt19937 generator (77);
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
        {
            auto* row = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));
            for (int x = 0; x < width; ++x)
                row[x].setARGB (255, (juce::uint8) generator(), (juce::uint8) (y / 12), (juce::uint8) (x / 16));
        }
        return image;
    }();
    return picture;
}

void BM_TurnUpright (benchmark::State& state)
{
    const auto& picture = twelveMegapixelPhoto();
    const int orientation = (int) state.range (0);
    for (auto _ : state)
    {
        auto upright = ExifOrientation::apply (picture, orientation);
        benchmark::DoNotOptimize (upright);
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) picture.getWidth() * picture.getHeight());
}

void BM_DecodeJpeg (benchmark::State& state)
{
    static const auto jpeg = PictureFiles::encodeJpeg (twelveMegapixelPhoto());
    const int orientation = (int) state.range (0);
    const auto bytes =
        orientation == 1 ? jpeg : PictureFiles::withExifSegment (jpeg, PictureFiles::makeExifBlock (orientation, true));
    for (auto _ : state)
    {
        auto image = ImageDecoder::decodeFromMemory (bytes.data(), bytes.size());
        if (!image.isValid())
            state.SkipWithError ("the picture did not decode");
        benchmark::DoNotOptimize (image);
    }
}
} // namespace

BENCHMARK (BM_TurnUpright)->DenseRange (2, 8)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodeJpeg)->Arg (1)->Arg (6)->Unit (benchmark::kMillisecond);
