#include "dsp/EarlyPatternBuilder.h"

#include "dsp/RealFft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace
{
constexpr double kSpeedOfSound = 343.0;
constexpr double kPi = 3.14159265358979323846;
// The tone is kept within these bounds around its mid-band mean: a response with almost nothing
// left at one end would otherwise leave the pattern without that end at all.
constexpr float kToneFloorDb = -24.0f;
constexpr float kToneCeilingDb = 9.0f;
// Below this the tone never rises above the mid-band: a few tens of milliseconds of boosted bass
// are heard as a thump, and the two ears' bass cannot differ over so short a time.
constexpr float kBassHoldHz = 250.0f;
constexpr float kToneLowestHz = 20.0f;
// Early reflections carry nothing below the bass: a second-order roll-off from here down keeps
// sub-audio energy (which the output's DC blocker takes away again) out of the pattern and its level.
constexpr double kLowRollOffHz = 60.0;
constexpr int kTonePointsPerOctave = 24;

int orderFor (int size) noexcept
{
    int order = 1;
    while ((1 << order) < size)
        ++order;
    return order;
}

// Seeds from the analysis' own numbers, so a picture always gets the same noise and another picture
// another noise.
std::uint32_t seedFrom (const EarlyPatternBuilder::Picture& analysis, int ear) noexcept
{
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash] (float value)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof bits);
        for (int b = 0; b < 4; ++b)
            hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 16777619u;
    };
    for (float f : analysis.featureVector)
        mix (f);
    for (float d : analysis.delayTimesMs)
        mix (d);
    mix (analysis.roomSize);
    mix (analysis.brightness);
    mix ((float) analysis.mode);
    return hash ^ (0x9e3779b9u * (std::uint32_t) (ear + 1));
}

double draw (std::mt19937& random) noexcept { return (double) random() * (1.0 / 4294967296.0); }

float clamp01 (float value) noexcept { return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.5f; }

struct Vec3
{
    double x, y, z;
};

// The time envelope every part of the pattern shares: a fall of fallDb over the window.
double envelopeAt (double t, double window, double fallDb) noexcept
{
    return std::pow (10.0, -fallDb * (t / window) / 20.0);
}

// Image-source arrivals at one ear (Allen and Berkley's lattice of mirrored rooms): each reflection
// off a wall keeps beta of the amplitude, spreading falls as 1 / distance. Times are relative to the
// direct sound, which the dry path carries; the first reflection is moved to kFirstArrivalSeconds.
void addImageSources (std::vector<double>& out, double rate, const Vec3& room, const Vec3& source, const Vec3& ear,
                      double beta, double window, double fallDb, double firstShift)
{
    const double direct = std::sqrt ((source.x - ear.x) * (source.x - ear.x) + (source.y - ear.y) * (source.y - ear.y) +
                                     (source.z - ear.z) * (source.z - ear.z));
    const double reach = kSpeedOfSound * window * 1.5 + direct;
    const int nx = (int) std::ceil (reach / (2.0 * room.x)) + 1;
    const int ny = (int) std::ceil (reach / (2.0 * room.y)) + 1;
    const int nz = (int) std::ceil (reach / (2.0 * room.z)) + 1;
    // The images' fade: discrete arrivals first, handing over to the velvet noise after a third of
    // the window.
    const double handStart = window / 3.0, handEnd = 2.0 * window / 3.0;
    const int length = (int) out.size();

    for (int ix = -nx; ix <= nx; ++ix)
        for (int iy = -ny; iy <= ny; ++iy)
            for (int iz = -nz; iz <= nz; ++iz)
                for (int parity = 0; parity < 8; ++parity)
                {
                    const int px = parity & 1, py = (parity >> 1) & 1, pz = (parity >> 2) & 1;
                    const int order = std::abs (2 * ix - px) + std::abs (2 * iy - py) + std::abs (2 * iz - pz);
                    if (order == 0)
                        continue; // the direct sound
                    const double x = (1 - 2 * px) * source.x + 2.0 * ix * room.x - ear.x;
                    const double y = (1 - 2 * py) * source.y + 2.0 * iy * room.y - ear.y;
                    const double z = (1 - 2 * pz) * source.z + 2.0 * iz * room.z - ear.z;
                    const double distance = std::sqrt (x * x + y * y + z * z);
                    const double t = (distance - direct) / kSpeedOfSound - firstShift;
                    if (t < 0.0 || t >= handEnd)
                        continue;
                    double hand = 1.0;
                    if (t > handStart)
                        hand = 0.5 * (1.0 + std::cos (kPi * (t - handStart) / (handEnd - handStart)));
                    const double amplitude = std::pow (beta, order) * (direct + kSpeedOfSound * firstShift) / distance *
                                             envelopeAt (t, window, fallDb) * hand;
                    const int at = (int) std::lround (t * rate);
                    if (at < length)
                        out[(size_t) at] += amplitude;
                }
}

// The earliest reflection at either ear, seconds after the direct sound.
double firstReflection (const Vec3& room, const Vec3& source, const Vec3& ear)
{
    const double direct = std::sqrt ((source.x - ear.x) * (source.x - ear.x) + (source.y - ear.y) * (source.y - ear.y) +
                                     (source.z - ear.z) * (source.z - ear.z));
    double best = 1.0e9;
    // The six first-order images are the nearest of all.
    const std::array<Vec3, 6> images { {
        { -source.x, source.y, source.z },
        { 2.0 * room.x - source.x, source.y, source.z },
        { source.x, -source.y, source.z },
        { source.x, 2.0 * room.y - source.y, source.z },
        { source.x, source.y, -source.z },
        { source.x, source.y, 2.0 * room.z - source.z },
    } };
    for (const auto& image : images)
    {
        const double d = std::sqrt ((image.x - ear.x) * (image.x - ear.x) + (image.y - ear.y) * (image.y - ear.y) +
                                    (image.z - ear.z) * (image.z - ear.z));
        best = std::min (best, (d - direct) / kSpeedOfSound);
    }
    return best;
}

// Velvet noise: one pulse of random sign at a random place in each segment of 1 / density seconds,
// fading in over the build-up; its spectrum is flat however it is cut, so it cannot ring.
void addVelvetNoise (std::vector<double>& out, double rate, std::uint32_t seed, double density, double level,
                     double window, double fallDb)
{
    std::mt19937 random (seed);
    const double segment = rate / density;
    const double rampStart = window / 8.0, rampEnd = window / 2.0;
    const int length = (int) out.size();
    for (int m = 0;; ++m)
    {
        const double position = (double) m * segment + draw (random) * (segment - 1.0);
        const double sign = draw (random) < 0.5 ? -1.0 : 1.0;
        const int at = (int) position;
        if (at >= length)
            break;
        const double t = (double) at / rate;
        if (t < rampStart)
            continue;
        const double ramp = t >= rampEnd ? 1.0 : 0.5 * (1.0 - std::cos (kPi * (t - rampStart) / (rampEnd - rampStart)));
        out[(size_t) at] += sign * level * ramp * envelopeAt (t, window, fallDb);
    }
}

double energyBetween (const std::vector<double>& x, int from, int to) noexcept
{
    double sum = 0.0;
    for (int i = std::max (0, from); i < std::min (to, (int) x.size()); ++i)
        sum += x[(size_t) i] * x[(size_t) i];
    return sum;
}
} // namespace

//==============================================================================
float EarlyPatternBuilder::Tone::levelDbAt (float frequency) const noexcept
{
    if (frequencies.empty())
        return 0.0f;
    if (!(frequency > frequencies.front()))
        return levelsDb.front();
    if (frequency >= frequencies.back())
        return levelsDb.back();
    const auto upper = std::upper_bound (frequencies.begin(), frequencies.end(), frequency);
    const size_t j = (size_t) (upper - frequencies.begin());
    const float f0 = frequencies[j - 1], f1 = frequencies[j];
    const float share = std::log (frequency / f0) / std::log (f1 / f0);
    return levelsDb[j - 1] + share * (levelsDb[j] - levelsDb[j - 1]);
}

float EarlyPatternBuilder::roomWindowSeconds (float roomSize) noexcept
{
    return kMinWindowSeconds + (kMaxWindowSeconds - kMinWindowSeconds) * clamp01 (roomSize);
}

float EarlyPatternBuilder::windowSeconds (const Picture& picture, float decaySeconds) noexcept
{
    const float onset = std::isfinite (picture.networkOnsetSeconds)
                            ? std::clamp (picture.networkOnsetSeconds, 0.0f, kMaxWindowSeconds - kHandOverSeconds)
                            : 0.0f;
    const float window = std::max (roomWindowSeconds (picture.roomSize), onset + kHandOverSeconds);
    const float decay = std::isfinite (decaySeconds) && decaySeconds > 0.0f ? decaySeconds : 1.0f;
    return std::min (window, decay / 3.0f);
}

EarlyPatternBuilder::Tone EarlyPatternBuilder::toneOf (const std::vector<float>& response, double responseRate)
{
    Tone tone;
    if (response.empty() || !(responseRate > 0.0))
        return tone;

    const int n = (int) response.size();
    RealFft fft (orderFor (n));
    const int size = fft.getSize();
    std::fill (fft.timeData(), fft.timeData() + size, 0.0f);
    std::copy (response.begin(), response.end(), fft.timeData());
    fft.forward();
    const float* bins = fft.spectrumData();
    const int numBins = size / 2 + 1;
    std::vector<double> cumulative ((size_t) numBins + 1, 0.0);
    for (int k = 0; k < numBins; ++k)
    {
        const double power = (double) bins[2 * k] * bins[2 * k] + (double) bins[2 * k + 1] * bins[2 * k + 1];
        cumulative[(size_t) k + 1] = cumulative[(size_t) k] + (std::isfinite (power) ? power : 0.0);
    }
    if (!(cumulative.back() > 0.0))
        return tone;

    const double binHz = responseRate / size;
    const double nyquist = responseRate * 0.5;
    const double halfBand = std::pow (2.0, 1.0 / 6.0);
    std::vector<double> powers;
    for (double f = kToneLowestHz; f * halfBand < nyquist; f *= std::pow (2.0, 1.0 / kTonePointsPerOctave))
    {
        const int lo = std::clamp ((int) std::floor (f / halfBand / binHz), 0, numBins - 1);
        const int hi = std::clamp ((int) std::ceil (f * halfBand / binHz), lo + 1, numBins);
        powers.push_back ((cumulative[(size_t) hi] - cumulative[(size_t) lo]) / (hi - lo));
        tone.frequencies.push_back ((float) f);
    }
    if (powers.empty())
        return {};

    double midSum = 0.0;
    int midCount = 0;
    std::vector<float> levels (powers.size());
    for (size_t j = 0; j < powers.size(); ++j)
    {
        levels[j] = (float) (10.0 * std::log10 (std::max (powers[j], 1.0e-30)));
        if (tone.frequencies[j] >= 250.0f && tone.frequencies[j] <= 4000.0f)
            midSum += levels[j], ++midCount;
    }
    const float mid = midCount > 0 ? (float) (midSum / midCount) : levels[levels.size() / 2];
    tone.levelsDb.resize (levels.size());
    for (size_t j = 0; j < levels.size(); ++j)
        tone.levelsDb[j] =
            std::clamp (levels[j] - mid, kToneFloorDb, tone.frequencies[j] < kBassHoldHz ? 0.0f : kToneCeilingDb);
    return tone;
}

EarlyPatternBuilder::Pattern EarlyPatternBuilder::build (const Picture& analysis, const Tone& tone, float decaySeconds,
                                                         double sampleRate)
{
    Pattern pattern;
    if (!(sampleRate > 0.0) || !std::isfinite (sampleRate))
        return pattern;

    const double window = windowSeconds (analysis, decaySeconds);
    const int length = std::max (1, (int) std::ceil ((1.0 + kFadeShareOfWindow) * window * sampleRate));
    pattern.sampleRate = sampleRate;
    pattern.windowSeconds = (float) window;

    // The room: its size makes about four wall-to-wall crossings fit the room's own window (a small
    // room whose window reaches on to the network is still small), its proportions come from the
    // delay topology's lines, its walls keep more of the sound the more reflective the picture reads.
    const auto& d = analysis.delayTimesMs;
    const double mean = std::cbrt ((double) d[1] * d[4] * d[6]);
    auto proportion = [mean] (float lineMs)
    { return std::clamp (mean > 0.0 && std::isfinite (lineMs) ? lineMs / mean : 1.0, 0.6, 1.6); };
    const double scale = kSpeedOfSound * std::min (window, (double) roomWindowSeconds (analysis.roomSize)) / 4.0;
    const Vec3 room { scale * proportion (d[1]), scale * proportion (d[4]), scale * 0.7 * proportion (d[6]) };
    const double reflectivity = std::clamp ((double) clamp01 (analysis.earlyReflections) / 0.18, 0.0, 1.0);
    const double beta = 0.6 + 0.35 * reflectivity;
    const double fallDb = 34.0 - 16.0 * reflectivity;

    // The source somewhere the picture puts it, the two ears apart like a spaced pair of microphones,
    // so each hears its own arrivals.
    const auto& f = analysis.featureVector;
    const Vec3 source { room.x * (0.15 + 0.3 * clamp01 (f[0])), room.y * (0.55 + 0.3 * clamp01 (f[1])),
                        room.z * (0.3 + 0.3 * clamp01 (f[2])) };
    const Vec3 ears[2] { { room.x * 0.22, room.y * 0.3, room.z * 0.45 },
                         { room.x * 0.84, room.y * 0.38, room.z * 0.55 } };
    const double firstShift =
        std::min (firstReflection (room, source, ears[0]), firstReflection (room, source, ears[1])) -
        kFirstArrivalSeconds;

    const double density = 1500.0 + 2500.0 * clamp01 (analysis.diffusion);
    std::vector<double> channels[2];
    for (int ear = 0; ear < 2; ++ear)
    {
        auto& out = channels[ear];
        out.assign ((size_t) length, 0.0);
        addImageSources (out, sampleRate, room, source, ears[ear], beta, window, fallDb, firstShift);

        // The velvet noise picks up at the images' level: the same energy per second as they bring
        // over the second sixth of the window, before they start to hand over.
        const int from = (int) (window / 6.0 * sampleRate), to = (int) (window / 3.0 * sampleRate);
        const double imageRate = energyBetween (out, from, to) / std::max (1, to - from) * sampleRate;
        const double midT = window / 4.0;
        const double envelope = envelopeAt (midT, window, fallDb);
        const double level = imageRate > 0.0 ? std::sqrt (imageRate / density) / envelope : 0.3;
        addVelvetNoise (out, sampleRate, seedFrom (analysis, ear), density, level, window, fallDb);
    }

    // The picture's tone, zero-phase, over a transform long enough that nothing wraps into the pattern.
    RealFft fft (orderFor (2 * length + (int) (0.02 * sampleRate)));
    const int size = fft.getSize();
    const int numBins = size / 2 + 1;
    std::vector<float> gains ((size_t) numBins);
    for (int k = 0; k < numBins; ++k)
    {
        const float hz = (float) (k * sampleRate / size);
        const double ratio = hz / kLowRollOffHz;
        const double rollOff = ratio * ratio / std::sqrt (1.0 + ratio * ratio * ratio * ratio);
        gains[(size_t) k] =
            (float) (rollOff * std::pow (10.0, tone.levelDbAt (std::max (hz, 1.0f)) / 20.0) / (double) size);
    }

    const int fadeStart = (int) (window * sampleRate);
    for (int ear = 0; ear < 2; ++ear)
    {
        float* time = fft.timeData();
        std::fill (time, time + size, 0.0f);
        for (int i = 0; i < length; ++i)
            time[i] = (float) channels[ear][(size_t) i];
        fft.forward();
        float* bins = fft.spectrumData();
        for (int k = 0; k < numBins; ++k)
            bins[2 * k] *= gains[(size_t) k], bins[2 * k + 1] *= gains[(size_t) k];
        fft.inverseUnscaled();

        auto& out = ear == 0 ? pattern.left : pattern.right;
        out.assign (time, time + length);
        const int fadeLength = std::max (1, length - fadeStart);
        for (int i = fadeStart; i < length; ++i)
            out[(size_t) i] *= (float) (0.5 * (1.0 + std::cos (kPi * (i - fadeStart + 1) / fadeLength)));
    }
    return pattern;
}
