// Writes the seed corpus of the fuzz targets with the project's own code:
//   prismora_make_corpus DIR   (DIR/fuzz_state, DIR/fuzz_picture and DIR/fuzz_version)
// The pictures are tiny and the output is the same on every run.

#include "plugin/PluginProcessor.h"
#include "plugin/VersionChecker.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <vector>

namespace
{
void writeFile (const juce::File& dir, const juce::String& name, const void* data, size_t size)
{
    const auto file = dir.getChildFile (name);
    if (! file.replaceWithData (data, size))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        std::exit (1);
    }
}

void writeFile (const juce::File& dir, const juce::String& name, const juce::MemoryBlock& block)
{
    writeFile (dir, name, block.getData(), block.getSize());
}

void writeFile (const juce::File& dir, const juce::String& name, const juce::String& text)
{
    writeFile (dir, name, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

//==============================================================================
void writeStates (const juce::File& dir)
{
    PrismoraProcessor processor;
    juce::MemoryBlock block;

    processor.getStateInformation (block);
    writeFile (dir, "defaults.state", block);

    processor.apvts.getParameter ("decayTime")->setValueNotifyingHost (0.9f);
    processor.apvts.getParameter ("analysisMode")->setValueNotifyingHost (1.0f);
    processor.apvts.getParameter ("shimmerHarmonicLock")->setValueNotifyingHost (1.0f);
    processor.apvts.getParameter ("outputGain")->setValueNotifyingHost (0.1f);
    processor.getStateInformation (block);
    writeFile (dir, "changed.state", block);

    // A picture path whose file does not exist: restored and kept, nothing loaded.
    auto withPath = processor.apvts.copyState();
    withPath.setProperty ("imageFilePath", "/nonexistent/prismora/picture.png", nullptr);
    processor.copyXmlToBinary (*withPath.createXml(), block);
    writeFile (dir, "missing-picture.state", block);

    // Another root tag and only two parameters.
    juce::XmlElement foreign ("OTHER_STATE");
    auto* param = foreign.createNewChildElement ("PARAM");
    param->setAttribute ("id", "wetDryMix");
    param->setAttribute ("value", 75.0);
    param = foreign.createNewChildElement ("PARAM");
    param->setAttribute ("id", "analysisMode");
    param->setAttribute ("value", 3.0);
    processor.copyXmlToBinary (foreign, block);
    writeFile (dir, "foreign-root.state", block);
}

//==============================================================================
juce::Image makeGradient (int width, int height, bool withAlpha)
{
    juce::Image image (withAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 255 / juce::jmax (1, width - 1)),
                                                  (juce::uint8) (y * 255 / juce::jmax (1, height - 1)),
                                                  (juce::uint8) ((x + y) * 40),
                                                  (juce::uint8) (withAlpha ? 128 + x * 16 : 255)));
    return image;
}

juce::MemoryBlock encode (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    if (! format.writeImageToStream (image, out))
    {
        std::fprintf (stderr, "cannot encode a %s picture\n", format.getFormatName().toRawUTF8());
        std::exit (1);
    }
    return out.getMemoryBlock();
}

void putLittleEndian (std::vector<juce::uint8>& out, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((juce::uint8) (value >> (8 * i)));
}

// A 24-bit bottom-up BMP with a BITMAPINFOHEADER.
std::vector<juce::uint8> makeBmp (int width, int height)
{
    const int rowBytes = (width * 3 + 3) & ~3;
    const int pixelBytes = rowBytes * height;
    std::vector<juce::uint8> out { 'B', 'M' };
    putLittleEndian (out, (juce::uint32) (54 + pixelBytes), 4);
    putLittleEndian (out, 0, 4);
    putLittleEndian (out, 54, 4);
    putLittleEndian (out, 40, 4);
    putLittleEndian (out, (juce::uint32) width, 4);
    putLittleEndian (out, (juce::uint32) height, 4);
    putLittleEndian (out, 1, 2);
    putLittleEndian (out, 24, 2);
    putLittleEndian (out, 0, 4);
    putLittleEndian (out, (juce::uint32) pixelBytes, 4);
    putLittleEndian (out, 2835, 4);
    putLittleEndian (out, 2835, 4);
    putLittleEndian (out, 0, 4);
    putLittleEndian (out, 0, 4);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            out.push_back ((juce::uint8) (40 * x));
            out.push_back ((juce::uint8) (60 * y));
            out.push_back ((juce::uint8) (200 - 30 * x));
        }
        for (int pad = width * 3; pad < rowBytes; ++pad)
            out.push_back (0);
    }
    return out;
}

// A GIF89a with a four-colour table. The pixel codes are written without compression: a clear
// code after every two pixels keeps the code width at three bits.
std::vector<juce::uint8> makeGif (int width, int height)
{
    std::vector<juce::uint8> out { 'G', 'I', 'F', '8', '9', 'a' };
    putLittleEndian (out, (juce::uint32) width, 2);
    putLittleEndian (out, (juce::uint32) height, 2);
    out.insert (out.end(), { 0x81, 0x00, 0x00 }); // global table of 4 colours
    out.insert (out.end(), { 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff });
    out.insert (out.end(), { 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x03, 0x00 }); // colour 3 transparent
    out.push_back (0x2c);
    putLittleEndian (out, 0, 4);
    putLittleEndian (out, (juce::uint32) width, 2);
    putLittleEndian (out, (juce::uint32) height, 2);
    out.push_back (0x00);
    out.push_back (0x02); // minimum code size

    std::vector<int> codes;
    const int numPixels = width * height;
    for (int i = 0; i < numPixels; ++i)
    {
        if (i % 2 == 0)
            codes.push_back (4);
        codes.push_back ((i / width + i % width) % 4);
    }
    codes.push_back (5);

    std::vector<juce::uint8> packed;
    juce::uint32 bits = 0;
    int numBits = 0;
    for (int code : codes)
    {
        bits |= (juce::uint32) code << numBits;
        numBits += 3;
        while (numBits >= 8)
        {
            packed.push_back ((juce::uint8) bits);
            bits >>= 8;
            numBits -= 8;
        }
    }
    if (numBits > 0)
        packed.push_back ((juce::uint8) bits);

    for (size_t start = 0; start < packed.size(); start += 255)
    {
        const size_t length = juce::jmin ((size_t) 255, packed.size() - start);
        out.push_back ((juce::uint8) length);
        out.insert (out.end(), packed.begin() + (long) start, packed.begin() + (long) (start + length));
    }
    out.push_back (0x00);
    out.push_back (0x3b);
    return out;
}

void writePictures (const juce::File& dir)
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.5f);

    writeFile (dir, "gradient-rgb.png", encode (png, makeGradient (6, 4, false)));
    writeFile (dir, "gradient-alpha.png", encode (png, makeGradient (5, 3, true)));
    writeFile (dir, "single-pixel.png", encode (png, makeGradient (1, 1, false)));
    writeFile (dir, "gradient.jpg", encode (jpeg, makeGradient (16, 8, false)));
    writeFile (dir, "single-pixel.jpg", encode (jpeg, makeGradient (1, 1, false)));

    const auto bmp = makeBmp (3, 2);
    writeFile (dir, "gradient.bmp", bmp.data(), bmp.size());
    const auto gif = makeGif (4, 3);
    writeFile (dir, "gradient.gif", gif.data(), gif.size());
}

//==============================================================================
void writeVersionFiles (const juce::File& dir)
{
    const char* files[][2] = {
        { "update-available.json", R"({"latest_version":"1.1.0","min_version":"1.0.0","update_url":"https://prismora.invalid/update"})" },
        { "update-required.json", R"({"latest_version":"2.0","min_version":"1.0.1","update_url":"https://prismora.invalid/p"})" },
        { "up-to-date.json", R"({"latest_version":"1.0.0","min_version":"1.0.0","update_url":""})" },
        { "members-missing.json", R"({"other":[1,2,{"x":null}],"latest_version":1.5})" },
        { "not-an-object.json", "[\"1.2.0\", true, 3e5]" },
        { "null.json", "null" },
        { "not-json.txt", "<html>404 Not Found</html>" },
        { "version-pair.txt", " 1.10 1.9.0-beta" },
        { "version-pair-letters.txt", "v2.0..1-3.+4" },
    };

    for (const auto& file : files)
        writeFile (dir, file[0], juce::String (file[1]));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    VersionChecker::disableChecks();

    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto stateDir = root.getChildFile ("fuzz_state");
    const auto pictureDir = root.getChildFile ("fuzz_picture");
    const auto versionDir = root.getChildFile ("fuzz_version");
    for (const auto& dir : { stateDir, pictureDir, versionDir })
        if (! dir.createDirectory())
            return 1;

    writeStates (stateDir);
    writePictures (pictureDir);
    writeVersionFiles (versionDir);
    return 0;
}
