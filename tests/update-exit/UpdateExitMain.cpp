// Runs the plug-in's processor in a console process pointed at a local server, then lets the
// process end with the update checker still alive. Exit code 0 means the mode's expectations held
// and the shutdown finished; anything printed about leaks or sanitizers fails the test.
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "plugin/UpdateSettings.h"
#include "plugin/VersionChecker.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestFiles.h"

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
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, 4) != 0 ||
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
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
        if (!MessagePump::runUntil (applied, 20000))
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

// One host session: the framework started, one processor made and destroyed, the framework shut
// down again, as when a host scans the plug-in or its last instance is removed and a new one added.
template <typename Body> int session (Body&& body)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    PrismoraProcessor processor;
    return body (VersionChecker::getInstance());
}

bool moveStoredCheckBack (juce::int64 ms)
{
    return UpdateSettings (UpdateSettings::defaultFile())
        .modify (
            [ms] (UpdateSettings::Record& record)
            {
                record.lastCheckTime -= ms;
                return true;
            });
}

int dailyAcrossSessions (LoopbackHttpServer& server)
{
    constexpr juce::int64 hours25 = 25 * 3600000LL;
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));
    ::setenv ("PRISMORA_UPDATE_URL", server.getBaseAddress().toRawUTF8(), 1);

    const auto available = [] (VersionChecker& checker)
    { return checker.getStatus() == VersionChecker::UpdateAvailable; };

    int result = session (
        [&] (VersionChecker& checker)
        {
            if (!MessagePump::runUntil ([&] { return available (checker); }, 20000))
                return fail ("the first session's check did not apply the version file");
            return server.getRequestCount() == 1 ? 0 : fail ("the first session should make one request");
        });
    if (result != 0)
        return result;

    result = session (
        [&] (VersionChecker& checker)
        {
            if (checker.isCheckInProgress())
                return fail ("a second session within the day started a check");
            if (!available (checker))
                return fail ("the second session does not show the update the first one found");
            MessagePump::runFor (300);
            return server.getRequestCount() == 1 ? 0 : fail ("a second session within the day made a request");
        });
    if (result != 0)
        return result;

    if (!moveStoredCheckBack (hours25))
        return fail ("the settings file could not be changed");
    result = session (
        [&] (VersionChecker& checker)
        {
            if (!MessagePump::runUntil ([&] { return server.getRequestCount() == 2 && !checker.isCheckInProgress(); },
                                        20000))
                return fail ("a session a day after the last check made no request");
            // Switched off for every later session.
            checker.setChecksOff (true);
            return 0;
        });
    if (result != 0)
        return result;

    if (!moveStoredCheckBack (hours25))
        return fail ("the settings file could not be changed");
    return session (
        [&] (VersionChecker& checker)
        {
            MessagePump::runFor (300);
            if (checker.isCheckInProgress() || server.getRequestCount() != 2)
                return fail ("a request was made with update checks switched off");
            return checker.getStatus() == VersionChecker::UpToDate ? 0 : fail ("switched off, an update still shows");
        });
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
        return fail ("usage: prismora_update_exit after-check|check-in-flight|disabled|daily");

    // The day's check and its switch are kept in a settings folder of this run's own.
    const prismora::test::TemporaryFolder settingsFolder;
    ::setenv ("PRISMORA_SETTINGS_DIR", settingsFolder.path().getFullPathName().toRawUTF8(), 1);

    const juce::String mode (argv[1]);
    if (mode == "daily")
    {
        LoopbackHttpServer server;
        return server.isListening() ? dailyAcrossSessions (server) : fail ("no server");
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    LoopbackHttpServer server;
    if (!server.isListening())
        return fail ("no server");

    if (mode == "after-check")
        return afterCheck (server);
    if (mode == "check-in-flight")
        return checkInFlight();
    if (mode == "disabled")
        return disabled (server);
    return fail ("unknown mode");
}
