// Writes the seed corpus of the fuzz targets with the project's own code:
//   prismora_make_corpus DIR   (DIR/fuzz_state, DIR/fuzz_picture, DIR/fuzz_version and DIR/fuzz_exif)
// The pictures are tiny and the output is the same on every run.

#include "analysis/ImageAnalyser.h"
#include "plugin/AnalysisStateCodec.h"
#include "plugin/PluginProcessor.h"
#include "plugin/VersionChecker.h"
#include "support/PictureFiles.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>

namespace
{
// Any failed write ends the process with status 1, so callers carry on without checking a result.
// An existing seed of the same name is replaced, which lets the tool run again into the same
// directory.
void writeFile (const juce::File& dir, const juce::String& name, const void* data, size_t size)
{
    const auto file = dir.getChildFile (name);
    if (!file.replaceWithData (data, size))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        std::exit (1);
    }
}

void writeFile (const juce::File& dir, const juce::String& name, const juce::MemoryBlock& block)
{
    writeFile (dir, name, block.getData(), block.getSize());
}

// Writes the UTF-8 bytes without a terminating null, so a text seed holds exactly the characters
// given.
void writeFile (const juce::File& dir, const juce::String& name, const juce::String& text)
{
    writeFile (dir, name, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

//==============================================================================
void writeStates (const juce::File& dir)
{
    // This processor never receives an analysis. It supplies the default and changed states, and
    // later serves to pack hand-edited XML into the same binary form that its own states use.
    PrismoraProcessor processor;
    juce::MemoryBlock block;

    // Must come before the parameter changes below, since this seed stands for an untouched
    // processor.
    processor.getStateInformation (block);
    writeFile (dir, "defaults.state", block);

    // These calls take normalised values from 0 to 1, not the parameter's own units: 1.0 on
    // analysisMode selects its last choice, whereas the foreign state further down stores the
    // plain index 3.0.
    processor.getValueTreeState().getParameter ("decayTime")->setValueNotifyingHost (0.9f);
    processor.getValueTreeState().getParameter ("analysisMode")->setValueNotifyingHost (1.0f);
    processor.getValueTreeState().getParameter ("shimmerHarmonicLock")->setValueNotifyingHost (1.0f);
    processor.getValueTreeState().getParameter ("outputGain")->setValueNotifyingHost (0.1f);
    processor.getStateInformation (block);
    writeFile (dir, "changed.state", block);

    // A picture path whose file does not exist: restored and kept, nothing loaded.
    auto withPath = processor.getValueTreeState().copyState();
    // The property is set on a copy of the tree, so the processor itself never sees the path. That
    // is why the seed is packed from the copy's XML and not through getStateInformation.
    withPath.setProperty ("imageFilePath", "/nonexistent/prismora/picture.png", nullptr);
    processor.copyXmlToBinary (*withPath.createXml(), block);
    writeFile (dir, "missing-picture.state", block);

    // With an installed analysis, whose record travels in the state; its response is cut short to
    // keep the seed small.
    {
        // A second processor keeps the analysis out of the first one. The block is shared by all
        // seeds, which works because each is written to disk before the next one overwrites it.
        PrismoraProcessor analysed;
        ImageAnalysisResult result;
        if (!ImageAnalyser::runStages (PictureFiles::makeGradient (32, 24), 2, result, [] { return false; }))
            std::exit (1);
        // Taking the smaller of 64 and the present size means the response is only ever shortened;
        // a plain resize to 64 would pad a shorter one with zeros.
        result.impulseResponse.resize (juce::jmin ((size_t) 64, result.impulseResponse.size()));
        result.valid = true;
        analysed.receiveAnalysisResult (result);
        // Runs a pending asynchronous update on the spot. No message loop is dispatched in this
        // tool, so without the call that update would not have happened by the time the state is
        // saved on the next line.
        analysed.handleUpdateNowIfNeeded();
        analysed.getStateInformation (block);
        writeFile (dir, "with-analysis.state", block);

        // The same record with a width no analysis gives, which restoring must leave out, beside
        // parameter entries without a usable value.
        result.stereoWidth = 1.0e6f;
        // copyState gives an independent tree, but getChildWithProperty returns a handle onto a
        // node inside it, so the edits below through temporaries do change hostile. The three
        // entries cover a number given as text, text that is no number, and a missing value.
        auto hostile = analysed.getValueTreeState().copyState();
        hostile.appendChild (AnalysisStateCodec::encode (result), nullptr);
        hostile.getChildWithProperty ("id", "imageInfluence").setProperty ("value", "100", nullptr);
        hostile.getChildWithProperty ("id", "wetDryMix").setProperty ("value", "loud", nullptr);
        hostile.getChildWithProperty ("id", "decayTime").removeProperty ("value", nullptr);
        processor.copyXmlToBinary (*hostile.createXml(), block);
        writeFile (dir, "analysis-out-of-range.state", block);
    }

    // Another root tag and only two parameters.
    juce::XmlElement foreign ("OTHER_STATE");
    // The parent element owns each child, so param is a borrowed pointer and can be pointed at the
    // second child once the first has its attributes.
    auto* param = foreign.createNewChildElement ("PARAM");
    param->setAttribute ("id", "wetDryMix");
    param->setAttribute ("value", 75.0);
    param = foreign.createNewChildElement ("PARAM");
    param->setAttribute ("id", "analysisMode");
    param->setAttribute ("value", 3.0);
    processor.copyXmlToBinary (foreign, block);
    writeFile (dir, "foreign-root.state", block);
}

void writePictures (const juce::File& dir)
{
    using namespace PictureFiles;
    const auto write = [&dir] (const char* name, const Bytes& bytes)
    { writeFile (dir, name, bytes.data(), bytes.size()); };

    write ("gradient-alpha.png", encodePng (makeGradient (5, 3, 160)));
    write ("gradient-opaque.png", encodePng (makeGradient (6, 4)));
    write ("single-pixel.png", encodePng (makeGradient (1, 1)));
    write ("gradient.jpg", encodeJpeg (makeGradient (16, 8)));
    write ("single-pixel.jpg", encodeJpeg (makeGradient (1, 1)));
    write ("gradient.bmp", makeBmp (3, 2));
    write ("gradient.gif", makeGif (4, 3));
    write ("small-screen-large-frame.gif", makeGif (2, 2, 300, 200));
    write ("top-down.bmp", makeTopDownBmp (3, 2));
    // The flag of makeExifBlock is true for big-endian, as the names in writeExifBlocks show.
    // These two seeds therefore cover both byte orders as well as both containers, JPEG and PNG.
    write ("exif-orientation-6.jpg", withExifSegment (encodeJpeg (makeGradient (16, 8)), makeExifBlock (6, true)));
    write ("exif-orientation-8.png", withPngChunk (encodePng (makeGradient (3, 2)), "eXIf", makeExifBlock (8, false)));

    // Two patches of inks (C, M, Y, K per pixel), as each kind of four-channel JPEG stores them.
    std::vector<juce::uint8> inks;
    // The 128 pixels run row by row, 16 to a row, so i < 64 puts the 200 of cyan in the top four
    // rows and none in the lower four. Yellow climbs by 2 a pixel and ends at 254, just inside a
    // byte.
    for (int i = 0; i < 16 * 8; ++i)
        inks.insert (inks.end(), { (juce::uint8) (i < 64 ? 200 : 0), 40, (juce::uint8) (i * 2), 30 });
    write ("cmyk.jpg", encodeInkJpeg (inks, 16, 8, InkStorage::Cmyk));
    write ("cmyk-adobe.jpg", encodeInkJpeg (inks, 16, 8, InkStorage::AdobeCmyk));
    write ("ycck-adobe.jpg", encodeInkJpeg (inks, 16, 8, InkStorage::AdobeYcck));

    // Compressed as encoders write them: growing code widths, an interlaced frame with its own
    // table and a transparent colour inside a larger screen, a background colour.
    const auto gifFrame = [] (int width, int height, int colours)
    {
        // Screen and frame start out the same size with the frame filling the screen; a caller
        // wanting a margin enlarges the screen afterwards. colours must lie between 1 and 256,
        // because it is the divisor for the indices and each index is stored in one byte.
        GifFrame frame;
        frame.screenWidth = frame.frameWidth = width;
        frame.screenHeight = frame.frameHeight = height;
        // The mask matters from i = 254 on, where the product passes 24 bits. The lowest byte is 5
        // * i modulo 256, which differs for each i below 256, so no two palette entries are equal.
        for (int i = 0; i < colours; ++i)
            frame.palette.push_back ((juce::uint32) (i * 0x010305) & 0xffffffu);
        // Indices go in row by row, and the remainder keeps each inside the palette: with 256
        // colours, x = 63 and y = 63 give 5229, which becomes 109.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame.indices.push_back ((juce::uint8) ((x * 7 + y * 13 + x * y) % colours));
        return frame;
    };
    write ("lzw-256-colours.gif", encodeGif (gifFrame (64, 64, 256)));
    // The 23 x 17 frame placed at (4, 2) ends at column 27 and row 19, inside the 30 x 20 screen.
    // Its height is no multiple of 8, so the four interlace passes hold 3, 2, 4 and 8 rows. Both
    // special indices, 5 and 3, lie within the 16 colours.
    auto interlaced = gifFrame (23, 17, 16);
    interlaced.screenWidth = 30;
    interlaced.screenHeight = 20;
    interlaced.frameX = 4;
    interlaced.frameY = 2;
    interlaced.interlaced = true;
    interlaced.localPalette = true;
    interlaced.transparentIndex = 5;
    interlaced.backgroundIndex = 3;
    write ("interlaced-local-table.gif", encodeGif (interlaced));
}

void writeExifBlocks (const juce::File& dir)
{
    using namespace PictureFiles;
    const auto write = [&dir] (const char* name, const Bytes& bytes)
    { writeFile (dir, name, bytes.data(), bytes.size()); };

    const auto bigEndian = makeExifBlock (6, true);
    write ("orientation-6-big-endian.tiff", bigEndian);
    write ("orientation-3-little-endian.tiff", makeExifBlock (3, false));
    // With the directory at 8 and its next offset at 34, there are two 12-byte entries, at 10 and
    // 22. A cut at 30 falls inside the second one, just before its value field.
    write ("orientation-cut-short.tiff", truncated (bigEndian, 30));

    // IFD0 (at 8) whose next-directory offset (at 34) points back at itself.
    auto loop = bigEndian;
    // The offset takes bytes 34 to 37 with the lowest last, as this block is big-endian, so byte
    // 37 alone sets it to 8. The edit is made on a copy because bigEndian is used again below.
    loop[37] = 8;
    write ("next-directory-loop.tiff", loop);

    // The six bytes that precede the TIFF data in a JPEG APP1 segment. This seed is the payload
    // alone, without the segment's marker and length.
    const Bytes app1Header { 'E', 'x', 'i', 'f', 0, 0 };
    auto app1 = app1Header;
    app1.insert (app1.end(), bigEndian.begin(), bigEndian.end());
    write ("app1-payload.bin", app1);
    write ("jpeg-with-exif.jpg", withExifSegment (encodeJpeg (makeGradient (1, 1)), makeExifBlock (5, false)));
}

//==============================================================================
void writeVersionFiles (const juce::File& dir)
{
    // Pairs of file name and content. The version target also cuts every input at half its bytes
    // and compares the halves: the 12 bytes of version-pair-letters.txt become v2.0.. and 1-3.+4.
    // Changing the length of a seed moves that cut.
    const char* files[][2] = {
        { "update-available.json",
          R"({"latest_version":"1.1.0","min_version":"1.0.0","update_url":"https://prismora.invalid/update"})" },
        { "update-required.json",
          R"({"latest_version":"2.0","min_version":"1.0.1","update_url":"https://prismora.invalid/p"})" },
        { "up-to-date.json", R"({"latest_version":"1.0.0","min_version":"1.0.0","update_url":""})" },
        { "members-missing.json", R"({"other":[1,2,{"x":null}],"latest_version":1.5})" },
        { "not-an-object.json", "[\"1.2.0\", true, 3e5]" },
        { "null.json", "null" },
        { "not-json.txt", "<html>404 Not Found</html>" },
        { "version-pair.txt", " 1.10 1.9.0-beta" },
        { "version-pair-letters.txt", "v2.0..1-3.+4" },
        { "update-url-shell-characters.json",
          R"({"latest_version":"1.1.0","update_url":"HTTPS://Example.COM:8443/$(touch${IFS}x)/`id`/'a b'%4g%2f?q=\"c\";d#!*"})" },
        { "update-page-address.txt", "https://[::1]:8443/%41%/@x,y+z&w=~|^{}" },
    };

    for (const auto& file : files)
        writeFile (dir, file[0], juce::String (file[1]));
}
} // namespace

// Returns 2 for wrong usage and 1 when a directory cannot be created; a failed write exits with 1
// from inside writeFile.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }

    // Has to be alive before the first processor is built and until the last is gone. The
    // processors are locals of writeStates, so this scope encloses them.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    VersionChecker::disableChecks();

    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto stateDir = root.getChildFile ("fuzz_state");
    const auto pictureDir = root.getChildFile ("fuzz_picture");
    const auto versionDir = root.getChildFile ("fuzz_version");
    const auto exifDir = root.getChildFile ("fuzz_exif");
    // createDirectory also makes missing parents and succeeds on a directory that already exists,
    // so neither a new nor a used corpus path needs special handling.
    for (const auto& dir : { stateDir, pictureDir, versionDir, exifDir })
        if (!dir.createDirectory())
            return 1;

    writeStates (stateDir);
    writePictures (pictureDir);
    writeVersionFiles (versionDir);
    writeExifBlocks (exifDir);
    return 0;
}
