#pragma once

#include "plugin/UpdateSettings.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// Asks the maker's site once a day whether a newer version exists. One instance per process; the
// request runs on a detached thread and its outcome is applied on the message thread. The day is
// counted in the user's settings file, so that every instance, process and restart shares one
// check a day; that file also holds the switch that turns checks off and the last outcome, which a
// new checker shows at once instead of asking again.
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

    // The project's version, set once in CMakeLists.txt.
    static constexpr const char* currentVersion = PRISMORA_VERSION_STRING;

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
        // The settings file shared with other checkers (see UpdateSettings). Empty: none; the day
        // and the off switch then live in this object only.
        juce::File settingsFile;
    };

    // Message thread. For tests and tools: a checker of its own, independent of the process-wide
    // one and of disableChecks(). Like that one it shows the stored outcome, starts a check at once
    // unless one began less than a day ago, and then runs its timer.
    explicit VersionChecker (Options options);

    // Message thread. Creates the checker on first use, from configuredAddresses() and
    // UpdateSettings::defaultFile(); it lives until JUCE shuts down (destroyed with the other
    // DeletedAtShutdown objects, before the message manager goes), which in a host is when the
    // plug-in's last instance goes: the settings file carries the day across.
    static VersionChecker& getInstance();

    ~VersionChecker() override;

    // Message thread.
    UpdateStatus getStatus() const noexcept { return status; }
    juce::String getLatestVersion() const { return latestVersion; }
    juce::String getUpdateUrl() const { return updateUrl; }
    bool isCheckInProgress() const noexcept { return checkInProgress; }
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    // Message thread. Starts one check now, whenever the last one was, unless one is running, the
    // address may not be fetched or checks are switched off. The start counts as the day's check
    // for every checker sharing the settings file.
    void performCheck();

    // Message thread. The switch that turns update checks off, read afresh from the settings file.
    bool areChecksOff();
    // Message thread. Stores the switch for every instance and process. Turning checks off hides
    // a known update (the status becomes UpToDate and the listeners are told); turning them on
    // shows the stored outcome again and checks if the day is up.
    void setChecksOff (bool off);

    // Pure. Whether a check should start at `now` after one that started at lastCheck: never
    // checked, a day or more ago, or more than a day in the future (the clock went back).
    static bool isCheckDue (juce::int64 now, juce::int64 lastCheck) noexcept;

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

    // Pure. UpdateRequired when the running version is older than a non-empty minimum, otherwise
    // UpdateAvailable when it is older than a non-empty latest version, otherwise UpToDate.
    static UpdateStatus statusFor (const juce::String& latestVersion, const juce::String& minVersion);

    // What one version file says, as the checker would apply it. Pure: any thread.
    struct Outcome
    {
        UpdateStatus status = UpToDate;
        juce::String latestVersion;
        juce::String minVersion;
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
    static void runCheck (std::shared_ptr<std::atomic<bool>> alive, VersionChecker* checker, juce::String address,
                          juce::int64 checkTime);

    // Message thread. Starts a check (only when the day is up if onlyIfDue), claiming it in the
    // settings file first so that no other checker starts one too.
    void startCheck (bool onlyIfDue);
    // Message thread. What the success call does: stores the outcome for other checkers, applies it.
    void finishCheck (const Outcome& outcome, juce::int64 checkTime);
    // Message thread. Shows an outcome stored by a check newer than the one shown.
    void applyStoredResult (const UpdateSettings::Record& record);
    // Message thread. Takes the switch as stored; off hides a known update.
    void followStoredSwitch (bool off);
    void applyOutcome (UpdateStatus newStatus, const juce::String& newLatestVersion, const juce::String& newUpdateUrl);
    bool checksCanRun() const;
    // Message thread. The timer fires when the day is up, and at least hourly.
    void scheduleNextCheck();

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
    const std::unique_ptr<UpdateSettings> settings;

    bool checksOff = false;
    // The last check start known from here or from the settings file, and the start time of the
    // check whose outcome is shown.
    juce::int64 knownLastCheck = 0;
    juce::int64 shownResultTime = 0;

    JUCE_DECLARE_NON_COPYABLE (VersionChecker)
};
