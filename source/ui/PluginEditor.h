#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/VersionChecker.h"
#include "ui/HarmonicLockToggle.h"
#include "ui/ImageDisplayComponent.h"
#include "ui/ModeSelector.h"
#include "ui/PresetButton.h"
#include "ui/PrismoraKnob.h"
#include "ui/PrismoraLookAndFeel.h"
#include "ui/ResponseView.h"
#include "ui/VersionBanner.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

// The plug-in window: a fixed 1100 x 720 panel with the picture, nineteen knobs in three rows, the
// mode selector, the harmonic-lock and freeze toggles, the pre-delay's sync selector, load and
// analyse buttons, two status lines and the update banner. A
// 50 ms poll mirrors the processor's picture, analysis progress, result and mode, and repaints only
// what changed. Everything here runs on the message thread.
class PrismoraEditor : public juce::AudioProcessorEditor, public juce::Timer, public VersionChecker::Listener
{
public:
    static constexpr int kWidth = 1100;
    static constexpr int kHeight = 720;
    static constexpr int kNumKnobs = 19;
    // Where the picture (and the response view in its place) sits in the window.
    static juce::Rectangle<int> pictureBounds() noexcept { return { 16, 45, 1068, 271 }; }

    explicit PrismoraEditor (PrismoraProcessor&);
    ~PrismoraEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void versionStatusChanged (VersionChecker::UpdateStatus newStatus) override;
    void timerCallback() override;

    void mouseDown (const juce::MouseEvent&) override;

    void openImageChooser();

    // Shows the RESPONSE view in the picture's place, or the picture again.
    void showResponse (bool shouldShow);
    bool isShowingResponse() const noexcept { return responseView.isVisible(); }
    // How often the view's values have been worked out: only while it shows, and only when what
    // they depend on changed.
    int getResponseComputations() const noexcept { return responseComputations; }

    // The menu a right-click on the header opens: "Check for updates daily", ticked while update
    // checks are on; choosing it flips the stored switch for every instance.
    juce::PopupMenu createHeaderMenu();

    // Knob 0..18 in the order of the layout table (decay first, then by rows; duck release last).
    PrismoraKnob& getKnob (int index);

    // What the pre-delay knob shows while synced: the note and its time at bpm, and "max" when the
    // note is longer than the pre-delay can be. Empty for Off.
    static juce::String syncedPreDelayText (int choice, double bpm);

    // Shows the window as if an analysis were running at the given progress, for previews of that
    // state; an empty value returns to the analyser's own state.
    void showAnalysisInProgress (std::optional<float> progress);

    // The children are public so that previews and tests can reach them; only the editor writes them.
    PrismoraLookAndFeel lookAndFeel;
    ImageDisplayComponent imageDisplay;
    ModeSelector modeSelector;
    juce::TextButton loadButton { "LOAD IMAGE" };
    juce::TextButton analyseButton { "ANALYSE" };
    // Switches the panel between the picture and what is heard (responseView, at the same place).
    juce::TextButton responseButton { "RESPONSE" };
    ResponseView responseView;
    std::array<PrismoraKnob, 13> knobs;
    HarmonicLockToggle harmonicLockToggle;
    std::array<PrismoraKnob, 2> modulationKnobs;
    // The wet cuts and the ducking: the third row.
    std::array<PrismoraKnob, 4> toneKnobs;
    // Under the decay knob: holds the sounding tail.
    juce::TextButton freezeButton { "FREEZE" };
    // Under the pre-delay knob: Off or the note the pre-delay follows.
    juce::ComboBox syncSelector;
    juce::Label statusLabel;
    juce::Label modeLabel;
    // At the header's right end, beside the mode selector and clear of the banner's area.
    PresetButton presetButton;
    VersionBanner versionBanner;
    std::unique_ptr<juce::FileChooser> fileChooser;
    int bannerHeight = 0;
    // Shows the knobs' parameter names; a child of the editor, so it stays inside the host's window.
    juce::TooltipWindow tooltipWindow { this, 700 };

private:
    void bindKnob (int index);
    void bindFreezeAndSync();
    bool isAnalysing() const;
    float analysisProgressNow() const;
    juce::uint32 statusDotColour() const;
    // While the view shows: works out its values again when the analysis, the early pattern or a
    // parameter they depend on has changed since the last time.
    void refreshResponse();

    PrismoraProcessor& prismora;
    std::optional<float> previewProgress;
    // What the window last showed, so that the poll repaints only on a change.
    std::optional<std::uint32_t> mirroredResultGeneration;
    juce::uint32 shownStatusDot = 0;

    // What the RESPONSE view was last worked out from.
    struct ResponseInputs
    {
        std::uint32_t analysisGeneration = 0;
        int patternLoads = -1;
        double sampleRate = 0.0;
        std::array<float, 7> parameters {};

        bool operator== (const ResponseInputs& other) const noexcept
        {
            return analysisGeneration == other.analysisGeneration && patternLoads == other.patternLoads &&
                   sampleRate == other.sampleRate && parameters == other.parameters;
        }
    };
    std::optional<ResponseInputs> responseInputs;
    int responseComputations = 0;

    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> freezeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> syncAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrismoraEditor)
};
