/*
 * Runs a scripted HTTP server on the loopback address, so a test can decide what a client receives
 * and see what it asked for. A background thread accepts connections one at a time; for each it
 * reads the request head, picks the next scripted reply, waits while the server is held, and sends
 * the reply in the way its kind asks for. The test thread and the server thread share the reply
 * list, its position and the last request head under one mutex. Replies must be in place before a
 * request is served.
 */
#include "support/LoopbackHttpServer.h"

#include <sys/socket.h>

namespace
{
#if defined(MSG_NOSIGNAL)
// With this flag, sending to a client that has gone returns an error instead of raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0; // SO_NOSIGPIPE is set on each connection instead
#endif

// An endless reply stops here even if the client never does, so a broken client cannot keep a
// test running for ever.
constexpr juce::int64 kEndlessLimitBytes = 8 * 1024 * 1024;

juce::String reasonFor (int status)
{
    switch (status)
    {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}
} // namespace

LoopbackHttpServer::Reply LoopbackHttpServer::json (std::string body, int status)
{
    Reply r;
    r.status = status;
    r.body = std::move (body);
    return r;
}

LoopbackHttpServer::LoopbackHttpServer() : juce::Thread ("LoopbackHttpServer")
{
    // Port 0 lets the system pick a free port, so servers running side by side do not collide. If
    // binding fails, the thread is not started.
    if (listener.createListener (0, "127.0.0.1"))
    {
        port = listener.getBoundPort();
        startThread();
    }
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The thread must have ended before the listener closes, since run() polls that socket.
    signalThreadShouldExit();
    stopThread (5000);
    listener.close();
}

juce::String LoopbackHttpServer::getBaseAddress() const { return "http://127.0.0.1:" + juce::String (port); }

void LoopbackHttpServer::setReply (Reply newReply) { setReplies ({ std::move (newReply) }); }

void LoopbackHttpServer::setReplies (std::vector<Reply> newReplies)
{
    jassert (!newReplies.empty());
    const std::lock_guard<std::mutex> guard (lock);
    // List and position change under the same lock, so serve() cannot pair a new list with an old
    // position.
    replies = std::move (newReplies);
    nextReply = 0;
}

// Holds a reply back after its request has been read and counted, until release() or shutdown.
void LoopbackHttpServer::hold() { held = true; }

void LoopbackHttpServer::release() { held = false; }

juce::String LoopbackHttpServer::getLastRequestHead() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return lastRequestHead;
}

void LoopbackHttpServer::run()
{
    while (!threadShouldExit())
    {
        // Polling keeps stop() prompt without relying on close() to interrupt accept().
        if (listener.waitUntilReady (true, 20) <= 0)
            continue;

        std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
        if (client == nullptr)
            continue;

#if defined(SO_NOSIGPIPE)
        const int on = 1;
        ::setsockopt (client->getRawSocketHandle(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof (on));
#endif
        serving = true;
        serve (*client);
        client->close();
        serving = false;
    }
}

// Collects bytes until the blank line that ends the head, which may arrive split over several
// reads. The head is returned without that line, and body bytes read along with it are dropped.
// Gives up after 5 s, on a closed connection or at shutdown.
bool LoopbackHttpServer::readRequestHead (juce::StreamingSocket& client, juce::String& head)
{
    std::string received;
    char buffer[1024];
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    while (!threadShouldExit() && juce::Time::getMillisecondCounter() < deadline)
    {
        const auto endOfHead = received.find ("\r\n\r\n");
        if (endOfHead != std::string::npos)
        {
            head = juce::String::fromUTF8 (received.data(), (int) endOfHead);
            return true;
        }

        const int ready = client.waitUntilReady (true, 20);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;

        const int got = client.read (buffer, (int) sizeof (buffer), false);
        if (got <= 0)
            return false;
        received.append (buffer, (size_t) got);
    }
    return false;
}

// One send() may take only part of the data: if 600 of 1024 bytes go out, the next pass sends the
// remaining 424. An interruption by shutdown counts as failure.
bool LoopbackHttpServer::sendAll (juce::StreamingSocket& client, const void* data, size_t size)
{
    // A client that hangs up must not raise SIGPIPE in the test process.
    const auto* bytes = static_cast<const char*> (data);
    while (size > 0 && !threadShouldExit())
    {
        const auto sent = ::send (client.getRawSocketHandle(), bytes, size, kSendFlags);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= (size_t) sent;
    }
    return size == 0;
}

// Waits up to 20 ms, which paces the empty loops in serve(): 100 passes with an idle client take
// about 2 s. Bytes that still arrive are discarded.
bool LoopbackHttpServer::clientHasClosed (juce::StreamingSocket& client)
{
    const int ready = client.waitUntilReady (true, 20);
    if (ready < 0)
        return true;
    if (ready == 0)
        return false;

    char buffer[256];
    return client.read (buffer, (int) sizeof (buffer), false) <= 0;
}

void LoopbackHttpServer::serve (juce::StreamingSocket& client)
{
    juce::String head;
    if (!readRequestHead (client, head))
        return;

    Reply current;
    {
        const std::lock_guard<std::mutex> guard (lock);
        lastRequestHead = head;
        // The last reply repeats: with two replies, requests get 0, 1, 1 and so on. Copying it
        // lets setReplies() run while this one is being sent.
        current = replies[juce::jmin (nextReply, replies.size() - 1)];
        ++nextReply;
    }
    // Counted after the head is stored, so a test that sees the count rise can read that head.
    ++requestCount;

    while (held.load() && !threadShouldExit())
        juce::Thread::sleep (5);

    juce::String statusLine = "HTTP/1.1 " + juce::String (current.status) + " " + reasonFor (current.status) + "\r\n";

    switch (current.kind)
    {
        case Reply::Kind::complete:
        case Reply::Kind::truncated:
        {
            // A truncated reply promises 1000 bytes more than it sends: a 20-byte body is
            // announced as 1020.
            const auto announced = current.body.size() + (current.kind == Reply::Kind::truncated ? 1000 : 0);
            const auto text = statusLine + "Content-Type: application/json\r\nContent-Length: " +
                              juce::String ((juce::int64) announced) + "\r\nConnection: close\r\n" +
                              current.extraHeaders + "\r\n";
            if (sendAll (client, text.toRawUTF8(), text.getNumBytesAsUTF8()))
                sendAll (client, current.body.data(), current.body.size());

            // Returning makes run() close the connection at once, before the announced length is
            // reached.
            if (current.kind == Reply::Kind::truncated)
                return;

            // Let the client read everything and hang up first, so the close is not a reset.
            for (int i = 0; i < 100 && !threadShouldExit() && !clientHasClosed (client); ++i)
            {
            }
            return;
        }

        // Sends nothing and keeps the connection open until the client hangs up, as a client's
        // timeout needs.
        case Reply::Kind::silent:
            while (!threadShouldExit() && !clientHasClosed (client))
            {
            }
            return;

        case Reply::Kind::endless:
        {
            // Counts body and padding, not headers. Without a Content-Length the client cannot
            // tell where the reply ends until the connection closes.
            endlessBytesSent = 0;
            const auto text =
                statusLine + "Content-Type: application/json\r\nConnection: close\r\n" + current.extraHeaders + "\r\n";
            if (!sendAll (client, text.toRawUTF8(), text.getNumBytesAsUTF8()))
                return;
            if (!sendAll (client, current.body.data(), current.body.size()))
                return;
            endlessBytesSent += (juce::int64) current.body.size();

            // JSON allows trailing spaces, so the padding does not make a valid body invalid.
            const std::string padding (1024, ' ');
            while (!threadShouldExit() && endlessBytesSent.load() < kEndlessLimitBytes)
            {
                if (!sendAll (client, padding.data(), padding.size()))
                    return;
                endlessBytesSent += (juce::int64) padding.size();
                juce::Thread::sleep (2);
            }
            return;
        }
    }
}
