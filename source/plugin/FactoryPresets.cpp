#include "plugin/FactoryPresets.h"

#include <cctype>
#include <cstring>
#include <iterator>

namespace
{
using Preset = FactoryPresets::Preset;

// Order of the settings: the parameter layout without analysisMode and imageInfluence.
// decayTime s, preDelay ms, earlyReflMix %, diffusion %, stereoWidth %, hfDamping %, lfDamping %,
// wetDryMix %, outputGain dB, shimmerAmount %, shimmerPitch st, shimmerDecay x,
// shimmerHarmonicLock 0/1, modDepth %, modRate Hz; then the pre-delay's sync, off unless a
// program's pre-delay is a note.
constexpr Preset preset (const char* name, float decay, float pre, float early, float diff, float width, float hf,
                         float lf, float wet, float gain, float shimmer, float pitch, float shimmerDecay, float lock,
                         float depth, float rate)
{
    return { name,
             { { { "decayTime", decay },
                 { "preDelay", pre },
                 { "earlyReflMix", early },
                 { "diffusion", diff },
                 { "stereoWidth", width },
                 { "hfDamping", hf },
                 { "lfDamping", lf },
                 { "wetDryMix", wet },
                 { "outputGain", gain },
                 { "shimmerAmount", shimmer },
                 { "shimmerPitch", pitch },
                 { "shimmerDecay", shimmerDecay },
                 { "shimmerHarmonicLock", lock },
                 { "modDepth", depth },
                 { "modRate", rate },
                 { "preDelaySync", 0.0f } } } };
}

// The first program is the layout's defaults, so that a new instance already is what it reports.
const Preset kPresets[] = {
    // name                       decay  pre  early diff width hf   lf   wet  gain  shim pitch sdec lock depth rate
    preset ("Default", 2.5f, 20.0f, 50.0f, 50.0f, 100.0f, 40.0f, 20.0f, 40.0f, 0.0f, 0.0f, 12.0f, 1.0f, 0.0f, 20.0f,
            0.5f),
    // Short and close: strong early reflections, little width, a dry-leaning mix.
    preset ("Small Room", 0.6f, 4.0f, 75.0f, 60.0f, 60.0f, 55.0f, 15.0f, 25.0f, 0.0f, 0.0f, 12.0f, 1.0f, 0.0f, 10.0f,
            0.8f),
    // Dense at once and bright: no early pattern to speak of, a little pre-delay to keep words clear.
    preset ("Vocal Plate", 1.8f, 25.0f, 20.0f, 90.0f, 90.0f, 20.0f, 35.0f, 30.0f, 0.0f, 0.0f, 12.0f, 1.0f, 0.0f, 25.0f,
            1.2f),
    preset ("Large Hall", 3.5f, 40.0f, 50.0f, 70.0f, 100.0f, 45.0f, 15.0f, 35.0f, 0.0f, 0.0f, 12.0f, 1.0f, 0.0f, 20.0f,
            0.4f),
    // Long and dark at the top, slow movement; the output trimmed for the longer build-up.
    preset ("Cathedral", 8.0f, 60.0f, 40.0f, 80.0f, 100.0f, 55.0f, 10.0f, 45.0f, -1.5f, 0.0f, 12.0f, 1.0f, 0.0f, 15.0f,
            0.25f),
    // An octave up that keeps to the notes played, fed back into a long wash.
    preset ("Shimmer Pad", 6.0f, 30.0f, 20.0f, 90.0f, 100.0f, 35.0f, 25.0f, 55.0f, -3.0f, 45.0f, 12.0f, 1.2f, 1.0f,
            35.0f, 0.3f),
    preset ("Dark Space", 5.0f, 20.0f, 35.0f, 75.0f, 80.0f, 85.0f, 5.0f, 45.0f, 0.0f, 0.0f, 12.0f, 1.0f, 0.0f, 30.0f,
            0.2f),
    // Short but as wide as it goes, with more movement: space around a mix rather than a room.
    preset ("Wide Ambience", 1.2f, 10.0f, 60.0f, 55.0f, 100.0f, 30.0f, 25.0f, 30.0f, 0.0f, 0.0f, 12.0f, 1.0f, 0.0f,
            45.0f, 0.7f),
    // An octave down under the tail, free of the played notes: a low, rough bed.
    preset ("Sub Drone", 10.0f, 15.0f, 15.0f, 85.0f, 90.0f, 60.0f, 0.0f, 50.0f, -3.0f, 35.0f, -12.0f, 1.1f, 0.0f, 25.0f,
            0.15f),
    // The longest decay: a held tail for freezing a chord.
    preset ("Infinite", 60.0f, 0.0f, 10.0f, 100.0f, 100.0f, 40.0f, 20.0f, 60.0f, -4.0f, 0.0f, 12.0f, 1.0f, 0.0f, 25.0f,
            0.15f),
};

bool sameName (const char* a, const char* b) noexcept
{
    while (std::isspace ((unsigned char) *b))
        ++b;
    std::size_t length = std::strlen (b);
    while (length > 0 && std::isspace ((unsigned char) b[length - 1]))
        --length;
    if (std::strlen (a) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower ((unsigned char) a[i]) != std::tolower ((unsigned char) b[i]))
            return false;
    return true;
}
} // namespace

int FactoryPresets::count() noexcept { return (int) std::size (kPresets); }

const FactoryPresets::Preset& FactoryPresets::get (int index) noexcept { return kPresets[index]; }

int FactoryPresets::indexOf (const char* name) noexcept
{
    if (name == nullptr)
        return -1;
    for (int i = 0; i < count(); ++i)
        if (sameName (kPresets[i].name, name))
            return i;
    return -1;
}
