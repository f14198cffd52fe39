#include "plugin/UpdateSettings.h"

#include "plugin/StateSanitiser.h"

#include <cerrno>
#include <cstdlib>

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
constexpr int kMaxVersionLength = 64;
constexpr int kMaxPageLength = 2048;
// The file nests two levels (PROPERTIES, VALUE); anything much deeper is not ours.
constexpr int kMaxXmlDepth = 4;

// Milliseconds as this file writes them: decimal digits only, no sign, no more than fit.
juce::int64 parseTime (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 18 || !text.containsOnly ("0123456789"))
        return 0;
    return text.getLargeIntValue();
}

bool parseSwitch (const juce::String& text)
{
    const auto t = text.trim();
    return t == "1" || t.equalsIgnoreCase ("true");
}

bool isStorableVersion (const juce::String& version)
{
    return version.length() <= kMaxVersionLength &&
           version.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-_");
}

bool isStorableResult (const UpdateSettings::Record& record)
{
    return record.resultTime > 0 && isStorableVersion (record.latestVersion) && isStorableVersion (record.minVersion) &&
           record.updatePage.length() <= kMaxPageLength && !record.updatePage.startsWithChar ('<');
}

// Holds the inter-process lock for a scope, if it could be had in time.
class LockHolder
{
public:
    LockHolder (juce::InterProcessLock& l, int timeoutMs) : lock (l), held (l.enter (timeoutMs)) {}
    ~LockHolder()
    {
        if (held)
            lock.exit();
    }
    bool isHeld() const noexcept { return held; }

private:
    juce::InterProcessLock& lock;
    const bool held;

    JUCE_DECLARE_NON_COPYABLE (LockHolder)
};
} // namespace

//==============================================================================
juce::PropertiesFile::Options UpdateSettings::fileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Prismora";
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    // The framework puts a Linux folder name directly under the home folder.
    options.folderName = "~/.config/Prismora";
#else
    options.folderName = "Prismora";
#endif
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // Written explicitly while the lock is held, never later from a timer.
    options.millisecondsBeforeSaving = -1;
    return options;
}

juce::File UpdateSettings::defaultFile()
{
    const auto options = fileOptions();
    if (const char* folder = std::getenv ("PRISMORA_SETTINGS_DIR"); folder != nullptr && *folder != 0)
    {
        const auto path = juce::String::fromUTF8 (folder);
        if (juce::File::isAbsolutePath (path))
            return juce::File (path).getChildFile (options.applicationName + "." + options.filenameSuffix);
    }
    return options.getDefaultFile();
}

UpdateSettings::UpdateSettings (juce::File settingsFile)
    // One lock name for every settings file: the framework never removes its lock files, so a
    // name per file would leave one behind for each folder ever used.
    : file (std::move (settingsFile)), lock ("Prismora.settings.lock")
{
}

//==============================================================================
UpdateSettings::FileState UpdateSettings::inspect() const
{
    if (file == juce::File())
        return FileState::foreign;

#if JUCE_WINDOWS
    if (!file.exists())
        return FileState::absent;
    if (!file.existsAsFile())
        return FileState::foreign;
    const auto size = file.getSize();
#else
    // A pipe or a device at the file's place would block or never end a read.
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT ? FileState::absent : FileState::foreign;
    if (!S_ISREG (info.st_mode))
        return FileState::foreign;
    const auto size = (juce::int64) info.st_size;
#endif

    if (size > kMaxFileBytes)
        return FileState::corrupt;

    juce::MemoryBlock bytes;
    {
        juce::FileInputStream in (file);
        if (!in.openedOk())
            return FileState::foreign;
        in.readIntoMemoryBlock (bytes, (ssize_t) kMaxFileBytes + 1);
        if (in.getStatus().failed())
            return FileState::foreign;
    }

    // The framework's XML reader recurses per level and loops on some malformed input: only plain
    // XML of our own shape reaches it.
    const auto* text = static_cast<const char*> (bytes.getData());
    if (bytes.getSize() == 0 || bytes.getSize() > (size_t) kMaxFileBytes ||
        !StateSanitiser::isValidUtf8 (text, bytes.getSize()) ||
        !StateSanitiser::isPlainXmlWithinDepth (text, bytes.getSize(), kMaxXmlDepth))
        return FileState::corrupt;

    return FileState::usable;
}

UpdateSettings::Record UpdateSettings::load (FileState state) const
{
    Record record;
    if (state != FileState::usable)
        return record;

    // Read without the lock's options: writes replace the file in one rename, so a reader sees
    // the old file or the new one, never a mixture.
    auto options = fileOptions();
    options.doNotSave = true;
    juce::PropertiesFile properties (file, options);

    record.lastCheckTime = parseTime (properties.getValue (kLastCheckKey));
    record.checksOff = parseSwitch (properties.getValue (kChecksOffKey));
    record.resultTime = parseTime (properties.getValue (kResultTimeKey));
    record.latestVersion = properties.getValue (kLatestVersionKey);
    record.minVersion = properties.getValue (kMinVersionKey);
    record.updatePage = properties.getValue (kUpdatePageKey);

    if (!isStorableResult (record))
    {
        record.resultTime = 0;
        record.latestVersion = {};
        record.minVersion = {};
        record.updatePage = {};
    }
    return record;
}

void UpdateSettings::store (FileState state, const Record& record)
{
    if (state == FileState::foreign)
        return;

    // What we cannot read we may not keep: the file is ours, and a corrupt one is replaced.
    if (state == FileState::corrupt && !file.deleteFile())
        return;

    auto options = fileOptions();
    options.processLock = &lock;
    juce::PropertiesFile properties (file, options);

    properties.setValue (kLastCheckKey, juce::String (record.lastCheckTime));
    properties.setValue (kChecksOffKey, record.checksOff);

    if (isStorableResult (record))
    {
        properties.setValue (kResultTimeKey, juce::String (record.resultTime));
        properties.setValue (kLatestVersionKey, record.latestVersion);
        properties.setValue (kMinVersionKey, record.minVersion);
        properties.setValue (kUpdatePageKey, record.updatePage);
    }
    else
    {
        for (auto* key : { kResultTimeKey, kLatestVersionKey, kMinVersionKey, kUpdatePageKey })
            properties.removeValue (key);
    }

    if (!properties.save())
        properties.setNeedsToBeSaved (false); // silent: the destructor must not try again
}

//==============================================================================
UpdateSettings::Record UpdateSettings::read() { return load (inspect()); }

bool UpdateSettings::modify (const std::function<bool (Record&)>& change)
{
    const LockHolder holder (lock, kLockTimeoutMs);
    if (!holder.isHeld())
        return false;

    const auto state = inspect();
    auto record = load (state);
    if (change (record))
        store (state, record);
    return true;
}
