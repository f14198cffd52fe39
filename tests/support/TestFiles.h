#pragma once

#include <juce_graphics/juce_graphics.h>

namespace prismora::test
{
// A folder of its own under the system's temp directory, deleted with the object.
class TemporaryFolder
{
public:
    // A name of its own (a random UUID): ctest runs the cases as parallel processes, and a name picked
    // as "the first that does not exist yet" let two of them share a folder until the first to finish
    // deleted it under the other.
    TemporaryFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("prismora-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& path() const noexcept { return folder; }

private:
    juce::File folder;
};

// A picture with a horizontal colour ramp and a brighter square, so every analysis sees some
// structure; seed changes the colours.
inline juce::Image makeTestPicture (int width, int height, int seed = 0)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    const auto hue = (float) (seed % 10) * 0.1f;
    g.setGradientFill (juce::ColourGradient (juce::Colour::fromHSV (hue, 0.8f, 0.9f, 1.0f), 0.0f, 0.0f,
                                             juce::Colour::fromHSV (hue + 0.4f, 0.6f, 0.3f, 1.0f), (float) width,
                                             (float) height, false));
    g.fillAll();
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.fillRect (width / 4, height / 4, width / 3 + 1, height / 3 + 1);
    return image;
}

inline bool writeImage (const juce::Image& image, juce::ImageFileFormat& format, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && format.writeImageToStream (image, out);
}

inline bool writePng (const juce::Image& image, const juce::File& file)
{
    juce::PNGImageFormat png;
    return writeImage (image, png, file);
}

inline bool writeJpeg (const juce::Image& image, const juce::File& file)
{
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);
    return writeImage (image, jpeg, file);
}

// JUCE writes no GIF, so this is a 2x2 GIF89a with a four-colour palette, built byte by byte.
inline bool writeGif (const juce::File& file)
{
    static const unsigned char gif[] = { 'G',  'I',  'F',  '8',  '9',  'a',  2,    0,    2,    0,
                                         0x81, 0,    0, // screen 2x2, global table of 4
                                         0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff,
                                         0xff, 0xff, // red, green, blue, white
                                         0x2c, 0,    0,    0,    0,    2,    0,    2,    0,    0, // image descriptor
                                         0x02, 0x03, 0x44, 0x34, 0x05, 0x00, // LZW min size 2, data: 0,1,2,3
                                         0x3b };
    file.deleteFile();
    return file.replaceWithData (gif, sizeof (gif));
}

// An uncompressed 24-bit BMP (bottom-up rows padded to four bytes).
inline bool writeBmp (const juce::Image& image, const juce::File& file)
{
    const int width = image.getWidth(), height = image.getHeight();
    const int rowBytes = (width * 3 + 3) & ~3;
    const int dataBytes = rowBytes * height;
    juce::MemoryOutputStream out;
    out.writeByte ('B');
    out.writeByte ('M');
    out.writeInt (54 + dataBytes);
    out.writeInt (0);
    out.writeInt (54);
    out.writeInt (40);
    out.writeInt (width);
    out.writeInt (height);
    out.writeShort (1);
    out.writeShort (24);
    out.writeInt (0);
    out.writeInt (dataBytes);
    out.writeInt (2835);
    out.writeInt (2835);
    out.writeInt (0);
    out.writeInt (0);
    for (int y = height - 1; y >= 0; --y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            out.writeByte ((char) c.getBlue());
            out.writeByte ((char) c.getGreen());
            out.writeByte ((char) c.getRed());
        }
        for (int pad = width * 3; pad < rowBytes; ++pad)
            out.writeByte (0);
    }
    file.deleteFile();
    return file.replaceWithData (out.getData(), out.getDataSize());
}
} // namespace prismora::test
