/*
 * Carries picture requests from an owner to one background thread and the outcomes back. A request
 * sits in a single waiting slot until the thread takes it, decodes it with the mutex released, and
 * leaves either a result or a failure for the owner to collect. The mutex guards both slots and
 * the flags, and a rising generation number tells whether an outcome still belongs to the newest
 * request.
 */
#include "plugin/ImageLoader.h"

#include "plugin/ImageDecoder.h"

ImageLoader::ImageLoader (juce::Point<int> displaySizeToUse)
    : juce::Thread ("PrismoraImageLoader"), displaySize (displaySizeToUse)
{
}

ImageLoader::~ImageLoader() { stop(); }

void ImageLoader::stop()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Set under the lock so that a later request returns early instead of starting the thread
        // again.
        stopped = true;
        waiting.reset();
    }
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

void ImageLoader::request (const juce::File& file, Purpose purpose)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (stopped)
            return;
        // With generation 1 decoding, requests 2 and 3 leave only 3 waiting, and 1 no longer
        // matches newestGeneration when it ends.
        waiting = Request { file, purpose, ++newestGeneration };
    }
    if (!isThreadRunning())
        startThread (juce::Thread::Priority::background);
    // The signal persists until a wait consumes it, so a request arriving just before the loop's
    // wait still wakes it.
    notify();
}

bool ImageLoader::isBusy() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // An outcome not yet collected counts as busy here, whereas waitUntilIdle ignores it.
    return waiting.has_value() || decoding || result.has_value() || failure.has_value();
}

std::optional<ImageLoader::Loaded> ImageLoader::take()
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto taken = std::move (result);
    // A moved-from optional still holds a value; without the reset, isBusy would stay true.
    result.reset();
    return taken;
}

std::optional<ImageLoader::Failure> ImageLoader::takeFailure()
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto taken = failure;
    failure.reset();
    return taken;
}

bool ImageLoader::waitUntilIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    return idleChanged.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                 [this] { return !waiting.has_value() && !decoding; });
}

std::optional<ImageLoader::Loaded> ImageLoader::decode (const juce::File& file, Purpose purpose,
                                                        juce::Point<int> displaySize,
                                                        const std::function<bool()>& proceed, bool* tooLarge)
{
    if (tooLarge != nullptr)
        *tooLarge = false;

    // The header first: a file that is not a picture, or announces too many pixels, is never read.
    const auto header = ImageDecoder::probeFile (file, tooLarge);
    if (!header.has_value())
        return std::nullopt;

    // Asked before the reduced JPEG decode too, so a refusal costs no more than reading the
    // header.
    if (proceed && !proceed())
        return std::nullopt;

    Loaded loaded;
    loaded.purpose = purpose;
    loaded.file = file;

    // libjpeg scales while it decodes, so a JPEG's display copy costs no full-size pass; the other
    // decoders only give the full size, which the display copy is then fitted from.
    const bool shown = purpose != Purpose::analyseAgain;
    if (shown && header->format == ImageDecoder::Format::jpeg)
    {
        loaded.display = ImageDecoder::decodeFile (file, displaySize, tooLarge);
        if (!loaded.display.isValid())
            return std::nullopt;
    }

    loaded.full = ImageDecoder::decodeFile (file, {}, tooLarge);
    if (!loaded.full.isValid())
        return std::nullopt;

    // A JPEG already has its display copy, and analyseAgain leaves display null. A picture that
    // already fits may share its pixels with full.
    if (shown && !loaded.display.isValid())
        loaded.display = ImageDecoder::fitWithin (loaded.full, displaySize);

    return loaded;
}

void ImageLoader::run()
{
    while (!threadShouldExit())
    {
        std::optional<Request> job;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            job = std::move (waiting);
            waiting.reset();
            // Set in the same locked step that empties the slot, so waitUntilIdle cannot see a gap
            // between waiting and decoding.
            decoding = job.has_value();
        }
        if (!job.has_value())
        {
            idleChanged.notify_all();
            wait (-1);
            continue;
        }

        const auto overtaken = [this, generation = job->generation]
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return generation != newestGeneration;
        };

        // Overtaken before its full-size decode: the owner's picture and analysis are left alone.
        bool skipped = false;
        bool tooLarge = false;
        // Runs unlocked, so the owner can queue or collect during a long decode.
        auto loaded = decode (
            job->file, job->purpose, displaySize,
            [&]
            {
                skipped = overtaken() || threadShouldExit();
                if (!skipped && onBeforeFullDecode)
                    onBeforeFullDecode();
                return !skipped;
            },
            &tooLarge);

        bool finished = false;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            decoding = waiting.has_value();
            // Checked again because a request may have arrived during the full-size decode, after
            // proceed had agreed.
            if (job->generation == newestGeneration && !skipped)
            {
                finished = true;
                if (loaded.has_value())
                    result = std::move (loaded);
                else
                    failure = Failure { job->purpose, tooLarge };
            }
        }
        // An overtaken picture (or the shell of a moved one) is freed here, on this thread.
        loaded.reset(); // NOLINT(bugprone-use-after-move): a moved-from optional is reset on purpose

        // Called with the mutex released, since it is not recursive and the callback may call
        // take().
        if (finished && onFinished)
            onFinished();
        idleChanged.notify_all();
    }

    const std::lock_guard<std::mutex> lock (mutex);
    // The flag can still be true here when stop() emptied the slot after a decode ended with
    // another request waiting.
    decoding = false;
}
