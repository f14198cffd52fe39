#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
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

    // Message thread. Creates the checker on first use; it lives until the process ends.
    static VersionChecker& getInstance();

    ~VersionChecker() override;

    // Message thread.
    UpdateStatus getStatus() const noexcept { return status; }
    juce::String getLatestVersion() const { return latestVersion; }
    juce::String getUpdateUrl() const { return updateUrl; }
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    // Message thread. Starts one check unless one is running or checks are switched off.
    void performCheck();

    // Message thread: what a successful check applies. Stores the latest version and the update
    // address (the default product page when empty) and tells the listeners if the status changed.
    void applyCheckResult (UpdateStatus newStatus, const juce::String& newLatestVersion, const juce::String& newUpdateUrl);

    // Message thread, before the first getInstance(): this process never makes a request
    // (command-line tools and tests that do not exercise the check).
    static void disableChecks();

    // -1 when a is older than b, 0 when equal, 1 when newer; parts compare as numbers.
    static int compareVersions (const juce::String& a, const juce::String& b);

    // What one version file says, as the checker would apply it. Pure: any thread.
    struct Outcome
    {
        UpdateStatus status = UpToDate;
        juce::String latestVersion;
        juce::String updateUrl; // empty when the file gave none or only an unsafe address
    };
    // False when the body is not JSON (or is the JSON null): the check then counts as failed.
    static bool interpretVersionFile (const juce::String& body, Outcome& outcome);

    void timerCallback() override;

private:
    VersionChecker();

    std::shared_ptr<std::atomic<bool>> aliveFlag = std::make_shared<std::atomic<bool>> (true);
    UpdateStatus status = UpToDate;
    juce::String latestVersion;
    juce::String updateUrl;
    bool checkInProgress = false;
    juce::int64 lastCheckTime = 0;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (VersionChecker)
};
