#include "ui/PluginEditor.h"

#include "analysis/AnalysisMode.h"
#include "dsp/BandDecayEstimate.h"
#include "dsp/PreDelaySync.h"
#include "plugin/AnalysisBlend.h"

#include <algorithm>
#include <cstddef>

namespace
{
using Palette = PrismoraLookAndFeel;

struct KnobLayout
{
    const char* caption;
    const char* parameterID;
    int x, y, w, h;
};

// Upper row: the reverb. Middle row: image influence, shimmer and modulation. Lower row: the wet
// cuts and the ducking. The decay, pre-delay and shimmer-pitch knobs are shorter so that the freeze
// toggle, the sync selector and the harmonic-lock toggle fit under them.
constexpr KnobLayout kKnobLayouts[PrismoraEditor::kNumKnobs] = {
    { "decay", "decayTime", 16, 372, 118, 74 },         { "pre-dly", "preDelay", 134, 372, 118, 74 },
    { "e.refl", "earlyReflMix", 252, 372, 118, 92 },    { "diffusion", "diffusion", 370, 372, 118, 92 },
    { "width", "stereoWidth", 488, 372, 118, 92 },      { "hf damp", "hfDamping", 606, 372, 118, 92 },
    { "lf damp", "lfDamping", 724, 372, 118, 92 },      { "wet", "wetDryMix", 842, 372, 118, 92 },
    { "out gain", "outputGain", 960, 372, 118, 92 },    { "influence", "imageInfluence", 16, 483, 178, 92 },
    { "shimmer", "shimmerAmount", 194, 483, 178, 92 },  { "shm pitch", "shimmerPitch", 372, 483, 178, 74 },
    { "shm decay", "shimmerDecay", 550, 483, 178, 92 }, { "mod depth", "modDepth", 728, 483, 178, 92 },
    { "mod rate", "modRate", 906, 483, 178, 92 },       { "low cut", "lowCut", 16, 594, 267, 92 },
    { "high cut", "highCut", 283, 594, 267, 92 },       { "ducking", "duckAmount", 550, 594, 267, 92 },
    { "duck rel", "duckRelease", 817, 594, 267, 92 },
};

constexpr int kRuleRows[] = { 44, 316, 353, 464, 575, 686 };

// Under the short knobs, clear of them and of the rule below.
const juce::Rectangle<int> kFreezeBounds (35, 446, 80, 18);
const juce::Rectangle<int> kSyncBounds (148, 446, 90, 18);
const juce::Rectangle<int> kHarmonicLockBounds (421, 557, 80, 18);

// The mode selector sits at the right of the header. The banner shares the header with it and
// stops a gap short of it, so that the modes stay reachable while an update is announced.
const juce::Rectangle<int> kModeSelectorBounds (788, 8, 296, 28);
constexpr int kBannerGap = 8;
const juce::Rectangle<int> kPresetButtonBounds (1085, 8, 14, 28);
constexpr int kBannerHeight = 36;

const juce::Rectangle<float> kStatusDot (16.0f, 699.5f, 7.0f, 7.0f);

// The parameters the RESPONSE view's values depend on.
const std::array<const char*, 7> kResponseParameters { "decayTime",      "hfDamping",    "lfDamping", "modDepth",
                                                       "imageInfluence", "earlyReflMix", "modRate" };

void configureStatusLabel (juce::Label& label, juce::Justification justification)
{
    label.setFont (Palette::makeFont (10.0f));
    label.setColour (juce::Label::textColourId, juce::Colour (Palette::kSecondaryText));
    label.setJustificationType (justification);
}
} // namespace

PrismoraEditor::PrismoraEditor (PrismoraProcessor& p) : juce::AudioProcessorEditor (p), presetButton (p), prismora (p)
{
    setLookAndFeel (&lookAndFeel);

    bannerHeight = versionBanner.isAnnouncing() ? kBannerHeight : 0;
    setResizable (false, false);
    setSize (kWidth, kHeight);

    // After the banner, which registered itself while it was built.
    VersionChecker::getInstance().addListener (this);

    modeSelector.attachToParameter (prismora.getValueTreeState(), "analysisMode");
    addAndMakeVisible (modeSelector);

    imageDisplay.onImageDropped = [this] (const juce::File& file) { prismora.loadImage (file); };
    imageDisplay.setInterceptsMouseClicks (true, true);
    addAndMakeVisible (imageDisplay);
    responseView.forwardDropsTo (&imageDisplay);
    addChildComponent (responseView);

    loadButton.onClick = [this] { openImageChooser(); };
    analyseButton.onClick = [this] { prismora.triggerAnalysis(); };
    addAndMakeVisible (loadButton);
    addAndMakeVisible (analyseButton);
    responseButton.setClickingTogglesState (true);
    responseButton.onClick = [this] { showResponse (responseButton.getToggleState()); };
    addAndMakeVisible (responseButton);

    for (int i = 0; i < 13; ++i)
        bindKnob (i);
    harmonicLockToggle.attachToParameter (prismora.getValueTreeState(), "shimmerHarmonicLock");
    addAndMakeVisible (harmonicLockToggle);
    for (int i = 13; i < kNumKnobs; ++i)
        bindKnob (i);
    bindFreezeAndSync();

    configureStatusLabel (statusLabel, juce::Justification::centredLeft);
    configureStatusLabel (modeLabel, juce::Justification::centredRight);
    addAndMakeVisible (statusLabel);
    addAndMakeVisible (modeLabel);
    statusLabel.setText ("No image loaded", juce::dontSendNotification);
    modeLabel.setText (AnalysisModes::nameOf (AnalysisMode::Chromatic), juce::dontSendNotification);
    addAndMakeVisible (presetButton);

    if (prismora.getImage().isValid())
    {
        imageDisplay.image = prismora.getImage();
        imageDisplay.repaint();
    }

    // The banner keeps its own visibility (hidden while no update is known or after "Later") and
    // lies above the header it paints over.
    addChildComponent (versionBanner);
    versionBanner.toFront (false);

    shownStatusDot = statusDotColour();

    resized();
    startTimer (50);
}

PrismoraEditor::~PrismoraEditor()
{
    VersionChecker::getInstance().removeListener (this);
    stopTimer();
    setLookAndFeel (nullptr);
    // Closes a chooser that is still open; its callback can no longer run.
    fileChooser.reset();
}

PrismoraKnob& PrismoraEditor::getKnob (int index)
{
    jassert (index >= 0 && index < kNumKnobs);
    if (index < 13)
        return knobs[(size_t) index];
    return index < 15 ? modulationKnobs[(size_t) (index - 13)] : toneKnobs[(size_t) (index - 15)];
}

juce::String PrismoraEditor::syncedPreDelayText (int choice, double bpm)
{
    if (PreDelaySync::beatsOf (choice) <= 0.0)
        return {};
    const double noteMs = PreDelaySync::noteMs (choice, bpm);
    const double usedMs = PreDelaySync::preDelayMs (choice, bpm);
    const auto time = usedMs < 100.0 ? juce::String (usedMs, 1) : juce::String (juce::roundToInt (usedMs));
    return juce::String (PreDelaySync::kChoiceNames[(size_t) choice]) + juce::String::fromUTF8 (" \xc2\xb7 ") + time +
           " ms" + (noteMs > usedMs ? " max" : "");
}

void PrismoraEditor::bindKnob (int index)
{
    auto& knob = getKnob (index);
    const auto& layout = kKnobLayouts[index];
    addAndMakeVisible (knob);
    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        prismora.getValueTreeState(), layout.parameterID, knob.slider);
    // After the attachment, which gives the slider the parameter's text for the value.
    knob.setCaption (layout.caption);
    if (auto* parameter = prismora.getValueTreeState().getParameter (layout.parameterID))
        knob.setTooltip (parameter->getName (64));
}

void PrismoraEditor::bindFreezeAndSync()
{
    auto& state = prismora.getValueTreeState();
    freezeButton.setClickingTogglesState (true);
    addAndMakeVisible (freezeButton);
    freezeAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "freeze", freezeButton);

    // The attachment maps item i + 1 to choice i, so the items follow the parameter's choices.
    for (std::size_t i = 0; i < PreDelaySync::kChoiceNames.size(); ++i)
        syncSelector.addItem (PreDelaySync::kChoiceNames[i], (int) i + 1);
    syncSelector.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (syncSelector);
    syncAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, "preDelaySync", syncSelector);

    if (auto* parameter = state.getParameter ("freeze"))
        freezeButton.setTooltip (parameter->getName (64));
    if (auto* parameter = state.getParameter ("preDelaySync"))
        syncSelector.setTooltip (parameter->getName (64));
}

//==============================================================================
void PrismoraEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (Palette::kBackground));

    g.setColour (juce::Colour (Palette::kRule));
    for (int y : kRuleRows)
        g.fillRect (0, y, kWidth, 1);

    g.setColour (juce::Colour (Palette::kAccent));
    g.fillEllipse (16.0f, 18.0f, 8.0f, 8.0f);

    g.setColour (juce::Colour (Palette::kPrimaryText));
    g.setFont (Palette::makeFont (13.0f, true));
    g.drawText ("PRISMORA", 30, 4, 160, 20, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (Palette::kDimText));
    g.setFont (Palette::makeFont (10.0f));
    g.drawText ("image-driven reverb", 30, 26, 200, 13, juce::Justification::centredLeft, true);

    g.setFont (Palette::makeFont (9.0f, true));
    g.drawText ("REVERB", 16, 358, 1068, 11, juce::Justification::left, true);
    g.drawText ("IMAGE", 16, 469, 178, 11, juce::Justification::left, true);
    g.drawText ("SHIMMER  /  MODULATION", 200, 469, 884, 11, juce::Justification::left, true);
    g.drawText ("TONE", 16, 580, 534, 11, juce::Justification::left, true);
    g.drawText ("DUCKING", 556, 580, 528, 11, juce::Justification::left, true);

    g.setColour (juce::Colour (Palette::kRule));
    g.drawLine (194.0f, 473.0f, 194.0f, 567.0f, 1.0f);
    g.drawLine (550.0f, 584.0f, 550.0f, 678.0f, 1.0f);

    g.setColour (juce::Colour (statusDotColour()));
    g.fillEllipse (kStatusDot);
}

void PrismoraEditor::resized()
{
    bannerHeight = versionBanner.isAnnouncing() ? kBannerHeight : 0;
    versionBanner.setBounds (0, 0, kModeSelectorBounds.getX() - kBannerGap, bannerHeight);
    modeSelector.setBounds (kModeSelectorBounds);
    imageDisplay.setBounds (pictureBounds());
    responseView.setBounds (imageDisplay.getBounds());
    loadButton.setBounds (16, 322, 118, 26);
    analyseButton.setBounds (142, 322, 88, 26);
    responseButton.setBounds (238, 322, 96, 26);

    for (int i = 0; i < kNumKnobs; ++i)
    {
        const auto& layout = kKnobLayouts[i];
        getKnob (i).setBounds (layout.x, layout.y, layout.w, layout.h);
    }

    harmonicLockToggle.setBounds (kHarmonicLockBounds);
    freezeButton.setBounds (kFreezeBounds);
    syncSelector.setBounds (kSyncBounds);
    statusLabel.setBounds (30, 687, 500, 33);
    modeLabel.setBounds (884, 687, 200, 33);
    presetButton.setBounds (kPresetButtonBounds);
}

//==============================================================================
bool PrismoraEditor::isAnalysing() const
{
    return previewProgress.has_value() || prismora.getAnalyser().isThreadRunning();
}

float PrismoraEditor::analysisProgressNow() const
{
    return previewProgress.has_value() ? *previewProgress : prismora.getAnalyser().progress.load();
}

void PrismoraEditor::showAnalysisInProgress (std::optional<float> progress) { previewProgress = progress; }

juce::uint32 PrismoraEditor::statusDotColour() const
{
    if (isAnalysing())
        return 0xffc07060;
    return prismora.getImage().isValid() ? Palette::kAccent : Palette::kDimText;
}

void PrismoraEditor::timerCallback()
{
    // Each part repaints only when what it shows has changed, so an idle window paints nothing; the
    // labels repaint themselves only when their text changes.
    // While a picture loads, its status stands in for the analysis it will start.
    const bool analysing = isAnalysing() && !prismora.isLoadingImage();
    const float progress = analysing ? analysisProgressNow() : -1.0f;
    if (progress != imageDisplay.analysisProgress)
    {
        imageDisplay.analysisProgress = progress;
        imageDisplay.repaint();
    }

    // A new mode's reading: until it is installed, the result heard stays on show and says so.
    const bool readingAgain = prismora.isReadingAgainForMode();
    if (analysing)
    {
        statusLabel.setText ((readingAgain ? "Reading the picture again  " : "Analysing  ") +
                                 juce::String ((int) (progress * 100.0f)) + "%",
                             juce::dontSendNotification);
    }
    else
    {
        if (prismora.getImage().isValid() && prismora.getImage() != imageDisplay.image)
        {
            imageDisplay.image = prismora.getImage();
            imageDisplay.repaint();
        }

        // The record holds the whole impulse response: copied once per installed result.
        if (prismora.getAnalysis().valid && mirroredResultGeneration != prismora.getAnalysisGeneration())
        {
            imageDisplay.analysisResult = prismora.getAnalysis();
            mirroredResultGeneration = prismora.getAnalysisGeneration();
            imageDisplay.repaint();
        }

        // A restored session whose picture file is gone still carries its analysis: say so.
        const char* status = prismora.isLoadingImage()       ? "Loading\xe2\x80\xa6"
                             : readingAgain                  ? "Reading the picture again\xe2\x80\xa6"
                             : prismora.getImage().isValid() ? "Image loaded"
                             : prismora.isAnalysisRestoredWithoutImage()
                                 ? "Image missing \xe2\x80\x93 analysis restored"
                                 : "No image loaded";
        // A picture refused for its size says so until the next load has an outcome.
        const bool showRefusal = prismora.getLoadRefusal().isNotEmpty() && !prismora.isLoadingImage();
        statusLabel.setText (showRefusal ? prismora.getLoadRefusal() : juce::String::fromUTF8 (status),
                             juce::dontSendNotification);
    }

    // The diagram and its name are those of the mode the shown result came from; the mode buttons
    // show the mode asked for. Before any result, both follow the parameter.
    const int asked = (int) prismora.getValueTreeState().getRawParameterValue ("analysisMode")->load();
    const int mode = AnalysisModes::indexOf (
        AnalysisModes::fromIndex (imageDisplay.analysisResult.valid ? imageDisplay.analysisResult.mode : asked));
    if (mode != imageDisplay.displayMode)
    {
        imageDisplay.displayMode = mode;
        imageDisplay.repaint();
    }
    modeLabel.setText (AnalysisModes::kNames[(size_t) mode], juce::dontSendNotification);

    // A synced pre-delay follows the host's tempo, not the knob; its selector is lit while it does.
    const int syncChoice = (int) prismora.getValueTreeState().getRawParameterValue ("preDelaySync")->load();
    getKnob (1).setStandIn (syncedPreDelayText (syncChoice, prismora.getSyncTempo()));
    // setColour repaints only on a change.
    syncSelector.setColour (juce::ComboBox::textColourId,
                            juce::Colour (syncChoice > 0 ? Palette::kAccent : Palette::kSecondaryText));

    versionBanner.refresh();

    // Hidden, the view costs nothing: its values wait until it shows.
    if (responseView.isVisible())
        refreshResponse();

    const auto dot = statusDotColour();
    if (dot != shownStatusDot)
    {
        shownStatusDot = dot;
        repaint (kStatusDot.getSmallestIntegerContainer().expanded (1));
    }
}

void PrismoraEditor::showResponse (bool shouldShow)
{
    responseButton.setToggleState (shouldShow, juce::dontSendNotification);
    imageDisplay.setVisible (!shouldShow);
    responseView.setVisible (shouldShow);
    if (shouldShow)
        refreshResponse();
}

void PrismoraEditor::refreshResponse()
{
    auto& state = prismora.getValueTreeState();
    const auto& early = prismora.getEarlyReflections();
    ResponseInputs inputs;
    inputs.analysisGeneration = prismora.getAnalysisGeneration();
    inputs.patternLoads = early.getLoadCount();
    inputs.sampleRate = prismora.getSampleRate();
    for (size_t i = 0; i < kResponseParameters.size(); ++i)
        inputs.parameters[i] = state.getRawParameterValue (kResponseParameters[i])->load();
    if (responseInputs == inputs)
        return;

    const bool patternChanged =
        !responseInputs.has_value() || responseInputs->analysisGeneration != inputs.analysisGeneration ||
        responseInputs->patternLoads != inputs.patternLoads || responseInputs->sampleRate != inputs.sampleRate;
    responseInputs = inputs;
    ++responseComputations;

    // The knobs as a block reads them, with the installed picture blended in as the audio thread does.
    BlockParameters params;
    params.decayTime = inputs.parameters[0];
    params.hfDamping = inputs.parameters[1];
    params.lfDamping = inputs.parameters[2];
    params.modDepth = inputs.parameters[3];
    params.imageInfluence = inputs.parameters[4];
    params.earlyReflMix = inputs.parameters[5];
    params.modRate = inputs.parameters[6];
    const float influence = params.imageInfluence * 0.01f;
    const auto& analysis = prismora.getAnalysis();
    if (analysis.valid && influence > 0.0f)
        AnalysisBlend::apply (params, analysis, influence);
    responseView.setBandDecays (BandDecayEstimate::compute (params, inputs.sampleRate));

    auto echogram = responseView.getEchogram();
    if (patternChanged)
    {
        // The stereo pattern exactly as the early path plays it.
        const auto heard = early.getHeardPattern();
        const int n = (int) std::min (heard.left.size(), heard.right.size());
        echogram = ResponseView::makeEchogram (heard.left.data(), heard.right.data(), n, heard.sampleRate);
    }
    // The path runs only with a picture, influence and e.refl all above zero.
    const char* silentBecause = !analysis.valid               ? "No picture analysed: no early reflections"
                                : influence <= 0.0f           ? "Not heard: influence at 0 %"
                                : params.earlyReflMix <= 0.0f ? "Not heard: e.refl at 0 %"
                                                              : "";
    responseView.setEarlyPattern (echogram, silentBecause);
}

//==============================================================================
void PrismoraEditor::versionStatusChanged (VersionChecker::UpdateStatus)
{
    // The checker calls its newest listener first, so the banner may not have taken the status yet;
    // when it does, it lays the editor out again (resized() sizes it from the banner's own state).
    resized();
    repaint();
}

void PrismoraEditor::mouseDown (const juce::MouseEvent& e)
{
    // The header is the strip above the first rule; its buttons take their own clicks.
    if (e.mods.isPopupMenu() && e.y < kRuleRows[0])
        createHeaderMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition());
}

juce::PopupMenu PrismoraEditor::createHeaderMenu()
{
    auto& checker = VersionChecker::getInstance();
    const bool checksOn = !checker.areChecksOff();

    juce::PopupMenu menu;
    menu.addItem ("Check for updates daily", true, checksOn,
                  [checksOn] { VersionChecker::getInstance().setChecksOff (checksOn); });
    return menu;
}

void PrismoraEditor::openImageChooser()
{
    // Without zenity or kdialog there is no native dialog on Linux; the framework's own browser
    // then stands in, so LOAD IMAGE always opens something.
    const bool useNative = juce::FileChooser::isPlatformDialogAvailable();
    fileChooser = std::make_unique<juce::FileChooser> (
        "Load Image", juce::File::getSpecialLocation (juce::File::userPicturesDirectory),
        "*.png,*.jpg,*.jpeg,*.bmp,*.gif", useNative);

    // The chooser is owned by the editor and drops its callback when destroyed, so `this` is safe.
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser)
                              {
                                  const auto file = chooser.getResult();
                                  if (file.existsAsFile())
                                      prismora.loadImage (file);
                              });
}

// Defined beside the editor, so that the processor's own files never include the editor's.
juce::AudioProcessorEditor* PrismoraProcessor::createEditor() { return new PrismoraEditor (*this); }
