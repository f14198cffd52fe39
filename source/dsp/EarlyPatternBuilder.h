#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The picture heard as a room: a stereo early-reflection pattern built from an installed analysis.
// A rectangular room sized by roomSize, its proportions taken from the delay topology and its walls'
// absorption from earlyReflections, gives the first discrete arrivals at each ear (image sources);
// a velvet-noise build-up, a different one per ear, takes over and fills the rest of the early
// window densely without ringing. The whole pattern is then coloured by the picture's response
// smoothed over a third of an octave, and faded out at the end of its window.
//
// Deterministic (the velvet noise is seeded from the analysis' own numbers) and allocating: message
// thread or any thread but the audio thread.
class EarlyPatternBuilder
{
public:
    // The early window: the room's, kMinWindowSeconds at roomSize 0 to kMaxWindowSeconds at 1, but
    // reaching kHandOverSeconds past the network's first arrival when that comes later (the tail's
    // build-up starts inside the window: no gap between the two), and never more than a third of
    // the decay time.
    static constexpr float kMinWindowSeconds = 0.020f;
    static constexpr float kMaxWindowSeconds = 0.120f;
    static constexpr float kHandOverSeconds = 0.004f;
    // The first arrival after the pre-delay, and where the pattern ends past its window (a fade).
    static constexpr float kFirstArrivalSeconds = 0.001f;
    static constexpr float kFadeShareOfWindow = 0.25f;

    // The picture's tone: the 1/3-octave-smoothed level of its response in dB, relative to its mean
    // over 250 Hz .. 4 kHz, at log-spaced frequencies.
    struct Tone
    {
        std::vector<float> frequencies; // Hz, rising
        std::vector<float> levelsDb;
        // Level at any frequency: interpolated over log frequency, held beyond both ends. 0 dB
        // when the tone is empty.
        float levelDbAt (float frequency) const noexcept;
    };

    // What of a picture's analysis the room is made from (the analysis' fields of these names).
    struct Picture
    {
        float roomSize = 0.5f;
        float earlyReflections = 0.1f;
        float diffusion = 0.5f;
        float brightness = 0.5f;
        std::array<float, 8> featureVector { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
        std::array<float, 8> delayTimesMs { 23.0f, 29.0f, 37.0f, 41.0f, 53.0f, 61.0f, 71.0f, 79.0f };
        std::int32_t mode = 0;
        // When the network's first arrival can come at the latest with this picture, seconds after
        // the pre-delay: its shortest line.
        float networkOnsetSeconds = 0.023f;
    };

    struct Pattern
    {
        std::vector<float> left, right;
        double sampleRate = 0.0;
        float windowSeconds = 0.0f;
    };

    // The room's own window for this room size, seconds, and the early window for this picture and
    // decay time.
    static float roomWindowSeconds (float roomSize) noexcept;
    static float windowSeconds (const Picture& picture, float decaySeconds) noexcept;

    // The smoothed tone of a response at its own rate; empty for an empty or silent response.
    static Tone toneOf (const std::vector<float>& response, double responseRate);

    // The pattern at sampleRate for this analysis and decay time, unlevelled; empty for a rate that is
    // not positive. tone is toneOf the analysis' response (made once per analysis: it is the costly part).
    static Pattern build (const Picture& analysis, const Tone& tone, float decaySeconds, double sampleRate);
};
