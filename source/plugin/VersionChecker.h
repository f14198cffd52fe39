#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// Asks the maker's site once a day whether a newer version exists. One instance per process; the
// request runs on a detached thread and its outcome is applied on the message thread.
class VersionChecker : public juce::Timer
{
public:
    enum UpdateStatus
    {
        UpToDate = 0,
        UpdateAvailable = 1,
        UpdateRequired = 2
    };

    struct Listener
    {
        virtual ~Listener() = default;
        // Message thread.
        virtual void versionStatusChanged (UpdateStatus newStatus) = 0;
    };

    static constexpr const char* currentVersion = "1.0.0";

    // A fetched body larger than this is not a version file.
    static constexpr int kMaxVersionFileBytes = 64 * 1024;
    static constexpr int kConnectionTimeoutMs = 10000;
    static constexpr int kTimerPeriodMs = 3600000;
    static constexpr juce::int64 kCheckIntervalMs = 86400000;

    // Where the version file is fetched from and the page shown when the file names none.
    // An empty versionFile means the checker never makes a request.
    struct Addresses
    {
        juce::String versionFile;
        juce::String productPage;
    };

    // Pure. base + "/version/prismora.json" and base + "/product-page/prismora/index.html";
    // "off" (any case), an empty base, or one the fetch rule below refuses gives no addresses.
    static Addresses addressesForBase (const juce::String& base);

    // Any thread. The base address from the environment variable PRISMORA_UPDATE_URL when it is
    // set (even to an empty value), otherwise the build's default host.
    static Addresses configuredAddresses();

    // Pure. The version file may come over https from anywhere, or over plain http from a
    // loopback host (127.0.0.0/8, localhost, [::1]); nothing else is ever requested.
    static bool isFetchableAddress (const juce::String& address);

    // Pure. Only an https address that UpdatePageAddress accepts may replace the default update
    // page; it is kept in that class's normal form.
    static bool isOpenableUpdatePage (const juce::String& address);

    struct Options
    {
        Addresses addresses;
        // Runs one check's blocking work away from the message thread; may throw
        // std::system_error. Empty: a detached std::thread.
        std::function<void (std::function<void()>)> startThread;
        // Milliseconds since 1970. Empty: juce::Time::currentTimeMillis.
        std::function<juce::int64()> clock;
    };

    // Message thread. For tests and tools: a checker of its own, independent of the process-wide
    // one and of disableChecks(). Like that one it starts a check at once and then runs the
    // hourly timer.
    explicit VersionChecker (Options options);

    // Message thread. Creates the checker on first use, from configuredAddresses(); it lives until
    // JUCE shuts down (destroyed with the other DeletedAtShutdown objects, before the message
    // manager goes).
    static VersionChecker& getInstance();

    ~VersionChecker() override;

    // Message thread.
    UpdateStatus getStatus() const noexcept { return status; }
    juce::String getLatestVersion() const { return latestVersion; }
    juce::String getUpdateUrl() const { return updateUrl; }
    bool isCheckInProgress() const noexcept { return checkInProgress; }
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    // Message thread. Starts one check unless one is running, the address may not be fetched or
    // checks are switched off.
    void performCheck();

    // Message thread: what a successful check applies. Stores the latest version and the update
    // address, normalised (the default product page when empty or not openable), and tells the
    // listeners if the status changed.
    void applyCheckResult (UpdateStatus newStatus, const juce::String& newLatestVersion,
                           const juce::String& newUpdateUrl);

    // Any thread, at any time: the process-wide checker never makes another request (command-line
    // tools and tests that do not exercise the check).
    static void disableChecks();

    // -1 when a is older than b, 0 when equal, 1 when newer; parts compare as numbers.
    static int compareVersions (const juce::String& a, const juce::String& b);

    // What one version file says, as the checker would apply it. Pure: any thread.
    struct Outcome
    {
        UpdateStatus status = UpToDate;
        juce::String latestVersion;
        juce::String updateUrl; // normalised; empty when the file gave none or only an unsafe address
    };
    // False when the body is not a JSON object (not JSON, the JSON null, an array, or nested too
    // deeply to parse safely): the check then counts as failed.
    static bool interpretVersionFile (const juce::String& body, Outcome& outcome);

    void timerCallback() override;

private:
    VersionChecker (Options options, bool processWide);

    // Check thread. Fetches and interprets the version file; false on any failure.
    static bool fetchVersionFile (const juce::String& address, Outcome& outcome);
    static void runCheck (std::shared_ptr<std::atomic<bool>> alive, VersionChecker* checker,
                          juce::String address);

    std::shared_ptr<std::atomic<bool>> aliveFlag = std::make_shared<std::atomic<bool>> (true);
    UpdateStatus status = UpToDate;
    juce::String latestVersion;
    juce::String updateUrl;
    bool checkInProgress = false;
    juce::int64 lastCheckTime = 0;
    juce::ListenerList<Listener> listeners;

    const Addresses addresses;
    const std::function<void (std::function<void()>)> startThread;
    const std::function<juce::int64()> clock;
    const bool isProcessWide;

    JUCE_DECLARE_NON_COPYABLE (VersionChecker)
};
