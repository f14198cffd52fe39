#include "plugin/VersionChecker.h"

#include "plugin/StateSanitiser.h"
#include "plugin/UpdatePageAddress.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef PRISMORA_DEFAULT_UPDATE_HOST
#define PRISMORA_DEFAULT_UPDATE_HOST "https://prismora.invalid"
#endif

namespace
{
std::atomic<bool> processChecksDisabled { false };

// A well-formed absolute address split into what the fetch rules look at. Userinfo ("a@b") is
// refused outright, so the host read here is the host the request goes to.
struct AddressParts
{
    bool valid = false;
    juce::String scheme;
    juce::String host;
};

AddressParts splitAddress (const juce::String& address)
{
    AddressParts parts;

    for (auto p = address.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c == 0x7f || c == '\\')
            return parts;
    }

    const int schemeEnd = address.indexOf ("://");
    if (schemeEnd <= 0)
        return parts;

    const auto scheme = address.substring (0, schemeEnd).toLowerCase();
    if (!scheme.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789+-."))
        return parts;

    const auto rest = address.substring (schemeEnd + 3);
    const int authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);
    if (authority.isEmpty() || authority.containsChar ('@'))
        return parts;

    juce::String host, portPart;
    if (authority.startsWithChar ('['))
    {
        const int close = authority.indexOfChar (']');
        if (close < 0)
            return parts;
        host = authority.substring (0, close + 1);
        portPart = authority.substring (close + 1);
    }
    else
    {
        const int colon = authority.indexOfChar (':');
        host = colon < 0 ? authority : authority.substring (0, colon);
        portPart = colon < 0 ? juce::String() : authority.substring (colon);
    }

    if (host.isEmpty())
        return parts;
    if (portPart.isNotEmpty() && (portPart.length() < 2 || !portPart.substring (1).containsOnly ("0123456789")))
        return parts;

    parts.valid = true;
    parts.scheme = scheme;
    parts.host = host.toLowerCase();
    return parts;
}

// Only the plain dotted form: curl's other spellings of an address are refused, not guessed at.
bool isLoopbackIPv4 (const juce::String& host)
{
    juce::StringArray octets;
    octets.addTokens (host, ".", "");
    if (octets.size() != 4)
        return false;

    for (const auto& octet : octets)
        if (octet.isEmpty() || octet.length() > 3 || !octet.containsOnly ("0123456789") || octet.getIntValue() > 255)
            return false;

    return octets[0].getIntValue() == 127;
}

bool isLoopbackHost (const juce::String& host)
{
    return host == "localhost" || host == "[::1]" || isLoopbackIPv4 (host);
}

// atoi's reading of a part (leading white space, optional sign, digits), saturating instead of
// overflowing on absurdly long numbers.
int partValue (const juce::String& part)
{
    auto p = part.getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;
    juce::int64 value = 0;
    for (; !p.isEmpty() && *p >= '0' && *p <= '9'; ++p)
        value = juce::jmin (limit, value * 10 + (juce::int64) (*p - '0'));

    if (negative)
        return (int) -value;
    return (int) juce::jmin (value, (juce::int64) std::numeric_limits<int>::max());
}

// What the framework's JSON reader cannot take safely: it recurses once per nesting level, so a file
// of brackets would exhaust the check thread's stack, and it overflows its integers on numbers of 20
// digits or exponents of ten. A version file needs neither deep nesting nor long numbers outside
// its strings, so such text is refused before parsing.
constexpr int kMaxJsonNesting = 32;
constexpr int kMaxDigitRun = 9;

bool isUnsafeToParse (const juce::String& text)
{
    int depth = 0, digitRun = 0;
    bool inString = false, expectDigit = false;
    bool escaped = false;

    // The parser's own decoding is followed, so that bytes it reads as digits count as digits.
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }

        const bool isDigit = c >= '0' && c <= '9';
        digitRun = isDigit ? digitRun + 1 : 0;
        if (digitRun > kMaxDigitRun)
            return true;

        // After a minus sign the reader takes the next character as a digit, whatever it is, and
        // at the end of the text it would read past it.
        if (expectDigit && !juce::CharacterFunctions::isWhitespace (c))
        {
            if (!isDigit)
                return true;
            expectDigit = false;
        }
        if (c == '-')
            expectDigit = true;

        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            if (++depth > kMaxJsonNesting)
                return true;
        }
        else if (c == '}' || c == ']')
            --depth;
    }
    return expectDigit;
}

void startDetachedThread (std::function<void()> work) { std::thread (std::move (work)).detach(); }

// Owns the process-wide checker so that JUCE's shutdown destroys it while the message manager and
// the timer thread still exist; a later getInstance() (a host loading the plug-in again) makes a new one.
struct ProcessWideChecker : private juce::DeletedAtShutdown
{
    explicit ProcessWideChecker (std::unique_ptr<VersionChecker> c) : checker (std::move (c)) {}
    ~ProcessWideChecker() override;

    std::unique_ptr<VersionChecker> checker;
};

std::mutex processWideLock;
ProcessWideChecker* processWide = nullptr;

ProcessWideChecker::~ProcessWideChecker()
{
    {
        const std::lock_guard<std::mutex> lock (processWideLock);
        if (processWide == this)
            processWide = nullptr;
    }
    checker.reset();
}
} // namespace

//==============================================================================
VersionChecker::Addresses VersionChecker::addressesForBase (const juce::String& base)
{
    auto trimmed = base.trim();
    if (trimmed.isEmpty() || trimmed.equalsIgnoreCase ("off"))
        return {};

    while (trimmed.endsWithChar ('/'))
        trimmed = trimmed.dropLastCharacters (1);

    Addresses result { trimmed + "/version/prismora.json", trimmed + "/product-page/prismora/index.html" };
    if (!isFetchableAddress (result.versionFile))
        return {};
    return result;
}

VersionChecker::Addresses VersionChecker::configuredAddresses()
{
    if (const char* fromEnvironment = std::getenv ("PRISMORA_UPDATE_URL"))
        return StateSanitiser::isValidUtf8 (fromEnvironment, std::strlen (fromEnvironment))
                   ? addressesForBase (juce::String::fromUTF8 (fromEnvironment))
                   : Addresses {};
    return addressesForBase (PRISMORA_DEFAULT_UPDATE_HOST);
}

bool VersionChecker::isFetchableAddress (const juce::String& address)
{
    const auto parts = splitAddress (address);
    if (!parts.valid)
        return false;
    return parts.scheme == "https" || (parts.scheme == "http" && isLoopbackHost (parts.host));
}

bool VersionChecker::isOpenableUpdatePage (const juce::String& address)
{
    return UpdatePageAddress::isOpenable (address);
}

//==============================================================================
VersionChecker::VersionChecker (Options options) : VersionChecker (std::move (options), false) {}

VersionChecker::VersionChecker (Options options, bool processWideChecker)
    : addresses (std::move (options.addresses)),
      startThread (options.startThread ? std::move (options.startThread) : startDetachedThread),
      clock (options.clock ? std::move (options.clock) : [] { return juce::Time::currentTimeMillis(); }),
      isProcessWide (processWideChecker),
      settings (options.settingsFile != juce::File() ? std::make_unique<UpdateSettings> (options.settingsFile)
                                                     : nullptr)
{
    updateUrl = addresses.productPage;

    // A checker that will never ask leaves the file alone.
    if (settings != nullptr && checksCanRun())
    {
        const auto record = settings->read();
        checksOff = record.checksOff;
        applyStoredResult (record);
    }

    startCheck (true);
    scheduleNextCheck();
}

VersionChecker& VersionChecker::getInstance()
{
    const std::lock_guard<std::mutex> lock (processWideLock);
    if (processWide == nullptr)
    {
        std::unique_ptr<VersionChecker> checker (
            new VersionChecker (Options { configuredAddresses(), {}, {}, UpdateSettings::defaultFile() }, true));
        processWide = new ProcessWideChecker (std::move (checker));
    }
    return *processWide->checker;
}

VersionChecker::~VersionChecker()
{
    aliveFlag->store (false);
    stopTimer();
}

void VersionChecker::disableChecks() { processChecksDisabled.store (true); }

bool VersionChecker::isCheckDue (juce::int64 now, juce::int64 lastCheck) noexcept
{
    if (lastCheck <= 0)
        return true;
    if (lastCheck > now)
        return lastCheck - now > kCheckIntervalMs;
    return now - lastCheck >= kCheckIntervalMs;
}

//==============================================================================
void VersionChecker::timerCallback()
{
    startCheck (true);
    scheduleNextCheck();
}

void VersionChecker::scheduleNextCheck()
{
    // Within a minute of the day's end is close enough, and keeps the timer from spinning.
    auto wait = (juce::int64) kTimerPeriodMs;
    const auto now = clock();
    if (knownLastCheck > 0 && knownLastCheck <= now)
        wait = juce::jlimit ((juce::int64) 60000, wait, knownLastCheck + kCheckIntervalMs - now);
    startTimer ((int) wait);
}

void VersionChecker::performCheck() { startCheck (false); }

bool VersionChecker::checksCanRun() const
{
    if (isProcessWide && processChecksDisabled.load())
        return false;
    return isFetchableAddress (addresses.versionFile);
}

void VersionChecker::startCheck (bool onlyIfDue)
{
    if (checkInProgress || !checksCanRun())
        return;

    const auto now = clock();
    if (onlyIfDue && !isCheckDue (now, lastCheckTime))
        return;

    if (settings != nullptr)
    {
        // Read, decide and claim while holding the file's lock: of two processes starting together,
        // the second sees the first one's claim.
        UpdateSettings::Record seen;
        bool claimed = false;
        const bool locked = settings->modify (
            [&] (UpdateSettings::Record& record)
            {
                seen = record;
                if (record.checksOff || (onlyIfDue && !isCheckDue (now, record.lastCheckTime)))
                    return false;
                record.lastCheckTime = now;
                claimed = true;
                return true;
            });

        // A busy lock: the next timer tick tries again.
        if (!locked)
            return;

        followStoredSwitch (seen.checksOff);
        applyStoredResult (seen);
        if (!claimed)
        {
            if (!seen.checksOff)
                knownLastCheck = juce::jmax (knownLastCheck, seen.lastCheckTime);
            return;
        }
    }
    else if (checksOff)
    {
        return;
    }

    checkInProgress = true;
    lastCheckTime = now;
    knownLastCheck = now;

    try
    {
        startThread ([alive = aliveFlag, checker = this, address = addresses.versionFile, now]
                     { runCheck (alive, checker, address, now); });
    }
    catch (const std::exception&)
    {
        // No thread means a failed check: the status stands and the next try follows the daily rule.
        checkInProgress = false;
    }
}

// The detached check thread owns its copies of what it is given.
// NOLINTBEGIN(performance-unnecessary-value-param)
void VersionChecker::runCheck (std::shared_ptr<std::atomic<bool>> alive, VersionChecker* checker, juce::String address,
                               juce::int64 checkTime)
// NOLINTEND(performance-unnecessary-value-param)
{
    // Nothing may escape a detached thread: that would end the host's process.
    try
    {
        Outcome outcome;
        bool succeeded = false;
        try
        {
            succeeded = fetchVersionFile (address, outcome);
        }
        catch (...)
        {
            succeeded = false;
        }

        juce::MessageManager::callAsync (
            [alive, checker, succeeded, outcome, checkTime]
            {
                if (!alive->load())
                    return;
                if (succeeded)
                    checker->finishCheck (outcome, checkTime);
                else
                    checker->checkInProgress = false;
            });
    }
    catch (...)
    {
    }
}

void VersionChecker::finishCheck (const Outcome& outcome, juce::int64 checkTime)
{
    checkInProgress = false;

    // Switched off while the request ran: the answer is dropped.
    if (checksOff)
        return;

    if (settings != nullptr)
    {
        bool offElsewhere = false;
        settings->modify (
            [&] (UpdateSettings::Record& record)
            {
                offElsewhere = record.checksOff;
                if (record.checksOff)
                    return false;
                record.resultTime = checkTime;
                record.latestVersion = outcome.latestVersion;
                record.minVersion = outcome.minVersion;
                record.updatePage = outcome.updateUrl;
                return true;
            });

        if (offElsewhere)
        {
            followStoredSwitch (true);
            return;
        }
    }

    shownResultTime = checkTime;
    applyOutcome (outcome.status, outcome.latestVersion, outcome.updateUrl);
}

void VersionChecker::applyStoredResult (const UpdateSettings::Record& record)
{
    if (checksOff || record.resultTime <= shownResultTime)
        return;

    // Worked out again here: the running version may have changed since the file was written.
    shownResultTime = record.resultTime;
    applyOutcome (statusFor (record.latestVersion, record.minVersion), record.latestVersion, record.updatePage);
}

bool VersionChecker::areChecksOff()
{
    if (settings != nullptr)
        checksOff = settings->read().checksOff;
    return checksOff;
}

void VersionChecker::followStoredSwitch (bool off)
{
    checksOff = off;

    // Off means no update is shown either; the stored outcome returns when checks are on again.
    if (off && status != UpToDate)
    {
        shownResultTime = 0;
        applyOutcome (UpToDate, latestVersion, updateUrl);
    }
}

void VersionChecker::setChecksOff (bool off)
{
    checksOff = off;
    if (settings != nullptr)
        settings->modify (
            [off] (UpdateSettings::Record& record)
            {
                if (record.checksOff == off)
                    return false;
                record.checksOff = off;
                return true;
            });

    if (off)
    {
        followStoredSwitch (true);
        return;
    }

    if (settings != nullptr && checksCanRun())
        applyStoredResult (settings->read());
    startCheck (true);
    scheduleNextCheck();
}

bool VersionChecker::fetchVersionFile (const juce::String& address, Outcome& outcome)
{
    if (!isFetchableAddress (address))
        return false;

    // No redirects: a 3xx is a failed check, and a redirect cannot lead the request elsewhere.
    int statusCode = 0;
    auto stream =
        juce::URL (address).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                   .withConnectionTimeoutMs (kConnectionTimeoutMs)
                                                   .withStatusCode (&statusCode)
                                                   .withNumRedirectsToFollow (0));

    if (stream == nullptr || statusCode != 200)
        return false;

    // Read one byte past the limit so that an oversized (or endless) body is told apart from one of
    // exactly the limit, without ever holding more.
    juce::MemoryBlock body;
    char buffer[4096];
    while (body.getSize() <= (size_t) kMaxVersionFileBytes)
    {
        const int wanted = (int) juce::jmin (sizeof (buffer), (size_t) kMaxVersionFileBytes + 1 - body.getSize());
        const int got = stream->read (buffer, wanted);
        if (got <= 0)
            break;
        body.append (buffer, (size_t) got);
    }

    if (body.getSize() > (size_t) kMaxVersionFileBytes)
        return false;

    // A transfer cut short (reset connection, time-out, fewer bytes than announced) is no answer.
    if (auto* web = dynamic_cast<juce::WebInputStream*> (stream.get()))
        if (web->isError())
            return false;

    // The framework's decoder checks nothing: a cut multi-byte sequence makes it read past the end,
    // and an overlong one (which its own validity test lets through) makes it write past the end
    // of the string it builds. Only strict UTF-8 is decoded.
    const auto* data = static_cast<const char*> (body.getData());
    const auto size = (int) body.getSize();
    if (size > 0 && !StateSanitiser::isValidUtf8 (data, (size_t) size))
        return false;

    return interpretVersionFile (juce::String::fromUTF8 (data, size), outcome);
}

bool VersionChecker::interpretVersionFile (const juce::String& text, Outcome& outcome)
{
    // The reader does not stop at an embedded zero, so the text ends at the first one; and text
    // that was decoded from bytes that are not strict UTF-8 cannot be decoded again safely.
    const char* raw = text.toRawUTF8();
    if (!StateSanitiser::isValidUtf8 (raw, std::strlen (raw)))
        return false;
    const auto body = juce::String::fromUTF8 (raw);
    if (isUnsafeToParse (body))
        return false;

    // Arrays count as objects to juce::var; only a real object is a version file.
    const auto document = juce::JSON::parse (body);
    auto* object = document.getDynamicObject();
    if (object == nullptr || document.isArray())
        return false;

    // Members of any other type read as absent, like missing ones.
    auto member = [object] (const char* key)
    {
        const auto value = object->getProperty (key);
        return value.isString() ? value.toString() : juce::String();
    };

    const auto latest = member ("latest_version");
    const auto minimum = member ("min_version");
    const auto url = member ("update_url");

    outcome.status = statusFor (latest, minimum);
    outcome.latestVersion = latest;
    outcome.minVersion = minimum;
    outcome.updateUrl = UpdatePageAddress::normalise (url);
    return true;
}

VersionChecker::UpdateStatus VersionChecker::statusFor (const juce::String& latestVersion,
                                                        const juce::String& minVersion)
{
    if (minVersion.isNotEmpty() && compareVersions (currentVersion, minVersion) < 0)
        return UpdateRequired;
    if (latestVersion.isNotEmpty() && compareVersions (currentVersion, latestVersion) < 0)
        return UpdateAvailable;
    return UpToDate;
}

void VersionChecker::applyCheckResult (UpdateStatus newStatus, const juce::String& newLatestVersion,
                                       const juce::String& newUpdateUrl)
{
    checkInProgress = false;
    applyOutcome (newStatus, newLatestVersion, newUpdateUrl);
}

void VersionChecker::applyOutcome (UpdateStatus newStatus, const juce::String& newLatestVersion,
                                   const juce::String& newUpdateUrl)
{
    latestVersion = newLatestVersion;
    const auto page = UpdatePageAddress::normalise (newUpdateUrl);
    updateUrl = page.isNotEmpty() ? page : addresses.productPage;

    if (newStatus != status)
    {
        status = newStatus;
        listeners.call ([this] (Listener& l) { l.versionStatusChanged (status); });
    }
}

//==============================================================================
int VersionChecker::compareVersions (const juce::String& a, const juce::String& b)
{
    juce::StringArray partsA, partsB;
    partsA.addTokens (a.trim(), ".", "");
    partsB.addTokens (b.trim(), ".", "");

    const int count = juce::jmax (partsA.size(), partsB.size());
    for (int i = 0; i < count; ++i)
    {
        const int valueA = i < partsA.size() ? partValue (partsA[i].trim()) : 0;
        const int valueB = i < partsB.size() ? partValue (partsB[i].trim()) : 0;
        if (valueA != valueB)
            return valueA < valueB ? -1 : 1;
    }
    return 0;
}
