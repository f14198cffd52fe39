// Heap memory per picture: what one processor needs at most while it loads and analyses a picture,
// and what it still holds once the analysis is installed. Its own executable, because it replaces
// the allocation functions (CountingAllocator.cpp), which would slow every other benchmark.

#include "CountingAllocator.h"

#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/PictureFiles.h"
#include "support/PrismoraProcessorTestAccess.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <functional>
#include <memory>

namespace
{
// Ten minutes for each wait, not for the whole benchmark.
constexpr int kTimeoutMs = 600 * 1000;
constexpr double kMegabyte = 1024.0 * 1024.0;

// Most significant byte first, as PNG stores its integers: 10000 (0x2710) is appended as 00 00 27
// 10.
void putBigEndian (PictureFiles::Bytes& out, juce::uint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((juce::uint8) (value >> shift));
}

// The length field counts the data alone, while the checksum covers the type and the data but not
// the length. That is why start is taken after the length has been written.
void putChunk (PictureFiles::Bytes& out, const char* type, const PictureFiles::Bytes& data)
{
    putBigEndian (out, (juce::uint32) data.size());
    const auto start = out.size();
    out.insert (out.end(), type, type + 4);
    out.insert (out.end(), data.begin(), data.end());
    putBigEndian (out, (juce::uint32) crc32 (0, out.data() + start, (uInt) (out.size() - start)));
}

// A black 1-bit greyscale PNG: a few kilobytes however large it is, the small file that holds the
// most pixels. Rows are compressed one at a time, so making it needs no memory to speak of.
PictureFiles::Bytes makeOneBitPng (int width, int height)
{
    PictureFiles::Bytes out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    PictureFiles::Bytes header;
    putBigEndian (header, (juce::uint32) width);
    putBigEndian (header, (juce::uint32) height);
    // Bit depth 1, greyscale, then the standard compression and filter methods and no interlacing.
    header.insert (header.end(), { 1, 0, 0, 0, 0 });
    putChunk (out, "IHDR", header);

    z_stream stream {};
    deflateInit (&stream, 9);
    // One filter byte and the pixels packed eight to a byte, rounded up: a width of 10000 gives
    // 1250 + 1 = 1251 bytes. All zeros means no filter and black pixels, so the same row serves
    // for the whole picture.
    const PictureFiles::Bytes row ((size_t) (width + 7) / 8 + 1, 0);
    PictureFiles::Bytes compressed;
    juce::uint8 buffer[65536];
    // One pass more than there are rows: the last has no input and only tells deflate to finish
    // the stream.
    for (int y = 0; y <= height; ++y)
    {
        stream.next_in = const_cast<Bytef*> (row.data());
        stream.avail_in = y < height ? (uInt) row.size() : 0;
        const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        // A completely filled buffer may mean that more output is waiting, so deflate is called
        // again until it leaves room to spare. Stopping earlier would lose compressed bytes, above
        // all in the finishing pass.
        do
        {
            stream.next_out = buffer;
            stream.avail_out = sizeof (buffer);
            deflate (&stream, flush);
            compressed.insert (compressed.end(), buffer, buffer + (sizeof (buffer) - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd (&stream);
    putChunk (out, "IDAT", compressed);
    putChunk (out, "IEND", {});
    return out;
}

// A progressive JPEG (libjpeg's default script), 4:2:0, of a smooth gradient with some noise.
PictureFiles::Bytes makeProgressiveJpeg (int width, int height)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);
    // With a null buffer and size zero, libjpeg allocates the output itself and enlarges it as
    // needed. The caller owns it afterwards and releases it with free, not delete.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest (&info, &buffer, &size);
    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults (&info);
    jpeg_set_quality (&info, 85, TRUE);
    // Builds the scan script from the component setup, so it follows jpeg_set_defaults and has to
    // come before jpeg_start_compress.
    jpeg_simple_progression (&info);
    jpeg_start_compress (&info, TRUE);
    std::vector<JSAMPLE> row ((size_t) width * 3);
    // A fixed seed makes the same file on every run, so that results can be compared.
    juce::uint32 seed = 12345;
    while (info.next_scanline < info.image_height)
    {
        const auto y = (int) info.next_scanline;
        for (int x = 0; x < width; ++x)
        {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give noise from 0 to 15. Red and green reach 254 before it is
            // added, so the mask wraps the brightest: 254 + 15 = 269 becomes 13. Blue stays within
            // 128 to 143 and needs no mask.
            const int noise = (int) (seed >> 28);
            row[(size_t) x * 3] = (JSAMPLE) ((x * 255 / width + noise) & 0xff);
            row[(size_t) x * 3 + 1] = (JSAMPLE) ((y * 255 / height + noise) & 0xff);
            row[(size_t) x * 3 + 2] = (JSAMPLE) (128 + noise);
        }
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }
    // Only after this call do buffer and size describe the complete file, so the copy has to wait
    // for it.
    jpeg_finish_compress (&info);
    PictureFiles::Bytes bytes (buffer, buffer + size);
    jpeg_destroy_compress (&info);
    std::free (buffer);
    return bytes;
}

// The bytes are made by a function rather than stored, so a picture costs no memory until its own
// benchmark runs. The name becomes part of the benchmark's name and also decides whether the
// picture is used for BM_DestroyWhileDecoding.
struct Picture
{
    const char* name;
    std::function<PictureFiles::Bytes()> make;
};

const Picture kPictures[] = {
    { "gif_10000x10000", [] { return PictureFiles::makeGif (10000, 10000, 1, 1); } },
    { "png_1bit_10000x10000", [] { return makeOneBitPng (10000, 10000); } },
    { "jpeg_header_10000x10000", [] { return PictureFiles::makeJpegAnnouncing (10000, 10000); } },
    { "jpeg_4000x3000", [] { return PictureFiles::encodeJpeg (PictureFiles::makeGradient (4000, 3000)); } },
    { "jpeg_progressive_4000x3000", [] { return makeProgressiveJpeg (4000, 3000); } },
    { "png_4000x3000", [] { return PictureFiles::encodePng (PictureFiles::makeGradient (4000, 3000)); } },
    // A quarter turn: rows are placed upright as they are decoded, except in a PNG whose eXIf chunk
    // follows the pixels, which is turned once read, into a second picture for a moment.
    { "jpeg_orientation_6_4000x3000",
      []
      {
          return PictureFiles::withExifSegment (PictureFiles::encodeJpeg (PictureFiles::makeGradient (4000, 3000)),
                                                PictureFiles::makeExifBlock (6, true));
      } },
    { "png_orientation_6_4000x3000",
      []
      {
          return PictureFiles::withPngChunk (PictureFiles::encodePng (PictureFiles::makeGradient (4000, 3000)), "eXIf",
                                             PictureFiles::makeExifBlock (6, true));
      } },
    { "png_orientation_6_after_pixels_4000x3000",
      []
      {
          return PictureFiles::withPngChunk (PictureFiles::encodePng (PictureFiles::makeGradient (4000, 3000)), "eXIf",
                                             PictureFiles::makeExifBlock (6, true), true);
      } },
    { "bmp_4000x3000", [] { return PictureFiles::makeBmp (4000, 3000); } },
    { "gif_noise_4000x3000",
      []
      {
          PictureFiles::GifFrame frame;
          frame.screenWidth = frame.frameWidth = 4000;
          frame.screenHeight = frame.frameHeight = 3000;
          // A grey ramp with the same value in all three channels: entry 128 is 0x808080.
          for (juce::uint32 i = 0; i < 256; ++i)
              frame.palette.push_back (i * 0x010101u);
          juce::uint32 seed = 99;
          frame.indices.resize (4000 * 3000);
          for (auto& index : frame.indices)
          {
              seed = seed * 1664525u + 1013904223u;
              // The top eight bits give an index from 0 to 255, so each one has an entry in the
              // 256-colour palette.
              index = (juce::uint8) (seed >> 24);
          }
          return PictureFiles::encodeGif (frame);
      } },
    { "png_640x480", [] { return PictureFiles::encodePng (PictureFiles::makeGradient (640, 480)); } },
};

// True once nothing is loading, analysing or waiting to be delivered. The valid flag is needed as
// well, because a processor that has not begun its analysis is just as quiet. An analysis that
// never becomes valid therefore ends in the caller's timeout.
bool settled (PrismoraProcessor& p)
{
    return !p.isLoadingImage() && !p.getAnalyser().isThreadRunning() && !p.isResultPending() && !p.isUpdatePending() &&
           p.getAnalysis().valid;
}

// Writes the picture to a temporary file, loads it into a new processor and pumps messages until
// the analysis is installed. Memory figures are differences from a baseline taken just before the
// load, so the processor's own memory is left out.
void BM_PictureMemory (benchmark::State& state, const Picture& picture)
{
    juce::TemporaryFile temporary (".picture");
    const auto file = temporary.getFile();
    {
        // The inner scope frees the encoded bytes before anything is measured; otherwise they
        // would sit in the baseline.
        const auto bytes = picture.make();
        file.replaceWithData (bytes.data(), bytes.size());
    }

    double peakMb = 0, heldMb = 0, fullCopyMb = 0, shownMb = 0, loadCallMs = 0, installMs = 0;
    for (auto _ : state)
    {
        auto processor = std::make_unique<PrismoraProcessor>();
        // Lets messages posted while the processor was built run first, so that their allocations
        // fall before the baseline.
        MessagePump::runFor (10);
        const auto baseline = CountingAllocator::bytesInUse();
        // Making the picture may have used more memory than loading it does, so the old peak has
        // to be dropped here.
        CountingAllocator::resetPeak();

        // The two moments a load takes the message thread: the call, and the picture's arrival.
        auto started = juce::Time::getMillisecondCounterHiRes();
        processor->loadImage (file);
        loadCallMs = juce::Time::getMillisecondCounterHiRes() - started;
        // The decode is waited for outside the timed spans, so installMs holds the arrival and not
        // the decoding. SkipWithError only marks the run as failed; the rest of the iteration
        // still executes.
        if (!PrismoraProcessorTestAccess::imageLoader (*processor).waitUntilIdle (kTimeoutMs))
            state.SkipWithError ("the decode did not finish");
        started = juce::Time::getMillisecondCounterHiRes();
        processor->waitForImageLoad (kTimeoutMs);
        installMs = juce::Time::getMillisecondCounterHiRes() - started;

        if (!MessagePump::runUntil ([&] { return settled (*processor); }, kTimeoutMs))
            state.SkipWithError ("the analysis did not finish");

        peakMb = (double) (CountingAllocator::peakBytes() - baseline) / kMegabyte;
        heldMb = (double) (CountingAllocator::bytesInUse() - baseline) / kMegabyte;
        const auto& source = processor->getImageSourceSize();
        // Four bytes for each pixel of the source at full size: 4000 x 3000 gives 48,000,000
        // bytes, about 45.8 MB, and 10000 x 10000 about 381.5 MB.
        fullCopyMb = (double) source.x * source.y * 4.0 / kMegabyte;
        const auto& shown = processor->getImage();
        // The processor's picture at four bytes a pixel plus what the analyser reports holding, to
        // set against held_MB. The 64-bit cast keeps the product from overflowing an int.
        shownMb = (double) (shown.getWidth() * (juce::int64) shown.getHeight() * 4 +
                            processor->getAnalyser().heldPictureBytes()) /
                  kMegabyte;
        // Comes last, since the held bytes and the picture sizes above are read while the
        // processor is alive.
        processor.reset();
    }

    state.counters["file_KB"] = (double) file.getSize() / 1024.0;
    state.counters["full_copy_MB"] = fullCopyMb;
    state.counters["peak_MB"] = peakMb;
    // What loading and analysing needed beyond one full-size copy; negative when the peak stayed
    // below that.
    state.counters["peak_over_copy_MB"] = peakMb - fullCopyMb;
    state.counters["held_MB"] = heldMb;
    state.counters["pictures_held_MB"] = shownMb;
    state.counters["load_call_ms"] = loadCallMs;
    state.counters["arrival_ms"] = installMs;
}

// How long the message thread waits when a processor goes while its picture is being decoded:
// the decoders stop at their next row, block or scan once the loader is asked to exit.
void BM_DestroyWhileDecoding (benchmark::State& state, const Picture& picture)
{
    juce::TemporaryFile temporary (".picture");
    const auto file = temporary.getFile();
    {
        const auto bytes = picture.make();
        file.replaceWithData (bytes.data(), bytes.size());
    }

    for (auto _ : state)
    {
        // Building the processor, starting the load and the sleep are not timed, which leaves only
        // the destruction.
        state.PauseTiming();
        auto processor = std::make_unique<PrismoraProcessor>();
        processor->loadImage (file);
        juce::Thread::sleep (100); // well into the decode, which takes several times as long
        state.ResumeTiming();
        processor.reset();
    }
}

// Registers the benchmarks during static initialisation, before main runs them. It must stay below
// kPictures, which is initialised first because it comes earlier in the same file. The lambdas
// keep references to its elements, which live as long as the process. Real time is reported
// because the message thread mostly waits for other threads, which its own CPU time would not
// show.
[[maybe_unused]] const bool registered = []
{
    for (const auto& picture : kPictures)
        benchmark::RegisterBenchmark ((juce::String ("BM_PictureMemory/") + picture.name).toRawUTF8(),
                                      [&picture] (benchmark::State& state) { BM_PictureMemory (state, picture); })
            ->Iterations (1)
            ->Unit (benchmark::kMillisecond)
            ->UseRealTime();
    // Only the gif, png_1bit and jpeg_header pictures carry this size in their names.
    for (const auto& picture : kPictures)
        if (juce::String (picture.name).contains ("10000x10000"))
            benchmark::RegisterBenchmark ((juce::String ("BM_DestroyWhileDecoding/") + picture.name).toRawUTF8(),
                                          [&picture] (benchmark::State& state)
                                          { BM_DestroyWhileDecoding (state, picture); })
                ->Iterations (3)
                ->Unit (benchmark::kMillisecond)
                ->UseRealTime();
    return true;
}();
} // namespace
