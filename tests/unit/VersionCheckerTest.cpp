/*
 * Pins down the update checker: how versions and addresses are judged, how a version file is read,
 * when a request goes out, and what outlasts a failure, a switch-off or a restart. Pure functions
 * are tested with tables, the rest with real checkers against a loopback HTTP server. A check can
 * start in the constructor, in performCheck(), in timerCallback() or on switching checks on again;
 * it makes its request on another thread and posts the result to the message thread. Tests
 * therefore pump messages until no check is in progress before they read a result. The fixture
 * supplies the address, a thread starter that counts running work, and a clock that moves only by
 * hand. Checkers given a settings file share their day, switch and last outcome through it.
 */
#include "plugin/VersionChecker.h"
#include "plugin/MessagePump.h"
#include "plugin/UpdateSettings.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/stat.h>

namespace
{
using Status = VersionChecker::UpdateStatus;
using Reply = LoopbackHttpServer::Reply;

// Limit after which a wait counts as failed. It is generous because real sockets and threads are
// involved.
constexpr int kCheckWaitMs = 20000;
constexpr juce::int64 kHourMs = 3600000;
// 24 * 3600000. The least time between two checks started by the timer; tests step to one
// millisecond before it and exactly onto it.
constexpr juce::int64 kDayMs = 86400000;

// Starts each check on a detached thread like the checker does, but knows when the thread's work
// (including posting its result) is over, so no test leaves a check running.
class CheckThreads
{
public:
    // The returned starter holds its own share of the counter, so a detached thread can still
    // count down after this object has gone.
    std::function<void (std::function<void()>)> launcher() const
    {
        auto state = running;
        return [state] (std::function<void()> work)
        {
            // Counted before the thread exists. If the thread counted itself, idle() could be true
            // between the launch and the thread's first step.
            ++*state;
            try
            {
                std::thread (
                    [state, work = std::move (work)]
                    {
                        work();
                        // Lowered only after work() has returned, and so after the result was
                        // posted. Once idle() is true, draining the message queue deals with
                        // whatever the check left behind.
                        --*state;
                    })
                    .detach();
            }
            catch (...)
            {
                // std::thread throws when the system has no thread to give. The count is taken
                // back, or idle() would never be true again, and the error travels on to the
                // checker, which has to treat it as a failed check.
                --*state;
                throw;
            }
        };
    }

    bool idle() const { return running->load() == 0; }

private:
    // Atomic because detached threads lower it while the test thread reads it.
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>> (0);
};

// The initial value of last is itself a valid status, so it says something only together with
// calls.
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

// Spaces after the closing brace leave the JSON valid, so the size is the only thing that changes.
// A size below the text's length would cut the text instead.
std::string paddedTo (std::string text, size_t size)
{
    text.resize (size, ' ');
    return text;
}

// Connects checkers to a local server, counted threads and a clock set by hand. Nothing may
// outlast a test, as running checks and posted results refer to these members.
class VersionCheckerNetwork : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (server.isListening()); }

    void TearDown() override
    {
        // The order matters. A reply still on hold would keep its thread waiting, so it is
        // released first; then the threads finish, and last of all the results they posted are
        // run.
        server.release();
        EXPECT_TRUE (MessagePump::runUntil ([this] { return threads.idle(); }, kCheckWaitMs));
        drainMessages();
    }

    VersionChecker::Options options() const
    {
        VersionChecker::Options o;
        o.addresses = VersionChecker::addressesForBase (server.getBaseAddress());
        o.startThread = threads.launcher();
        // Reads the fixture's time at each call, so assigning to now moves the clock of a checker
        // that is already running. The lambda captures this, so no checker may outlive the
        // fixture.
        o.clock = [this] { return now; };
        return o;
    }

    // Without a settings file a checker knows of no earlier check, so each one made here asks the
    // server as soon as it is constructed.
    std::unique_ptr<VersionChecker> makeChecker() const { return std::make_unique<VersionChecker> (options()); }

    // A checker that keeps its day, switch and outcome in the fixture's settings folder, as the
    // process-wide checker of every process keeps them in the user's.
    VersionChecker::Options sharedOptions() const
    {
        auto o = options();
        o.settingsFile = settingsFile();
        return o;
    }
    std::unique_ptr<VersionChecker> makeSharedChecker() const
    {
        return std::make_unique<VersionChecker> (sharedOptions());
    }
    juce::File settingsFile() const { return settingsFolder.file ("Prismora.settings"); }

    // What the file says about the last check, as another process would read it.
    juce::int64 storedLastCheck() const { return UpdateSettings (settingsFile()).read().lastCheckTime; }
    void storeLastCheck (juce::int64 time) const
    {
        // Returning true from the callback asks for the change to be written. A failed ASSERT
        // leaves only this helper; the calling test goes on with the failure recorded.
        ASSERT_TRUE (UpdateSettings (settingsFile())
                         .modify (
                             [time] (UpdateSettings::Record& r)
                             {
                                 r.lastCheckTime = time;
                                 return true;
                             }));
    }

    // What getUpdateUrl() falls back to when a version file names no acceptable page. It is http
    // on loopback here, so it can be compared but would not count as openable.
    juce::String defaultPage() const { return server.getBaseAddress() + "/product-page/prismora/index.html"; }

    // The result arrives through the message queue, so the wait has to pump and must not merely
    // sleep. It also succeeds when no check was running; a test that needs a request must look at
    // the request count or at isCheckInProgress() as well.
    static bool waitForCheck (const VersionChecker& checker)
    {
        return MessagePump::runUntil ([&checker] { return !checker.isCheckInProgress(); }, kCheckWaitMs);
    }

    // Runs everything already posted: a call posted after them runs after them.
    static void drainMessages()
    {
        // Shared and not a plain local: if the wait ran out first, the posted call would still
        // have something valid to write to.
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        MessagePump::runUntil ([done] { return *done; }, 5000);
    }

    LoopbackHttpServer server;
    CheckThreads threads;
    prismora::test::TemporaryFolder settingsFolder;
    // Begins at the real time and then stands still until a test changes it, so a slow run cannot
    // push a check over the day's limit.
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
    // Parts are read as atoi reads them: leading blanks and a sign are accepted, reading stops at
    // the first other character, and no digits give 0. "0-beta" is therefore 0, and "v2.0" is 0.0,
    // older than 1.0.0. Empty and missing parts also count as 0, so "1..2" equals "1.0.2" and
    // "1.0" equals "1.0.0", while a fifth part of 1 still makes a version newer. A number too
    // large for an int counts as 2147483647.
    const Row rows[] = {
        { "1.0.0", "1.0.1", -1 },
        { "1.0.1", "1.0.0", 1 },
        { "1.0", "1.0.0", 0 },
        { " 1.2 ", "1.2", 0 },
        { "\t1.2\n", "1.2", 0 },
        { "1.10", "1.9", 1 },
        { "1.0.0", "1.0.0-beta", 0 },
        { "1.0.0", "v2.0", 1 },
        { "1..2", "1.0.2", 0 },
        { "1.2.", "1.2", 0 },
        { ".1", "0.1", 0 },
        { "", "0.0", 0 },
        { "", "0.1", -1 },
        { "2", "10", -1 },
        { "1. 3", "1.3", 0 },
        { "1.-1", "1.0", -1 },
        { "1.+2", "1.2", 0 },
        { "1.0.0", "1.0.0.0.1", -1 },
        { "99999999999999999999", "2147483647", 0 },
    };

    for (const auto& row : rows)
    {
        EXPECT_EQ (VersionChecker::compareVersions (row.a, row.b), row.expected) << row.a << " vs " << row.b;
        // With the sides swapped the sign must flip. This catches a rule applied to only one side,
        // such as trimming.
        EXPECT_EQ (VersionChecker::compareVersions (row.b, row.a), -row.expected) << row.b << " vs " << row.a;
    }
}

TEST (VersionCheckerCompare, MillionDotsAreJustEmptyParts)
{
    const auto dots = juce::String::repeatedString (".", 1000000);
    EXPECT_EQ (VersionChecker::compareVersions ("1" + dots, "1.0.0"), 0);
    // The single 1 behind a million empty parts decides, so the comparison must neither stop early
    // nor fail on the length.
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
    // Two separate questions: whether the checker may request an address, and whether it may be
    // opened as the update page. Loopback http passes the first and fails the second.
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
    // The expected statuses fit a running version of 1.0.0: a latest of 1.1.0 is available, and a
    // minimum of 1.0.1 makes the update required even when the latest is only 0.9. A member of the
    // wrong type counts as absent and does not spoil the file, and a page that is not https comes
    // out empty. Nesting and over-long numbers refuse the whole file even in members nobody reads,
    // because the parser would have to go through them.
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
        // Text in any script is text (the bytes that are not strict UTF-8 never become a string: see
        // the network test).
        { "{\"latest_version\":\"1.1.0\",\"note\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\"}", true,
          VersionChecker::UpdateAvailable, "1.1.0", "" },
        // Brackets inside strings are text, not nesting.
        { R"({"latest_version":"1.1.0","note":")" + std::string (1000, '[') + "\"}", true,
          VersionChecker::UpdateAvailable, "1.1.0", "" },
    };

    for (const auto& row : rows)
    {
        VersionChecker::Outcome outcome;
        // Only the start of the body goes into a failure message; one of the bodies is over 120000
        // characters long.
        const auto label = row.body.substr (0, 60);
        const auto body = juce::String::fromUTF8 (row.body.data(), (int) row.body.size());
        ASSERT_EQ (VersionChecker::interpretVersionFile (body, outcome), row.accepted) << label;
        // For a refused body only the refusal is checked, as its outcome is not meant to be used.
        if (!row.accepted)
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
    // An explicit check must stay quiet as well, not just the one a new checker makes.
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
    // Judges the file as the parser test does, but through the whole path: server, thread, posted
    // result and getters. An empty or refused update_url shows here as the default page.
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
        { R"({"latest_version":"1.1.0","update_url":"file:///etc/passwd"})", VersionChecker::UpdateAvailable, "1.1.0",
          nullptr },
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
        // The server counts over the whole test, so each row compares with the count before it.
        const int before = server.getRequestCount();

        // Construction alone starts the check, so there is no call to performCheck().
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
    // Removes the blank line that ends an HTTP request head, so that each line after the first is
    // a header.
    lines.removeEmptyStrings();
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (lines[0], "GET /version/prismora.json HTTP/1.1");

    // Nothing that could tell one user from another: only what any HTTP client sends.
    for (int i = 1; i < lines.size(); ++i)
    {
        // Header names do not depend on case, hence the lower case. A cookie, a language or any
        // other additional header fails the test.
        const auto name = lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase();
        EXPECT_TRUE (name == "host" || name == "user-agent" || name == "accept") << lines[i];
    }
}

TEST_F (VersionCheckerNetwork, FailedChecksKeepTheLastResult)
{
    // Differs from the good result below in status, version and page, so using any part of a
    // failed reply would show.
    const std::string required =
        R"({"latest_version":"2.0.0","min_version":"2.0.0","update_url":"https://example.com/other"})";
    const std::string valid = R"({"latest_version":"1.2.0","update_url":"https://example.com/get"})";

    auto truncated = LoopbackHttpServer::json (required);
    truncated.kind = Reply::Kind::truncated;
    auto redirect = LoopbackHttpServer::json ("moved", 301);
    // The target is on the same server and would give a good file, so following the redirect would
    // show twice: as a second request and as a changed result.
    redirect.extraHeaders = "Location: " + server.getBaseAddress() + "/moved/prismora.json\r\n";

    struct Row
    {
        const char* name;
        std::vector<Reply> replies;
        // One in every row: a failed check is not repeated, and a redirect is not followed.
        int requests;
    };
    // One byte over the limit fails here, while a body of exactly the limit is accepted in the
    // test above. The bodies with bad UTF-8 are refused as a whole, although their min_version is
    // readable and the bad bytes stand outside it.
    const Row rows[] = {
        { "404 with a version file body", { LoopbackHttpServer::json (required, 404) }, 1 },
        { "500", { LoopbackHttpServer::json (required, 500) }, 1 },
        { "301 to a good file", { redirect, LoopbackHttpServer::json (required) }, 1 },
        { "not JSON", { LoopbackHttpServer::json ("<html>maintenance</html>") }, 1 },
        { "JSON null", { LoopbackHttpServer::json ("null") }, 1 },
        { "an array", { LoopbackHttpServer::json (R"([{"min_version":"2.0.0"}])") }, 1 },
        { "over the size limit",
          { LoopbackHttpServer::json (paddedTo (required, VersionChecker::kMaxVersionFileBytes + 1)) },
          1 },
        { "shorter than announced", { truncated }, 1 },
        { "invalid UTF-8", { LoopbackHttpServer::json ("{\"min_version\":\"2.0.0\",\"x\":\"\xff\xfe\"}") }, 1 },
        { "a cut UTF-8 sequence", { LoopbackHttpServer::json ("{\"min_version\":\"2.0.0\"}\xe2\x82") }, 1 },
        // Well-formed to a lax decoder, but overlong: re-decoding it wrote past the string's end.
        { "overlong UTF-8",
          { LoopbackHttpServer::json ("{\"min_version\":\"2.0.0\",\"x\":\"\xf0\x8b\x82\xb9\xf0\x8b\x82\xb9\"}") },
          1 },
        { "a UTF-8 surrogate", { LoopbackHttpServer::json ("{\"min_version\":\"2.0.0\",\"x\":\"\xed\xa0\x80\"}") }, 1 },
        { "deep nesting", { LoopbackHttpServer::json (std::string (40000, '[')) }, 1 },
    };

    // A good result comes first, so that the failures have something to lose.
    server.setReply (LoopbackHttpServer::json (valid));
    auto checker = makeChecker();
    ASSERT_TRUE (waitForCheck (*checker));
    ASSERT_EQ (checker->getStatus(), VersionChecker::UpdateAvailable);

    for (const auto& row : rows)
    {
        server.setReplies (row.replies);
        const int before = server.getRequestCount();

        // An explicit check does not wait for the day to pass: the clock stands still through all
        // these rows.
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
    // A redirect without a host, unlike the full address in the test above. Here too it only has
    // to count as an ended check.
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

        // One hour, 23 hours and a single millisecond short of the day: no tick in between may
        // start a check.
        for (const auto later : { kHourMs, 23 * kHourMs, kDayMs - 1 })
        {
            now = start + later;
            // Called by hand in place of the real timer, so nobody has to wait for it to fire.
            checker->timerCallback();
            EXPECT_FALSE (checker->isCheckInProgress()) << row.name << " after " << later << " ms";
        }

        now = start + kDayMs;
        // Exactly 86400000 ms after the first check, so the limit itself already counts as due.
        checker->timerCallback();
        EXPECT_TRUE (checker->isCheckInProgress()) << row.name;
        ASSERT_TRUE (waitForCheck (*checker)) << row.name;
        EXPECT_EQ (server.getRequestCount(), before + 2) << row.name;

        // The day counts from when that check started.
        now = start + kDayMs + kHourMs;
        // One hour after the second check but 25 after the first. Counting from the first would
        // start another request here.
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
    // Added after the check has begun and still in time, since the result is delivered only once
    // messages are pumped.
    checker->addListener (&listener);

    ASSERT_TRUE (waitForCheck (*checker));
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (listener.last, VersionChecker::UpdateAvailable);

    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.2.0","update_url":"https://example.com/b"})"));
    checker->performCheck();
    ASSERT_TRUE (waitForCheck (*checker));
    // Version and page have changed, but the status was UpdateAvailable before and after, so
    // nobody is told.
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (checker->getLatestVersion(), "1.2.0");
    EXPECT_EQ (checker->getUpdateUrl(), "https://example.com/b");

    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.0.0"})"));
    checker->performCheck();
    ASSERT_TRUE (waitForCheck (*checker));
    EXPECT_EQ (listener.calls, 2);
    EXPECT_EQ (listener.last, VersionChecker::UpToDate);
    // A successful check replaces the page as well. This file names none, so the earlier address
    // gives way to the default page.
    EXPECT_EQ (checker->getUpdateUrl(), defaultPage());

    // The listener was declared after the checker and is destroyed before it, so the checker must
    // not keep a pointer to it.
    checker->removeListener (&listener);
}

TEST_F (VersionCheckerNetwork, OneCheckAtATime)
{
    // With the reply held back, the first check is certain to be still running when the next two
    // triggers come.
    server.hold();
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));
    auto checker = makeChecker();
    ASSERT_TRUE (MessagePump::runUntil ([this] { return server.getRequestCount() == 1; }, kCheckWaitMs));

    // Neither an explicit call nor a timer tick two days later may start a second check beside the
    // running one.
    checker->performCheck();
    now += 2 * kDayMs;
    checker->timerCallback();

    server.release();
    ASSERT_TRUE (waitForCheck (*checker));
    EXPECT_EQ (checker->getStatus(), VersionChecker::UpdateAvailable);
    // The requests are counted only once all threads are done; a second one might otherwise arrive
    // after the count.
    EXPECT_TRUE (MessagePump::runUntil ([this] { return threads.idle(); }, kCheckWaitMs));
    EXPECT_EQ (server.getRequestCount(), 1);
}

TEST_F (VersionCheckerNetwork, ResultArrivingAfterTheCheckerIsGoneTouchesNothing)
{
    server.hold();
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));

    // The checker lives in storage the test owns, so a write through a stale pointer shows.
    alignas (VersionChecker) unsigned char storage[sizeof (VersionChecker)];
    // Placement new lets the test end the checker's life by hand while the memory stays there to
    // be looked at.
    auto* checker = new (storage) VersionChecker (options());
    CountingListener listener;
    checker->addListener (&listener);
    // Once the server has seen the request, the result is really outstanding when the checker
    // goes.
    ASSERT_TRUE (MessagePump::runUntil ([this] { return server.getRequestCount() == 1; }, kCheckWaitMs));

    checker->~VersionChecker();
    // A known pattern over the dead object. Any other byte found later was written by the late
    // result.
    std::memset (storage, 0x5a, sizeof (storage));

    server.release();
    ASSERT_TRUE (MessagePump::runUntil ([this] { return threads.idle(); }, kCheckWaitMs));
    // The result may only have been posted when the threads become idle; it has to run before the
    // bytes are compared.
    drainMessages();

    for (auto byte : storage)
        ASSERT_EQ (byte, 0x5a);
    EXPECT_EQ (listener.calls, 0);
}

TEST_F (VersionCheckerNetwork, OffSettingMakesNoRequest)
{
    const char* previous = std::getenv ("PRISMORA_UPDATE_URL");
    // Copied because setenv() may overwrite what getenv() returned. No value means the variable
    // was not set, which differs from being set to an empty text.
    const std::optional<std::string> saved = previous != nullptr ? std::optional<std::string> (previous) : std::nullopt;

    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));

    struct Row
    {
        juce::String value;
        bool requests;
    };
    // The server's own address, with or without a final slash, is requested. Everything else, an
    // empty value and plain http to another machine included, works like "off".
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
        // Reads the variable at this call, so each row's value takes effect. The process-wide
        // checker is not involved.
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

        // Staying quiet at construction is not enough: an explicit call and a tick two days later
        // must not ask either.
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

    // Three ways to be refused: a readable local file, http to a host that is not loopback, and
    // loopback over another scheme.
    const juce::String addresses[] = { juce::URL (file).toString (false),
                                       "http://example.invalid/version/prismora.json",
                                       "ftp://127.0.0.1/version/prismora.json" };
    for (const auto& address : addresses)
    {
        auto o = options();
        // Set past addressesForBase(), which would have returned empty addresses. So it is the
        // checker itself that has to refuse.
        o.addresses.versionFile = address;
        VersionChecker checker (o);
        EXPECT_FALSE (checker.isCheckInProgress()) << address;
        checker.performCheck();
        EXPECT_FALSE (checker.isCheckInProgress()) << address;
        drainMessages();
        // Any use of the local file would have announced 9.0.0.
        EXPECT_EQ (checker.getStatus(), VersionChecker::UpToDate) << address;
        EXPECT_TRUE (threads.idle());
    }
    EXPECT_EQ (server.getRequestCount(), 0);
    file.deleteFile();
}

TEST_F (VersionCheckerNetwork, ThreadThatCannotStartIsAFailedCheck)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));

    // Shared because a std::function is copied together with its captures; each copy of a plain
    // counter would refuse once of its own.
    auto refusals = std::make_shared<int> (1);
    auto o = options();
    // Fails once the way std::thread does when the system has no thread left, then passes the work
    // on to the counting starter.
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
    // The refusal happened inside the constructor. It must neither escape as an exception nor
    // leave a check marked as running.
    EXPECT_FALSE (checker.isCheckInProgress());
    EXPECT_EQ (checker.getStatus(), VersionChecker::UpToDate);

    // Counted as an attempt: the timer waits its day as after any failure.
    now += kHourMs;
    checker.timerCallback();
    EXPECT_FALSE (checker.isCheckInProgress());
    EXPECT_EQ (server.getRequestCount(), 0);

    // Still usable.
    now += kDayMs;
    // 25 hours after the refused attempt, so the check is due again and this time gets its thread.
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
    // The request is accepted but never answered, so only the checker's own time limit can end it.
    silent.kind = Reply::Kind::silent;
    server.setReply (silent);

    // The checker's own detached thread, as in the plug-in.
    auto o = options();
    // A null starter selects the checker's own thread. The fixture does not count that one, so
    // this test has to see the check through to its end itself.
    o.startThread = nullptr;
    auto checker = std::make_unique<VersionChecker> (o);
    ASSERT_TRUE (checker->isCheckInProgress());

    // Posted calls keep running while the request hangs: it is not made on the message thread.
    int ticksWhileHanging = 0;
    // Allows one queued tick at a time; otherwise each pass of the wait would add another.
    bool tickPending = false;
    const bool finished = MessagePump::runUntil (
        [&]
        {
            if (!tickPending)
            {
                tickPending = true;
                juce::MessageManager::callAsync (
                    [&]
                    {
                        tickPending = false;
                        // Counts only ticks that run while the server holds the request and the
                        // checker still waits for it.
                        if (server.isServing() && checker->isCheckInProgress())
                            ++ticksWhileHanging;
                        juce::Thread::sleep (5);
                    });
            }
            return !checker->isCheckInProgress();
        },
        VersionChecker::kConnectionTimeoutMs + 10000);
    // A last tick may still be queued. It refers to locals of this test, so it has to run before
    // they go out of scope.
    drainMessages();

    EXPECT_TRUE (finished);
    // A request made on the message thread would block it and let no tick run until the time was
    // up.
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
    // The part received begins with valid JSON, yet a body that passes the limit is dropped whole
    // and not cut to size.
    EXPECT_EQ (checker->getStatus(), VersionChecker::UpToDate);
    EXPECT_EQ (checker->getLatestVersion(), "");

    // The reply has no end of its own, so serving stops only when the connection does.
    ASSERT_TRUE (MessagePump::runUntil ([this] { return !server.isServing(); }, kCheckWaitMs));
    // A loose bound, because data waiting in socket buffers already counts as sent.
    EXPECT_LT (server.getEndlessBytesSent(), 1024 * 1024);
}

//==============================================================================
// The day, the switch and the last outcome live in the settings file that every instance, process
// and restart shares. Each checker below stands for one process-wide checker's lifetime: the one a
// host gets between loading the plug-in and unloading its last instance.
TEST_F (VersionCheckerNetwork, OneCheckADayAcrossLifetimesSharingASettingsFolder)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0","update_url":"https://example.com/get"})"));
    const auto start = now;

    {
        // The block ends this checker's life. Whatever the next one knows can only come from the
        // file.
        auto first = makeSharedChecker();
        ASSERT_TRUE (waitForCheck (*first));
        ASSERT_EQ (server.getRequestCount(), 1);
        EXPECT_EQ (first->getStatus(), VersionChecker::UpdateAvailable);
    }
    EXPECT_TRUE (settingsFile().existsAsFile());
    // The stored time is that of the check, taken from the fixture's clock, which has not moved.
    EXPECT_EQ (storedLastCheck(), start);

    // Every instance gone, a new one two hours later: no request, and the known update shows at once.
    now = start + 2 * kHourMs;
    {
        auto second = makeSharedChecker();
        EXPECT_FALSE (second->isCheckInProgress());
        // Read without pumping any messages: the stored outcome has to be in place when the
        // constructor returns.
        EXPECT_EQ (second->getStatus(), VersionChecker::UpdateAvailable);
        EXPECT_EQ (second->getLatestVersion(), "1.1.0");
        EXPECT_EQ (second->getUpdateUrl(), "https://example.com/get");

        // Its timer counts the day from the first lifetime's check, not from its own start.
        now = start + kDayMs - 1;
        second->timerCallback();
        EXPECT_FALSE (second->isCheckInProgress());
        drainMessages();
        EXPECT_EQ (server.getRequestCount(), 1);
    }

    // The stored time moved back 25 hours: the next lifetime asks again, once.
    now = start + 3 * kHourMs;
    // Seen from start + 3 hours, start - 22 hours lies 25 hours back and so beyond the day.
    storeLastCheck (start - 22 * kHourMs);
    {
        auto third = makeSharedChecker();
        EXPECT_TRUE (third->isCheckInProgress());
        ASSERT_TRUE (waitForCheck (*third));
        EXPECT_EQ (server.getRequestCount(), 2);
        EXPECT_EQ (storedLastCheck(), now);
    }
    {
        // Made at the same clock time as the third check, whose stored time keeps this one from
        // asking.
        auto fourth = makeSharedChecker();
        drainMessages();
        EXPECT_FALSE (fourth->isCheckInProgress());
        EXPECT_EQ (server.getRequestCount(), 2);
    }
}

TEST_F (VersionCheckerNetwork, LiveCheckersSharingAFolderMakeOneRequestADay)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));
    const auto start = now;

    auto a = makeSharedChecker();
    ASSERT_TRUE (waitForCheck (*a));
    // Made after the first checker's answer was stored, so it knows of the update without a
    // request.
    auto b = makeSharedChecker();
    EXPECT_FALSE (b->isCheckInProgress());
    EXPECT_EQ (b->getStatus(), VersionChecker::UpdateAvailable);
    ASSERT_EQ (server.getRequestCount(), 1);

    // Both timers fire once the day is up: the first to look claims the check, the other sees the claim.
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.2.0","update_url":"https://example.com/b"})"));
    now = start + kDayMs + kHourMs;
    // No messages are pumped between the two ticks, so the second checker cannot have seen an
    // answer yet. It holds back because the first wrote its time into the file on starting, not on
    // finishing.
    b->timerCallback();
    a->timerCallback();
    EXPECT_TRUE (b->isCheckInProgress());
    EXPECT_FALSE (a->isCheckInProgress());
    ASSERT_TRUE (waitForCheck (*b));
    EXPECT_EQ (server.getRequestCount(), 2);

    // The one that did not ask takes the other's answer from the file at its next tick.
    now += kHourMs;
    a->timerCallback();
    EXPECT_FALSE (a->isCheckInProgress());
    EXPECT_EQ (a->getLatestVersion(), "1.2.0");
    EXPECT_EQ (a->getUpdateUrl(), "https://example.com/b");
    drainMessages();
    EXPECT_EQ (server.getRequestCount(), 2);
}

TEST_F (VersionCheckerNetwork, StoredSwitchTurnsEveryRequestOff)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));

    struct Row
    {
        const char* name;
        std::function<void()> turnOff;
    };
    // Two ways to the same switch: the bare key in the file, and another checker that lives just
    // long enough to set it. That second checker is made within the day and so sends no request
    // itself.
    const Row rows[] = {
        { "the file's key, written by hand",
          [this]
          {
              // Replaces the whole file, so the stored time and outcome are gone and only the
              // switch is left.
              ASSERT_TRUE (settingsFile().replaceWithText (
                  R"(<?xml version="1.0" encoding="UTF-8"?><PROPERTIES><VALUE name="updateChecksOff" val="1"/></PROPERTIES>)"));
          } },
        { "another instance's switch", [this] { makeSharedChecker()->setChecksOff (true); } },
    };

    for (const auto& row : rows)
    {
        // The previous row left the switch, a result and a clock two days ahead; each row begins
        // without them.
        settingsFile().deleteFile();
        now = juce::Time::currentTimeMillis();
        {
            // An instance already running before the switch: nothing once its day is up.
            auto running = makeSharedChecker();
            ASSERT_TRUE (waitForCheck (*running)) << row.name;
            const int before = server.getRequestCount();

            row.turnOff();
            auto checker = makeSharedChecker();
            EXPECT_TRUE (checker->areChecksOff()) << row.name;
            EXPECT_FALSE (checker->isCheckInProgress()) << row.name;
            checker->performCheck();
            // Two days on, so it is the switch and not the day that holds the requests back.
            now += 2 * kDayMs;
            checker->timerCallback();
            // This checker was running before the switch was set and was never told of it. It has
            // to read the file again at its tick.
            running->timerCallback();
            EXPECT_FALSE (checker->isCheckInProgress()) << row.name;
            EXPECT_FALSE (running->isCheckInProgress()) << row.name;
            // A switched-off checker shows no update, even one a check found before.
            EXPECT_EQ (checker->getStatus(), VersionChecker::UpToDate) << row.name;
            EXPECT_EQ (running->getStatus(), VersionChecker::UpToDate) << row.name;
            drainMessages();
            EXPECT_TRUE (threads.idle());
            EXPECT_EQ (server.getRequestCount(), before) << row.name;

            // Switched on again, the day being up, it asks.
            checker->setChecksOff (false);
            EXPECT_FALSE (checker->areChecksOff());
            // Both rows are due here: one file has no stored time left, the other holds one that
            // is two days old.
            EXPECT_TRUE (checker->isCheckInProgress()) << row.name;
            ASSERT_TRUE (waitForCheck (*checker)) << row.name;
            EXPECT_EQ (server.getRequestCount(), before + 1) << row.name;
        }
    }
}

TEST_F (VersionCheckerNetwork, SwitchingOffHidesAKnownUpdateAndOnShowsItAgain)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));
    auto checker = makeSharedChecker();
    CountingListener listener;
    checker->addListener (&listener);
    ASSERT_TRUE (waitForCheck (*checker));
    ASSERT_EQ (listener.calls, 1);

    checker->setChecksOff (true);
    EXPECT_EQ (checker->getStatus(), VersionChecker::UpToDate);
    // The switch changes the visible status, so listeners hear of it just as they would of a
    // check's result.
    EXPECT_EQ (listener.calls, 2);
    EXPECT_EQ (listener.last, VersionChecker::UpToDate);

    // Within the day: the stored outcome comes back without a request.
    now += kHourMs;
    checker->setChecksOff (false);
    EXPECT_FALSE (checker->isCheckInProgress());
    EXPECT_EQ (checker->getStatus(), VersionChecker::UpdateAvailable);
    // Found, hidden, shown again: one call for each change of status.
    EXPECT_EQ (listener.calls, 3);
    EXPECT_EQ (server.getRequestCount(), 1);
    checker->removeListener (&listener);
}

TEST_F (VersionCheckerNetwork, AnswerArrivingAfterTheSwitchIsDropped)
{
    server.hold();
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));
    auto checker = makeSharedChecker();
    // Waiting for the request makes sure that the switch below comes after the check has started.
    ASSERT_TRUE (MessagePump::runUntil ([this] { return server.getRequestCount() == 1; }, kCheckWaitMs));

    // Turned off elsewhere while the request runs.
    makeSharedChecker()->setChecksOff (true);
    server.release();
    // The check still ends in the ordinary way; only its answer is dropped.
    ASSERT_TRUE (waitForCheck (*checker));
    EXPECT_EQ (checker->getStatus(), VersionChecker::UpToDate);
    // Zero shows that no outcome was stored, so the dropped answer cannot come back from the file
    // later.
    EXPECT_EQ (UpdateSettings (settingsFile()).read().resultTime, 0);
}

TEST_F (VersionCheckerNetwork, UnusableSettingsFileCountsAsNeverChecked)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));
    // An hour ago: if this time were believed, no request would go out. A request thus shows that
    // the damaged file was not used.
    const auto recent = juce::String (now - kHourMs);
    // A well-formed file around the given values, so a row can differ from a good one in a single
    // respect.
    const auto propertiesWith = [] (const juce::String& values)
    {
        return R"(<?xml version="1.0" encoding="UTF-8"?>)"
               "\n<PROPERTIES>" +
               values + "</PROPERTIES>\n";
    };

    struct Row
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        bool replaced; // a regular file we could not read is replaced; anything else is left alone
    };
    // Each row puts something unusable at the file's path: broken or foreign content, a time that
    // is no valid number, a file too deep or too large, or no regular file at all. In every case
    // the checker must ask once and still show the answer.
    const Row rows[] = {
        { "empty", [] (const juce::File& f) { f.create(); }, true },
        { "not XML", [] (const juce::File& f) { f.replaceWithData ("\x00\xff\x13 settings?", 14); }, true },
        { "cut short",
          [&] (const juce::File& f)
          {
              // The last 20 characters are "</PROPERTIES>" with its newline, 14 together, and 6
              // more, which take the end of the VALUE element and the last three digits of the
              // time.
              f.replaceWithText (
                  propertiesWith ("<VALUE name=\"updateLastCheck\" val=\"" + recent + "\"/>").dropLastCharacters (20));
          },
          true },
        { "another root",
          [&] (const juce::File& f)
          { f.replaceWithText ("<SETTINGS><VALUE name=\"updateLastCheck\" val=\"" + recent + "\"/></SETTINGS>"); },
          true },
        { "time not a number",
          [&] (const juce::File& f)
          { f.replaceWithText (propertiesWith (R"(<VALUE name="updateLastCheck" val="yesterday"/>)")); },
          true },
        { "time negative",
          [&] (const juce::File& f)
          { f.replaceWithText (propertiesWith (R"(<VALUE name="updateLastCheck" val="-5"/>)")); },
          true },
        { "time of 30 digits",
          [&] (const juce::File& f) {
              f.replaceWithText (
                  propertiesWith (R"(<VALUE name="updateLastCheck" val="123456789012345678901234567890"/>)"));
          },
          true },
        // The framework's reader recurses per level and loops on an instruction before text.
        { "100000 nested elements",
          [] (const juce::File& f)
          {
              f.replaceWithText ("<PROPERTIES>" + juce::String::repeatedString ("<a>", 100000) +
                                 juce::String::repeatedString ("</a>", 100000) + "</PROPERTIES>");
          },
          true },
        { "instruction inside the root",
          [&] (const juce::File& f) {
              f.replaceWithText (propertiesWith ("<?pi?>text<VALUE name=\"updateLastCheck\" val=\"" + recent + "\"/>"));
          },
          true },
        { "binary form with an absurd count",
          [] (const juce::File& f)
          {
              const char bytes[] = { 'P', 'R', 'O', 'P', '\x7f', '\x7f', '\x7f', '\x7f', 'u', 'p' };
              f.replaceWithData (bytes, sizeof (bytes));
          },
          true },
        { "2 MB",
          [&] (const juce::File& f)
          {
              // Well-formed and with a recent time in it; nothing but the size speaks against this
              // one.
              f.replaceWithText (propertiesWith ("<VALUE name=\"updateLastCheck\" val=\"" + recent + "\"/>" +
                                                 juce::String::repeatedString (" ", 2 * 1024 * 1024)));
          },
          true },
        { "a folder", [] (const juce::File& f) { f.createDirectory(); }, false },
        { "a named pipe", [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0600); }, false },
    };

    for (const auto& row : rows)
    {
        const auto file = settingsFile();
        // Also removes a folder left in place of the file.
        file.deleteRecursively();
        row.make (file);
        // Noted before the checker runs, so that the end of the loop compares with what was really
        // there. Opening a pipe to read normally blocks until somebody writes, so a checker that
        // opened it without looking at its type could hang.
        const bool wasPipe = !row.replaced && !file.isDirectory();
        const int before = server.getRequestCount();

        {
            auto checker = makeSharedChecker();
            EXPECT_TRUE (checker->isCheckInProgress()) << row.name;
            ASSERT_TRUE (waitForCheck (*checker)) << row.name;
            // The answer is shown even where it cannot be stored, as with the folder and the pipe.
            EXPECT_EQ (checker->getStatus(), VersionChecker::UpdateAvailable) << row.name;
        }
        EXPECT_EQ (server.getRequestCount(), before + 1) << row.name;

        if (row.replaced)
        {
            // Replaced by a good file: the next lifetime keeps to the day.
            EXPECT_EQ (storedLastCheck(), now) << row.name;
            auto next = makeSharedChecker();
            EXPECT_FALSE (next->isCheckInProgress()) << row.name;
            EXPECT_EQ (next->getStatus(), VersionChecker::UpdateAvailable) << row.name;
        }
        else
        {
            struct stat info;
            // stat() looks at the type without opening anything, so the pipe cannot block the
            // test.
            ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0) << row.name;
            EXPECT_TRUE (wasPipe ? S_ISFIFO (info.st_mode) : S_ISDIR (info.st_mode)) << row.name;
        }
        drainMessages();
        file.deleteRecursively();
    }
}

TEST_F (VersionCheckerNetwork, StoredTimeInTheFutureWaitsAtMostADayMore)
{
    server.setReply (LoopbackHttpServer::json (R"({"latest_version":"1.1.0"})"));

    struct Row
    {
        // How far the stored time lies ahead of the clock. Exactly one day is still believed, an
        // hour more is not.
        juce::int64 ahead;
        bool requests;
    };
    // A clock set back a little waits out the stored day; one set back by more than a day, or a
    // time no clock could have written, is not believed.
    const Row rows[] = {
        { kHourMs, false },
        { kDayMs, false },
        { kDayMs + kHourMs, true },
        { 10 * 365 * kDayMs, true },
    };

    for (const auto& row : rows)
    {
        settingsFile().deleteFile();
        storeLastCheck (now + row.ahead);
        const int before = server.getRequestCount();

        auto checker = makeSharedChecker();
        EXPECT_EQ (checker->isCheckInProgress(), row.requests) << row.ahead;
        // Returns at once for the rows that started no check.
        ASSERT_TRUE (waitForCheck (*checker));
        EXPECT_EQ (server.getRequestCount(), before + (row.requests ? 1 : 0)) << row.ahead;
        // A believed time stays as it was; one that is not believed is overwritten with the time
        // of the new check.
        EXPECT_EQ (storedLastCheck(), row.requests ? now : now + row.ahead) << row.ahead;
    }
}

TEST_F (VersionCheckerNetwork, StoredOutcomeIsWorkedOutAgainAndCheckedBeforeUse)
{
    // Another process (or an older version of this one) wrote these; a day has not passed.
    struct Row
    {
        const char* name;
        const char* latest;
        const char* minimum;
        const char* page;
        Status status;
        // False means that the default page is expected, either because the stored one is refused
        // or because none was stored.
        bool pageKept;
    };
    // The file holds versions and a page but no status, so the status is worked out against the
    // running version. A latest of 1.1.0 gives an available update and a minimum of 1.0.1 a
    // required one, while 1.0.0 is no news to a version that has reached it. The stored page
    // passes the same https test as one from the server.
    const Row rows[] = {
        { "newer latest", "1.1.0", "", "https://example.com/get", VersionChecker::UpdateAvailable, true },
        { "minimum above us", "1.0.0", "1.0.1", "", VersionChecker::UpdateRequired, false },
        // Written when an older version ran: the running one is that new already.
        { "latest equal to ours", "1.0.0", "0.9", "https://example.com/get", VersionChecker::UpToDate, true },
        { "page not https", "1.1.0", "", "http://example.com/get", VersionChecker::UpdateAvailable, false },
        { "version with markup", "<b>9.0</b>", "", "", VersionChecker::UpToDate, false },
    };

    for (const auto& row : rows)
    {
        settingsFile().deleteFile();
        ASSERT_TRUE (UpdateSettings (settingsFile())
                         .modify (
                             [&] (UpdateSettings::Record& r)
                             {
                                 // A check one hour ago keeps the new checker from asking, so all
                                 // it shows comes from the file.
                                 r.lastCheckTime = now - kHourMs;
                                 r.resultTime = now - kHourMs;
                                 r.latestVersion = row.latest;
                                 r.minVersion = row.minimum;
                                 r.updatePage = row.page;
                                 return true;
                             }));

        auto checker = makeSharedChecker();
        EXPECT_FALSE (checker->isCheckInProgress()) << row.name;
        EXPECT_EQ (checker->getStatus(), row.status) << row.name;
        EXPECT_EQ (checker->getUpdateUrl(), row.pageKept ? juce::String (row.page) : defaultPage()) << row.name;
    }
    // Counted over all rows: a single request would mean that a result had come from the server
    // and not from the file.
    EXPECT_EQ (server.getRequestCount(), 0);
}

//==============================================================================
TEST (UpdateSettings, FileFollowsTheSettingsConvention)
{
    const char* previous = std::getenv ("PRISMORA_SETTINGS_DIR");
    const std::optional<std::string> saved = previous != nullptr ? std::optional<std::string> (previous) : std::nullopt;

    ::unsetenv ("PRISMORA_SETTINGS_DIR");
    // Only an absolute path moves the file. Unset, empty and relative values all lead to the same
    // place in the user's folder.
    EXPECT_EQ (UpdateSettings::defaultFile(), juce::File ("~/.config/Prismora/Prismora.settings"));
    ::setenv ("PRISMORA_SETTINGS_DIR", "", 1);
    EXPECT_EQ (UpdateSettings::defaultFile(), juce::File ("~/.config/Prismora/Prismora.settings"));
    ::setenv ("PRISMORA_SETTINGS_DIR", "relative/folder", 1);
    EXPECT_EQ (UpdateSettings::defaultFile(), juce::File ("~/.config/Prismora/Prismora.settings"));
    ::setenv ("PRISMORA_SETTINGS_DIR", "/tmp/elsewhere", 1);
    EXPECT_EQ (UpdateSettings::defaultFile(), juce::File ("/tmp/elsewhere/Prismora.settings"));

    // Other tests in this process may read the variable, so it goes back to its old value or to
    // not being set at all.
    if (saved)
        ::setenv ("PRISMORA_SETTINGS_DIR", saved->c_str(), 1);
    else
        ::unsetenv ("PRISMORA_SETTINGS_DIR");
}

TEST (UpdateSettings, ChangesKeepOtherEntriesAndReadBackAsWritten)
{
    prismora::test::TemporaryFolder folder;
    const auto file = folder.file ("Prismora.settings");

    // An entry that is not the update check's survives our writes.
    {
        // In a block of its own because a JUCE PropertiesFile saves pending changes when it is
        // destroyed. That has to be over before the file is changed through UpdateSettings.
        juce::PropertiesFile other (file, UpdateSettings::fileOptions());
        other.setValue ("somethingElse", "kept");
        ASSERT_TRUE (other.save());
    }

    UpdateSettings settings (file);
    ASSERT_TRUE (settings.modify (
        [] (UpdateSettings::Record& r)
        {
            r.lastCheckTime = 1767225600000;
            r.checksOff = true;
            // One millisecond away from lastCheckTime, so mixing up the two fields would show.
            r.resultTime = 1767225600001;
            r.latestVersion = "1.2.0";
            r.minVersion = "1.0.0";
            r.updatePage = "https://example.com/get";
            return true;
        }));

    // Read through a new object, so the values come from the file and not from something the first
    // one kept.
    const auto back = UpdateSettings (file).read();
    EXPECT_EQ (back.lastCheckTime, 1767225600000);
    EXPECT_TRUE (back.checksOff);
    EXPECT_EQ (back.resultTime, 1767225600001);
    EXPECT_EQ (back.latestVersion, "1.2.0");
    EXPECT_EQ (back.minVersion, "1.0.0");
    EXPECT_EQ (back.updatePage, "https://example.com/get");

    juce::PropertiesFile reread (file, UpdateSettings::fileOptions());
    EXPECT_EQ (reread.getValue ("somethingElse"), "kept");
    // The switch is stored as "1", the same form as in the hand-written file of the switch test.
    EXPECT_EQ (reread.getValue (UpdateSettings::kChecksOffKey), "1");

    // A change that declines writes nothing.
    const auto modified = file.getLastModificationTime();
    // Lets the clock move on, since a rewrite within the same time step would leave an equal time
    // and go unnoticed.
    juce::Thread::sleep (20);
    // True here means that nothing went wrong, not that something was written.
    EXPECT_TRUE (settings.modify ([] (UpdateSettings::Record&) { return false; }));
    EXPECT_EQ (file.getLastModificationTime(), modified);
}
