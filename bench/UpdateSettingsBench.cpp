// What the update check's settings file costs the message thread: the read a new checker makes,
// and the locked read-and-write that claims the day's check (its write ends in an fsync), on a
// file in the system's temp folder.

#include "plugin/UpdateSettings.h"

#include <benchmark/benchmark.h>

namespace
{
struct SettingsFolder
{
    SettingsFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("prismora-bench-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
        UpdateSettings (file()).modify (
            [] (UpdateSettings::Record& r)
            {
                r.lastCheckTime = juce::Time::currentTimeMillis();
                r.resultTime = r.lastCheckTime;
                r.latestVersion = "1.2.0";
                r.minVersion = "1.0.0";
                r.updatePage = "https://example.com/prismora";
                return true;
            });
    }
    ~SettingsFolder() { folder.deleteRecursively(); }

    juce::File file() const { return folder.getChildFile ("Prismora.settings"); }

    juce::File folder;
};

void BM_UpdateSettingsRead (benchmark::State& state)
{
    SettingsFolder folder;
    UpdateSettings settings (folder.file());
    for (auto _ : state)
        benchmark::DoNotOptimize (settings.read().lastCheckTime);
}
BENCHMARK (BM_UpdateSettingsRead)->Unit (benchmark::kMicrosecond);

void BM_UpdateSettingsClaimCheck (benchmark::State& state)
{
    SettingsFolder folder;
    UpdateSettings settings (folder.file());
    juce::int64 time = juce::Time::currentTimeMillis();
    for (auto _ : state)
        benchmark::DoNotOptimize (settings.modify (
            [&time] (UpdateSettings::Record& r)
            {
                r.lastCheckTime = ++time;
                return true;
            }));
}
BENCHMARK (BM_UpdateSettingsClaimCheck)->Unit (benchmark::kMicrosecond);
} // namespace
