#pragma once

#include <juce_graphics/juce_graphics.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// Decodes picture files on a thread of its own, one at a time, so that a large picture never holds
// up the message thread. A load yields the picture fitted to the display size and the full-size
// picture for one analysis; a re-decode for a new analysis yields the full-size picture only. The
// newest request wins: one still waiting is replaced, and a result whose request has been
// overtaken is dropped.
class ImageLoader : private juce::Thread
{
public:
    enum class Purpose
    {
        load,         // a new picture to show and analyse
        analyseAgain, // the picture already shown, again at full size for a new analysis
        show,         // a restored session's picture, to show only: its analysis came with the session
    };

    struct Loaded
    {
        Purpose purpose = Purpose::load;
        juce::File file;
        juce::Image display; // load and show only: fitted within the display size
        juce::Image full;    // the picture as decoded, for the analysis
    };

    struct Failure
    {
        Purpose purpose = Purpose::load;
        bool tooLarge = false; // refused for the size its header announced
    };

    explicit ImageLoader (juce::Point<int> displaySize);
    // Waits for a decode in flight to finish (decoders cannot be interrupted).
    ~ImageLoader() override;

    // Loader thread, just before a full-size decode starts: the owner frees what it can first.
    std::function<void()> onBeforeFullDecode;
    // Loader thread, when a request has ended (a result or a failure waits for take()).
    std::function<void()> onFinished;

    // Message thread. Stops the thread, after the decode in flight if any; no request runs after.
    void stop();
    // Message thread. Queues a decode of file; a request still waiting is replaced.
    void request (const juce::File& file, Purpose purpose);
    // Any thread. True from a request until its outcome has been taken.
    bool isBusy() const;
    // Message thread. The newest successful result not yet taken, if any.
    std::optional<Loaded> take();
    // Message thread. The newest request that failed since the last call, if any.
    std::optional<Failure> takeFailure();
    // Message thread. Waits until no request waits or decodes; false if that took over timeoutMs.
    bool waitUntilIdle (int timeoutMs);

    // The decode itself, on the calling thread (see Loaded). Nothing when the file is refused, or
    // when proceed, asked once the header has passed and just before the full-size decode, says no.
    // tooLarge, when given, tells whether a refusal was for the picture's announced size.
    static std::optional<Loaded> decode (const juce::File& file, Purpose purpose, juce::Point<int> displaySize,
                                         const std::function<bool()>& proceed = {}, bool* tooLarge = nullptr);

private:
    struct Request
    {
        juce::File file;
        Purpose purpose;
        juce::uint64 generation;
    };

    void run() override;

    const juce::Point<int> displaySize;

    mutable std::mutex mutex;
    std::condition_variable idleChanged;
    std::optional<Request> waiting;
    bool decoding = false;
    bool stopped = false;
    juce::uint64 newestGeneration = 0;
    std::optional<Loaded> result;
    std::optional<Failure> failure;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageLoader)
};
