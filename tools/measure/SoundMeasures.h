#pragma once

#include "ProcessorRig.h"

#include "measure/DecayAnalysis.h"
#include "measure/Signal.h"

#include <juce_core/juce_core.h>

#include <vector>

// Every measure of one setting (or of one impulse response file). NaN where a measure does not apply
// or could not be taken; the table prints those as a dash.
struct SoundMeasures
{
    juce::String label;

    std::vector<measure::DecayAnalysis::Band> bands; // 125 Hz to 8 kHz
    double midT30 = 0.0, midT20 = 0.0, midEdt = 0.0; // mean of the 500 Hz and 1 kHz bands

    double mixingTimeMs = 0.0;
    double spreadDb = 0.0;
    double periodicity = 0.0;
    double narrowPeaks = 0.0;
    double lateCorrelation = 0.0;

    double thirdHarmonicDb = 0.0; // of a -12 dBFS, 1 kHz sine
    double thdDb = 0.0;
    double foldBackDb = 0.0; // of a -12 dBFS, 13 kHz sine
    double foldBackHz = 0.0;
    double pitchPeakCents = 0.0; // of a steady -12 dBFS, 1 kHz tone
    double clickBurstDb = 0.0;   // 230 Hz sine at -12 dBFS, the jump between two blocks
    double clickSteadyDb = 0.0;

    // The decay, density and colour measures of a response, from its onset.
    static SoundMeasures ofImpulseResponse (const measure::Channels& response, double sampleRate);

    // Everything, rendered through the processor: the impulse response, then the tones and the jump.
    static SoundMeasures ofProcessor (const ProcessorRig& rig, const ProcessorRig::Jump& jump, float jumpFrom);

    // The processor's response to an impulse on both inputs, from the impulse on.
    static measure::Channels impulseResponse (const ProcessorRig& rig);

    // How long an impulse response at these settings is rendered.
    static double responseSeconds (const ProcessorRig& rig);

    // Where the late tail starts after the onset.
    static constexpr double kLateTailSeconds = 0.1;
    // The late tail ends where the energy left is this far down: its windows are each scaled to the
    // same energy, so the quiet end counts as much as the start, and a longer stretch averages more.
    static constexpr double kTailEndDb = -60.0;
    // The density profile's search ends where the energy left is this far down (on a fast decay the
    // level falls noticeably within one 20 ms window, which lowers the estimate), or after two seconds:
    // a tail mixed for that long has mixed, and on a long tail the search would otherwise keep finding
    // the odd slow dip of the estimate seconds later.
    static constexpr double kDensityEndDb = -40.0;
    static constexpr double kMixingHorizonSeconds = 2.0;
    static constexpr float kImpulse = 0.5f;
    static constexpr float kToneLevel = 0.25f; // -12 dBFS
};
