#include "plugin/MessagePump.h"
#include "plugin/VersionChecker.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace
{
using Status = VersionChecker::UpdateStatus;
using Reply = LoopbackHttpServer::Reply;

constexpr int kCheckWaitMs = 20000;
constexpr juce::int64 kHourMs = 3600000;
constexpr juce::int64 kDayMs = 86400000;

// Starts each check on a detached thread like the checker does, but knows when the thread's work
// (including posting its result) is over, so no test leaves a check running.
class CheckThreads
{
public:
    std::function<void (std::function<void()>)> launcher() const
    {
        auto state = running;
        return [state] (std::function<void()> work)
        {
            ++*state;
            try
            {
                std::thread ([state, work = std::move (work)] {
                    work();
                    --*state;
                }).detach();
            }
            catch (...)
            {
                --*state;
                throw;
            }
        };
    }

    bool idle() const { return running->load() == 0; }

private:
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>> (0);
};

struct CountingListener : VersionChecker::Listener
{
    void versionStatusChanged (Status newStatus) override
    {
        ++calls;
        last = newStatus;
    }

    int calls = 0;
    Status last = VersionChecker::UpToDate;
};

std::string paddedTo (std::string text, size_t size)
{
    text.resize (size, ' ');
    return text;
}

class VersionCheckerNetwork : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (server.isListening()); }

    void TearDown() override
    {
        server.release();
        EXPECT_TRUE (MessagePump::runUntil ([this] { return threads.idle(); }, kCheckWaitMs));
        drainMessages();
    }

    VersionChecker::Options options() const
    {
        VersionChecker::Options o;
        o.addresses = VersionChecker::addressesForBase (server.getBaseAddress());
        o.startThread = threads.launcher();
        o.clock = [this] { return now; };
        return o;
    }

    std::unique_ptr<VersionChecker> makeChecker() const { return std::make_unique<VersionChecker> (options()); }

    juce::String defaultPage() const { return server.getBaseAddress() + "/product-page/prismora/index.html"; }

    static bool waitForCheck (const VersionChecker& checker)
    {
        return MessagePump::runUntil ([&checker] { return ! checker.isCheckInProgress(); }, kCheckWaitMs);
    }

    // Runs everything already posted: a call posted after them runs after them.
    static void drainMessages()
    {
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        MessagePump::runUntil ([done] { return *done; }, 5000);
    }

    LoopbackHttpServer server;
    CheckThreads threads;
    juce::int64 now = juce::Time::currentTimeMillis();
};
} // namespace

//==============================================================================
TEST (VersionCheckerCompare, PartsCompareAsAtoiNumbers)
{
    struct Row
    {
        const char* a;
        const char* b;
        int expected;
    };
    const Row rows[] = {
        { "1.0.0", "1.0.1", -1 },   { "1.0.1", "1.0.0", 1 },      { "1.0", "1.0.0", 0 },
        { " 1.2 ", "1.2", 0 },      { "\t1.2\n", "1.2", 0 },      { "1.10", "1.9", 1 },
        { "1.0.0", "1.0.0-beta", 0 }, { "1.0.0", "v2.0", 1 },     { "1..2", "1.0.2", 0 },
        { "1.2.", "1.2", 0 },       { ".1", "0.1", 0 },           { "", "0.0", 0 },
        { "", "0.1", -1 },          { "2", "10", -1 },            { "1. 3", "1.3", 0 },
        { "1.-1", "1.0", -1 },      { "1.+2", "1.2", 0 },         { "1.0.0", "1.0.0.0.1", -1 },
        { "99999999999999999999", "2147483647", 0 },
    };

    for (const auto& row : rows)
    {
        EXPECT_EQ (VersionChecker::compareVersions (row.a, row.b), row.expected) << row.a << " vs " << row.b;
        EXPECT_EQ (VersionChecker::compareVersions (row.b, row.a), -row.expected) << row.b << " vs " << row.a;
    }
}

TEST (VersionCheckerCompare, MillionDotsAreJustEmptyParts)
{
    const auto dots = juce::String::repeatedString (".", 1000000);
    EXPECT_EQ (VersionChecker::compareVersions ("1" + dots, "1.0.0"), 0);
    EXPECT_EQ (VersionChecker::compareVersions ("1" + dots + "1", "1"), 1);
    EXPECT_EQ (VersionChecker::compareVersions ("0.0.0", dots + "2"), -1);
}

//==============================================================================
TEST (VersionCheckerAddresses, BaseGivesVersionFileAndProductPage)
{
    struct Row
    {
        const char* base;
        const char* versionFile;
        const char* productPage;
    };
    const Row rows[] = {
        { "https://updates.example.com", "https://updates.example.com/version/prismora.json",
          "https://updates.example.com/product-page/prismora/index.html" },
        { "  https://updates.example.com/base//  ", "https://updates.example.com/base/version/prismora.json",
          "https://updates.example.com/base/product-page/prismora/index.html" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/version/prismora.json",
          "http://127.0.0.1:8080/product-page/prismora/index.html" },
        { "off", "", "" },
        { " OFF ", "", "" },
        { "", "", "" },
        { "   ", "", "" },
        { "http://updates.example.com", "", "" },
        { "file:///tmp", "", "" },
        { "javascript:alert(1)", "", "" },
    };

    for (const auto& row : rows)
    {
        const auto addresses = VersionChecker::addressesForBase (row.base);
        EXPECT_EQ (addresses.versionFile, juce::String (row.versionFile)) << row.base;
        EXPECT_EQ (addresses.productPage, juce::String (row.productPage)) << row.base;
    }
}

TEST (VersionCheckerAddresses, HttpsAnywhereHttpOnlyToLoopback)
{
    struct Row
    {
        const char* address;
        bool fetchable;
        bool openable;
    };
    const Row rows[] = {
        { "https://prismora.invalid/version/prismora.json", true, true },
        { "HTTPS://Example.COM/x", true, true },
        { "https://example.com:8443/x?a=b#c", true, true },
        { "http://127.0.0.1:8080/version/prismora.json", true, false },
        { "http://127.1.2.3/x", true, false },
        { "http://localhost:1234/x", true, false },
        { "http://LOCALHOST/x", true, false },
        { "http://[::1]:8080/x", true, false },
        { "http://example.com/x", false, false },
        { "http://128.0.0.1/x", false, false },
        { "http://127.0.0.256/x", false, false },
        { "http://127.0.0/x", false, false },
        { "http://127.0.0.1.example.com/x", false, false },
        { "http://localhost.example.com/x", false, false },
        { "http://127.0.0.1@example.com/x", false, false },
        { "http://example.com@127.0.0.1/x", false, false },
        { "https://user@example.com/x", false, false },
        { "http://0x7f.0.0.1/x", false, false },
        { "http://2130706433/x", false, false },
        { "http://127.0.0.1:80ab/x", false, false },
        { "http://127.0.0.1:/x", false, false },
        { "http://[::1/x", false, false },
        { "http://[::2]/x", false, false },
        { "https://", false, false },
        { "https:///path", false, false },
        { "https://exa mple.com/x", false, false },
        { " https://example.com/x", false, false },
        { "https://example.com/x\n", false, false },
        { "https://example.com\\@evil.example/x", false, false },
        { "file:///tmp/version.json", false, false },
        { "ftp://127.0.0.1/x", false, false },
        { "javascript:alert(1)", false, false },
        { "data:text/html,hello", false, false },
        { "//example.com/x", false, false },
        { "", false, false },
    };

    for (const auto& row : rows)
    {
        EXPECT_EQ (VersionChecker::isFetchableAddress (row.address), row.fetchable) << row.address;
        EXPECT_EQ (VersionChecker::isOpenableUpdatePage (row.address), row.openable) << row.address;
    }
}

//==============================================================================
TEST (VersionCheckerFile, OnlyJsonObjectsAreVersionFiles)
{
    struct Row
    {
        std::string body;
        bool accepted;
        Status status;
        const char* latest;
        const char* url;
    };
    const Row rows[] = {
        { R"({"latest_version":"1.0.0","min_version":"1.0.0","update_url":"https://example.com/get"})", true,
          VersionChecker::UpToDate, "1.0.0", "https://example.com/get" },
        { R"({"latest_version":"1.1.0"})", true, VersionChecker::UpdateAvailable, "1.1.0", "" },
        { R"({"latest_version":"0.9","min_version":"1.0.1"})", true, VersionChecker::UpdateRequired, "0.9", "" },
        { R"({"latest_version":"1.1.0","update_url":"http://example.com/get"})", true, VersionChecker::UpdateAvailable,
          "1.1.0", "" },
        { R"({"latest_version":2,"min_version":{"v":"9"},"update_url":["https://example.com"]})", true,
          VersionChecker::UpToDate, "", "" },
        { R"({"other":"x"})", true, VersionChecker::UpToDate, "", "" },
        { "not json at all", false, VersionChecker::UpToDate, "", "" },
        { "null", false, VersionChecker::UpToDate, "", "" },
        { "[1,2,3]", false, VersionChecker::UpToDate, "", "" },
        { R"("1.1.0")", false, VersionChecker::UpToDate, "", "" },
        { "", false, VersionChecker::UpToDate, "", "" },
        // The parser recurses per level: tens of thousands of brackets must fail, not overflow the stack.
        { std::string (60000, '['), false, VersionChecker::UpToDate, "", "" },
        { R"({"min_version":"9.0","x":)" + std::string (60000, '[') + std::string (60000, ']') + "}", false,
          VersionChecker::UpToDate, "", "" },
        // Long numbers overflow the parser's integer and exponent reading; inside strings they are text.
        { "[99999999999999999999]", false, VersionChecker::UpToDate, "", "" },
        { R"({"latest_version":"1.1.0","x":1e9999999999})", false, VersionChecker::UpToDate, "", "" },
        { R"({"latest_version":"1.1.0","update_url":"https://example.com/12345678901234567890"})", true,
          VersionChecker::UpdateAvailable, "1.1.0", "https://example.com/12345678901234567890" },
        // Brackets inside strings are text, not nesting.
        { R"({"latest_version":"1.1.0","note":")" + std::string (1000, '[') + "\"}", true,
          VersionChecker::UpdateAvailable, "1.1.0", "" },
    };

    for (const auto& row : rows)
    {
        VersionChecker::Outcome outcome;
        const auto label = row.body.substr (0, 60);
        const auto body = juce::String::fromUTF8 (row.body.data(), (int) row.body.size());
        ASSERT_EQ (VersionChecker::interpretVersionFile (body, outcome), row.accepted) << label;
        if (! row.accepted)
            continue;
        EXPECT_EQ (outcome.status, row.status) << label;
        EXPECT_EQ (outcome.latestVersion, juce::String (row.latest)) << label;
        EXPECT_EQ (outcome.updateUrl, juce::String (row.url)) << label;
    }
}

//==============================================================================
TEST (VersionCheckerInstance, ProcessWideCheckerIsSharedAndOfflineInTests)
{
    auto& first = VersionChecker::getInstance();
    EXPECT_EQ (&first, &VersionChecker::getInstance());

    // The test executable switched checks off before anything could create the checker.
    EXPECT_FALSE (first.isCheckInProgress());
    first.performCheck();
    EXPECT_FALSE (first.isCheckInProgress());
}

//==============================================================================
TEST_F (VersionCheckerNetwork, VersionFileSetsStatusLatestVersionAndPage)
{
    struct Row
    {
        std::string body;
        Status status;
        const char* latest;
        const char* url; // nullptr: the default product page
    };
    const Row rows[] = {
        { R"({"latest_version":"1.0.0","min_version":"1.0.0","update_url":"https://example.com/get"})",
          VersionChecker::UpToDate, "1.0.0", "https://example.com/get" },
        { R"({"latest_version":"1.1.0"})", VersionChecker::UpdateAvailable, "1.1.0", nullptr },
        { R"({"latest_version":"1.1.0","min_version":""})", VersionChecker::UpdateAvailable, "1.1.0", nullptr },
        { R"({"latest_version":"1.0.0","min_version":"1.0.1"})", VersionChecker::UpdateRequired, "1.0.0", nullptr },
        { R"({"latest_version":"0.1","min_version":"1.0.1","update_url":"https://example.com/x"})",
          VersionChecker::UpdateRequired, "0.1", "https://example.com/x" },
        { R"({"latest_version":"1.1.0","update_url":""})", VersionChecker::UpdateAvailable, "1.1.0", nullptr },
        { R"({"latest_version":"1.1.0","update_url":"http://example.com/get"})", VersionChecker::UpdateAvailable,
          "1.1.0", nullptr },
        { R"({"latest_version":"1.1.0","update_url":"file:///etc/passwd"})", VersionChecker::UpdateAvailable,
          "1.1.0", nullptr },
        { R"j({"latest_version":"1.1.0","update_url":"javascript:alert(1)"})j", VersionChecker::UpdateAvailable,
          "1.1.0", nullptr },
        { R"({})", VersionChecker::UpToDate, "", nullptr },
        // Exactly the size limit is still a version file.
        { paddedTo (R"({"latest_version":"1.1.0"})", VersionChecker::kMaxVersionFileBytes),
          VersionChecker::UpdateAvailable, "1.1.0", nullptr },
    };

    for (const auto& row : rows)
    {
        const auto label = row.body.substr (0, 80);
        server.setReply (LoopbackHttpServer::json (row.body));
        const int before = server.getRequestCount();

        auto checker = makeChecker();
        ASSERT_TRUE (waitForCheck (*checker)) << label;
        EXPECT_EQ (server.getRequestCount(), before + 1) << label;
        EXPECT_EQ (checker->getStatus(), row.status) << label;
        EXPECT_EQ (checker->getLatestVersion(), juce::String (row.latest)) << label;
        EXPECT_EQ (checker->getUpdateUrl(), row.url != nullptr ? juce::String (row.url) : defaultPage()) << label;
    }
}

TEST_F (VersionCheckerNetwork, RequestIsOnePlainGetOfTheVersionFile)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.0.0"})"));
    auto checker = makeChecker();
    ASSERT_TRUE (waitForCheck (*checker));
    ASSERT_EQ (server.getRequestCount(), 1);

    auto lines = juce::StringArray::fromLines (server.getLastRequestHead());
    lines.removeEmptyStrings();
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (lines[0], "GET /version/prismora.json HTTP/1.1");

    // Nothing that could tell one user from another: only what any HTTP client sends.
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto name = lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase();
        EXPECT_TRUE (name == "host" || name == "user-agent" || name == "accept") << lines[i];
    }
}

TEST_F (VersionCheckerNetwork, FailedChecksKeepTheLastResult)
{
    const std::string required =
        R"({"latest_version":"2.0.0","min_version":"2.0.0","update_url":"https://example.com/other"})";
    const std::string valid = R"({"latest_version":"1.2.0","update_url":"https://example.com/get"})";

    auto truncated = LoopbackHttpServer::json (required);
    truncated.kind = Reply::Kind::truncated;
    auto redirect = LoopbackHttpServer::json ("moved", 301);
    redirect.extraHeaders = "Location: " + server.getBaseAddress() + "/moved/prismora.json\r\n";

    struct Row
    {
        const char* name;
        std::vector<Reply> replies;
        int requests;
    };
    const Row rows[] = {
        { "404 with a version file body", { LoopbackHttpServer::json (required, 404) }, 1 },
        { "500", { LoopbackHttpServer::json (required, 500) }, 1 },
        { "301 to a good file", { redirect, LoopbackHttpServer::json (required) }, 1 },
        { "not JSON", { LoopbackHttpServer::json ("<html>maintenance</html>") }, 1 },
        { "JSON null", { LoopbackHttpServer::json ("null") }, 1 },
        { "an array", { LoopbackHttpServer::json (R"([{"min_version":"2.0.0"}])") }, 1 },
        { "over the size limit",
          { LoopbackHttpServer::json (paddedTo (required, VersionChecker::kMaxVersionFileBytes + 1)) }, 1 },
        { "shorter than announced", { truncated }, 1 },
        { "invalid UTF-8", { LoopbackHttpServer::json ("{\"min_version\":\"2.0.0\",\"x\":\"\xff\xfe\"}") }, 1 },
        { "a cut UTF-8 sequence", { LoopbackHttpServer::json ("{\"min_version\":\"2.0.0\"}\xe2\x82") }, 1 },
        { "deep nesting", { LoopbackHttpServer::json (std::string (40000, '[')) }, 1 },
    };

    server.setReply (LoopbackHttpServer::json (valid));
    auto checker = makeChecker();
    ASSERT_TRUE (waitForCheck (*checker));
    ASSERT_EQ (checker->getStatus(), VersionChecker::UpdateAvailable);

    for (const auto& row : rows)
    {
        server.setReplies (row.replies);
        const int before = server.getRequestCount();

        checker->performCheck();
        ASSERT_TRUE (checker->isCheckInProgress()) << row.name;
        ASSERT_TRUE (waitForCheck (*checker)) << row.name;

        EXPECT_EQ (server.getRequestCount(), before + row.requests) << row.name;
        EXPECT_EQ (checker->getStatus(), VersionChecker::UpdateAvailable) << row.name;
        EXPECT_EQ (checker->getLatestVersion(), "1.2.0") << row.name;
        EXPECT_EQ (checker->getUpdateUrl(), "https://example.com/get") << row.name;
    }
}

TEST_F (VersionCheckerNetwork, NextRequestWaitsADayWhateverTheOutcome)
{
    auto redirect = LoopbackHttpServer::json ("moved", 301);
    redirect.extraHeaders = "Location: /elsewhere.json\r\n";

    struct Row
    {
        const char* name;
        Reply reply;
    };
    const Row rows[] = {
        { "404", LoopbackHttpServer::json ("missing", 404) },
        { "301", redirect },
        { "success", LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})") },
    };

    for (const auto& row : rows)
    {
        server.setReply (row.reply);
        const int before = server.getRequestCount();
        const auto start = now;

        auto checker = makeChecker();
        ASSERT_TRUE (waitForCheck (*checker)) << row.name;
        ASSERT_EQ (server.getRequestCount(), before + 1) << row.name;

        for (const auto later : { kHourMs, 23 * kHourMs, kDayMs - 1 })
        {
            now = start + later;
            checker->timerCallback();
            EXPECT_FALSE (checker->isCheckInProgress()) << row.name << " after " << later << " ms";
        }

        now = start + kDayMs;
        checker->timerCallback();
        EXPECT_TRUE (checker->isCheckInProgress()) << row.name;
        ASSERT_TRUE (waitForCheck (*checker)) << row.name;
        EXPECT_EQ (server.getRequestCount(), before + 2) << row.name;

        // The day counts from when that check started.
        now = start + kDayMs + kHourMs;
        checker->timerCallback();
        EXPECT_FALSE (checker->isCheckInProgress()) << row.name;
        now = start;
    }
}

TEST_F (VersionCheckerNetwork, ListenersHearOnlyChangesOfStatus)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));
    auto checker = makeChecker();
    CountingListener listener;
    checker->addListener (&listener);

    ASSERT_TRUE (waitForCheck (*checker));
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (listener.last, VersionChecker::UpdateAvailable);

    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.2.0","update_url":"https://example.com/b"})"));
    checker->performCheck();
    ASSERT_TRUE (waitForCheck (*checker));
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (checker->getLatestVersion(), "1.2.0");
    EXPECT_EQ (checker->getUpdateUrl(), "https://example.com/b");

    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.0.0"})"));
    checker->performCheck();
    ASSERT_TRUE (waitForCheck (*checker));
    EXPECT_EQ (listener.calls, 2);
    EXPECT_EQ (listener.last, VersionChecker::UpToDate);
    EXPECT_EQ (checker->getUpdateUrl(), defaultPage());

    checker->removeListener (&listener);
}

TEST_F (VersionCheckerNetwork, OneCheckAtATime)
{
    server.hold();
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));
    auto checker = makeChecker();
    ASSERT_TRUE (MessagePump::runUntil ([this] { return server.getRequestCount() == 1; }, kCheckWaitMs));

    checker->performCheck();
    now += 2 * kDayMs;
    checker->timerCallback();

    server.release();
    ASSERT_TRUE (waitForCheck (*checker));
    EXPECT_EQ (checker->getStatus(), VersionChecker::UpdateAvailable);
    EXPECT_TRUE (MessagePump::runUntil ([this] { return threads.idle(); }, kCheckWaitMs));
    EXPECT_EQ (server.getRequestCount(), 1);
}

TEST_F (VersionCheckerNetwork, ResultArrivingAfterTheCheckerIsGoneTouchesNothing)
{
    server.hold();
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));

    // The checker lives in storage the test owns, so a write through a stale pointer shows.
    alignas (VersionChecker) unsigned char storage[sizeof (VersionChecker)];
    auto* checker = new (storage) VersionChecker (options());
    CountingListener listener;
    checker->addListener (&listener);
    ASSERT_TRUE (MessagePump::runUntil ([this] { return server.getRequestCount() == 1; }, kCheckWaitMs));

    checker->~VersionChecker();
    std::memset (storage, 0x5a, sizeof (storage));

    server.release();
    ASSERT_TRUE (MessagePump::runUntil ([this] { return threads.idle(); }, kCheckWaitMs));
    drainMessages();

    for (auto byte : storage)
        ASSERT_EQ (byte, 0x5a);
    EXPECT_EQ (listener.calls, 0);
}

TEST_F (VersionCheckerNetwork, OffSettingMakesNoRequest)
{
    const char* previous = std::getenv ("PRISMORA_UPDATE_URL");
    const std::optional<std::string> saved = previous != nullptr ? std::optional<std::string> (previous) : std::nullopt;

    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));

    struct Row
    {
        juce::String value;
        bool requests;
    };
    const Row rows[] = {
        { server.getBaseAddress(), true },
        { server.getBaseAddress() + "/", true },
        { "off", false },
        { "OFF", false },
        { "  off  ", false },
        { "", false },
        { "http://example.com", false },
    };

    for (const auto& row : rows)
    {
        ::setenv ("PRISMORA_UPDATE_URL", row.value.toRawUTF8(), 1);
        const int before = server.getRequestCount();

        auto o = options();
        o.addresses = VersionChecker::configuredAddresses();
        VersionChecker checker (o);
        EXPECT_EQ (checker.isCheckInProgress(), row.requests) << '"' << row.value << '"';

        if (row.requests)
        {
            ASSERT_TRUE (waitForCheck (checker));
            EXPECT_EQ (checker.getStatus(), VersionChecker::UpdateAvailable);
            EXPECT_EQ (server.getRequestCount(), before + 1);
            continue;
        }

        checker.performCheck();
        now += 2 * kDayMs;
        checker.timerCallback();
        EXPECT_FALSE (checker.isCheckInProgress()) << '"' << row.value << '"';
        EXPECT_TRUE (threads.idle());
        EXPECT_EQ (server.getRequestCount(), before);
    }

    if (saved)
        ::setenv ("PRISMORA_UPDATE_URL", saved->c_str(), 1);
    else
        ::unsetenv ("PRISMORA_UPDATE_URL");
}

TEST_F (VersionCheckerNetwork, UnsafeVersionFileAddressesAreNeverRequested)
{
    // A readable local file that would announce an update if it were ever opened.
    const auto file = juce::File::createTempFile (".json");
    ASSERT_TRUE (file.replaceWithText (R"({"latest_version":"9.0.0"})"));

    const juce::String addresses[] = { juce::URL (file).toString (false),
                                       "http://example.invalid/version/prismora.json",
                                       "ftp://127.0.0.1/version/prismora.json" };
    for (const auto& address : addresses)
    {
        auto o = options();
        o.addresses.versionFile = address;
        VersionChecker checker (o);
        EXPECT_FALSE (checker.isCheckInProgress()) << address;
        checker.performCheck();
        EXPECT_FALSE (checker.isCheckInProgress()) << address;
        drainMessages();
        EXPECT_EQ (checker.getStatus(), VersionChecker::UpToDate) << address;
        EXPECT_TRUE (threads.idle());
    }
    EXPECT_EQ (server.getRequestCount(), 0);
    file.deleteFile();
}

TEST_F (VersionCheckerNetwork, ThreadThatCannotStartIsAFailedCheck)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));

    auto refusals = std::make_shared<int> (1);
    auto o = options();
    o.startThread = [refusals, start = threads.launcher()] (std::function<void()> work)
    {
        if (*refusals > 0)
        {
            --*refusals;
            throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
        }
        start (std::move (work));
    };

    VersionChecker checker (o);
    EXPECT_FALSE (checker.isCheckInProgress());
    EXPECT_EQ (checker.getStatus(), VersionChecker::UpToDate);

    // Counted as an attempt: the timer waits its day as after any failure.
    now += kHourMs;
    checker.timerCallback();
    EXPECT_FALSE (checker.isCheckInProgress());
    EXPECT_EQ (server.getRequestCount(), 0);

    // Still usable.
    now += kDayMs;
    checker.timerCallback();
    ASSERT_TRUE (checker.isCheckInProgress());
    ASSERT_TRUE (waitForCheck (checker));
    EXPECT_EQ (checker.getStatus(), VersionChecker::UpdateAvailable);
    EXPECT_EQ (server.getRequestCount(), 1);
}

//==============================================================================
TEST_F (VersionCheckerNetwork, SilentServerTimesOutWhileTheMessageThreadRuns)
{
    auto silent = LoopbackHttpServer::json ("");
    silent.kind = Reply::Kind::silent;
    server.setReply (silent);

    // The checker's own detached thread, as in the plug-in.
    auto o = options();
    o.startThread = nullptr;
    auto checker = std::make_unique<VersionChecker> (o);
    ASSERT_TRUE (checker->isCheckInProgress());

    // Posted calls keep running while the request hangs: it is not made on the message thread.
    int ticksWhileHanging = 0;
    bool tickPending = false;
    const bool finished = MessagePump::runUntil (
        [&]
        {
            if (! tickPending)
            {
                tickPending = true;
                juce::MessageManager::callAsync (
                    [&]
                    {
                        tickPending = false;
                        if (server.isServing() && checker->isCheckInProgress())
                            ++ticksWhileHanging;
                        juce::Thread::sleep (5);
                    });
            }
            return ! checker->isCheckInProgress();
        },
        VersionChecker::kConnectionTimeoutMs + 10000);
    drainMessages();

    EXPECT_TRUE (finished);
    EXPECT_GT (ticksWhileHanging, 10);
    EXPECT_EQ (server.getRequestCount(), 1);
    EXPECT_EQ (checker->getStatus(), VersionChecker::UpToDate);
}

TEST_F (VersionCheckerNetwork, EndlessBodyEndsAtTheSizeLimit)
{
    // Valid JSON followed by endless spaces: only the size limit can stop it.
    auto endless = LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})");
    endless.kind = Reply::Kind::endless;
    server.setReply (endless);

    auto checker = makeChecker();
    ASSERT_TRUE (waitForCheck (*checker));
    EXPECT_EQ (checker->getStatus(), VersionChecker::UpToDate);
    EXPECT_EQ (checker->getLatestVersion(), "");

    ASSERT_TRUE (MessagePump::runUntil ([this] { return ! server.isServing(); }, kCheckWaitMs));
    EXPECT_LT (server.getEndlessBytesSent(), 1024 * 1024);
}
