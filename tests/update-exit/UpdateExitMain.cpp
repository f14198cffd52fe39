// Runs the plug-in's processor in a console process pointed at a local server, then lets the
// process end with the update checker still alive. Exit code 0 means the mode's expectations held
// and the shutdown finished; anything printed about leaks or sanitizers fails the test.
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "plugin/VersionChecker.h"
#include "support/LoopbackHttpServer.h"

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
int fail (const char* what)
{
    std::fprintf (stderr, "update exit test: %s\n", what);
    return 1;
}

// A loopback port that accepts connections into its backlog and never answers; the descriptor
// stays open until the process ends, so a check against it is still waiting at exit.
int openUnansweredPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, 4) != 0
        || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::close (fd);
        return -1;
    }
    return ntohs (address.sin_port);
}

int afterCheck (LoopbackHttpServer& server)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));
    ::setenv ("PRISMORA_UPDATE_URL", server.getBaseAddress().toRawUTF8(), 1);

    {
        PrismoraProcessor processor;
        auto& checker = VersionChecker::getInstance();
        const auto applied = [&checker] { return checker.getStatus() == VersionChecker::UpdateAvailable; };
        if (! MessagePump::runUntil (applied, 20000))
            return fail ("the processor's checker did not apply the version file");
    }

    return server.getRequestCount() == 1 ? 0 : fail ("expected exactly one request");
}

int checkInFlight()
{
    const int port = openUnansweredPort();
    if (port <= 0)
        return fail ("no loopback port");
    ::setenv ("PRISMORA_UPDATE_URL", ("http://127.0.0.1:" + juce::String (port)).toRawUTF8(), 1);

    PrismoraProcessor processor;
    MessagePump::runFor (200);
    return VersionChecker::getInstance().isCheckInProgress() ? 0 : fail ("the check should still be waiting");
}

int disabled (LoopbackHttpServer& server)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));
    ::setenv ("PRISMORA_UPDATE_URL", server.getBaseAddress().toRawUTF8(), 1);
    VersionChecker::disableChecks();

    PrismoraProcessor processor;
    auto& checker = VersionChecker::getInstance();
    checker.performCheck();
    checker.timerCallback();
    if (checker.isCheckInProgress())
        return fail ("a check started although checks are disabled");

    MessagePump::runFor (300);
    return server.getRequestCount() == 0 ? 0 : fail ("a request reached the server");
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return fail ("usage: prismora_update_exit after-check|check-in-flight|disabled");

    const juce::String mode (argv[1]);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    LoopbackHttpServer server;
    if (! server.isListening())
        return fail ("no server");

    if (mode == "after-check")
        return afterCheck (server);
    if (mode == "check-in-flight")
        return checkInFlight();
    if (mode == "disabled")
        return disabled (server);
    return fail ("unknown mode");
}
