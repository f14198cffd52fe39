#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// A tiny HTTP/1.1 server on 127.0.0.1 (a free port chosen by the system) for tests of network
// clients. It serves one connection at a time on its own thread, answers every request with the
// current reply, and counts and records the requests. The destructor stops the thread and closes
// every socket, so nothing outlives the test.
class LoopbackHttpServer : private juce::Thread
{
public:
    struct Reply
    {
        enum class Kind
        {
            complete, // status line, headers, Content-Length and the whole body
            silent,   // reads the request, then never answers (until the client or the server stops)
            endless,  // a 200 without length, then the body followed by spaces forever, 1 KiB at a time
            truncated // announces more bytes than it sends, then closes
        };

        Kind kind = Kind::complete;
        int status = 200;
        juce::String extraHeaders; // each line ending in "\r\n"
        std::string body;
    };

    static Reply json (std::string body, int status = 200);

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    // False when no listening socket could be made.
    bool isListening() const noexcept { return port > 0; }
    // "http://127.0.0.1:<port>"
    juce::String getBaseAddress() const;

    // Any thread: the reply to every request from now on.
    void setReply (Reply reply);
    // Any thread: the replies to the next requests in turn; the last one repeats.
    void setReplies (std::vector<Reply> replies);

    // Any thread: while held, a request is read and counted but its reply waits for release().
    void hold();
    void release();

    int getRequestCount() const noexcept { return requestCount.load(); }
    // The request line and headers of the last request, without the blank line.
    juce::String getLastRequestHead() const;
    // Body bytes written to the client by the last endless reply.
    juce::int64 getEndlessBytesSent() const noexcept { return endlessBytesSent.load(); }
    // True while a connection is open.
    bool isServing() const noexcept { return serving.load(); }

private:
    void run() override;
    void serve (juce::StreamingSocket& client);
    bool readRequestHead (juce::StreamingSocket& client, juce::String& head);
    bool sendAll (juce::StreamingSocket& client, const void* data, size_t size);
    bool clientHasClosed (juce::StreamingSocket& client);

    juce::StreamingSocket listener;
    int port = 0;

    mutable std::mutex lock;
    std::vector<Reply> replies { Reply {} };
    size_t nextReply = 0;
    juce::String lastRequestHead;

    std::atomic<int> requestCount { 0 };
    std::atomic<bool> held { false };
    std::atomic<bool> serving { false };
    std::atomic<juce::int64> endlessBytesSent { 0 };
};
