#include "plugin/BrowserLauncher.h"

#include "plugin/UpdatePageAddress.h"

#if JUCE_LINUX || JUCE_BSD
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace
{
std::mutex childrenLock;
std::vector<pid_t> children;

// Collects openers that have finished, so that each click leaves no process entry behind. Only
// pids this class started are waited for: the host's own children are never touched.
void reapFinishedChildren()
{
    const std::lock_guard<std::mutex> lock (childrenLock);
    children.erase (std::remove_if (children.begin(), children.end(),
                                    [] (pid_t pid)
                                    {
                                        int state = 0;
                                        return waitpid (pid, &state, WNOHANG) != 0;
                                    }),
                    children.end());
}

// posix_spawn, unlike fork, runs nothing of ours in the child of a multi-threaded host. The child
// gets /dev/null for its standard streams, none of the host's other descriptors, a clean signal
// state and a session of its own, so the browser outlives the host and shares nothing with it.
bool spawnOpener (const juce::String& address)
{
    std::string program ("xdg-open");
    std::string argument (address.toRawUTF8());
    char* argv[] = { program.data(), argument.data(), nullptr };

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init (&actions) != 0)
        return false;
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
#endif

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init (&attributes) != 0)
    {
        posix_spawn_file_actions_destroy (&actions);
        return false;
    }
    sigset_t noSignals, allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &allSignals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#endif
    posix_spawnattr_setflags (&attributes, flags);

    pid_t pid = 0;
    const int result = posix_spawnp (&pid, program.c_str(), &actions, &attributes, argv, environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (result != 0)
        return false;

    const std::lock_guard<std::mutex> lock (childrenLock);
    children.push_back (pid);
    return true;
}
} // namespace
#endif

bool BrowserLauncher::open (const juce::String& address)
{
    if (address.isEmpty() || UpdatePageAddress::normalise (address) != address)
        return false;

#if JUCE_LINUX || JUCE_BSD
    reapFinishedChildren();
    return spawnOpener (address);
#else
    // Elsewhere the framework asks the system directly, without a shell.
    return juce::URL (address).launchInDefaultBrowser();
#endif
}
