#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

// The update check's entries in the user's settings file, kept the way the framework's
// ApplicationProperties keeps settings (a PropertiesFile; on Linux ~/.config/Prismora/Prismora.settings),
// so that every instance and every process shares one daily check and one off switch. Each access
// reads the file afresh; a change reads, edits and writes it back while holding an inter-process
// lock, so two processes never overwrite each other's entries with stale copies. The file is
// replaced in one rename, so a reader without the lock sees the old file or the new one.
// Message thread.
class UpdateSettings
{
public:
    static constexpr const char* kChecksOffKey = "updateChecksOff";
    static constexpr const char* kLastCheckKey = "updateLastCheck";
    static constexpr const char* kResultTimeKey = "updateResultTime";
    static constexpr const char* kLatestVersionKey = "updateLatestVersion";
    static constexpr const char* kMinVersionKey = "updateMinVersion";
    static constexpr const char* kUpdatePageKey = "updatePage";

    // A settings file larger than this is not one we wrote.
    static constexpr juce::int64 kMaxFileBytes = 64 * 1024;
    static constexpr int kLockTimeoutMs = 1000;

    struct Record
    {
        juce::int64 lastCheckTime = 0; // ms since 1970 when the last check began, in any process; 0: never
        bool checksOff = false;
        // What the last successful check's version file said, stamped with that check's start
        // time; resultTime 0: nothing stored.
        juce::int64 resultTime = 0;
        juce::String latestVersion;
        juce::String minVersion;
        juce::String updatePage;
    };

    // Pure. Application "Prismora", suffix "settings", the folder Prismora under the user's
    // configuration folder (~/.config on Linux, Application Support on macOS).
    static juce::PropertiesFile::Options fileOptions();

    // Any thread. <PRISMORA_SETTINGS_DIR>/Prismora.settings when that variable is set and not empty
    // (tests use it to keep away from the user's own file), otherwise fileOptions()'s default file.
    static juce::File defaultFile();

    explicit UpdateSettings (juce::File settingsFile);

    const juce::File& getFile() const noexcept { return file; }

    // Entries that are missing, malformed, out of range or in a file that cannot be read read as
    // the defaults above.
    Record read();

    // Reads the record, lets change edit it and, when change returns true, writes it back, all
    // while holding the lock. Returns false, without calling change, when the lock could not be
    // had in kLockTimeoutMs. A file that cannot be written is left as it is: failures are silent.
    bool modify (const std::function<bool (Record&)>& change);

private:
    enum class FileState
    {
        absent,
        usable,
        corrupt, // a regular file that is not a settings file we could have written: replaced on write
        foreign  // not a regular file (a folder, a pipe, a device): never read, never written
    };

    FileState inspect() const;
    Record load (FileState state) const;
    void store (FileState state, const Record& record);

    const juce::File file;
    juce::InterProcessLock lock;

    JUCE_DECLARE_NON_COPYABLE (UpdateSettings)
};
