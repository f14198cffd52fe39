/*
 * Drives the real plugin window against a real processor and checks what a user would meet:
 * layout, pixel colours, status text, menus, the update banner and the cost of repainting. A test
 * typically changes something on the processor and then calls timerCallback by hand, since that
 * poll carries the picture, progress, result and mode to the child components. Parameter changes
 * reach the knobs without it. Picture loads, analyses and button clicks finish through the message
 * loop, so those tests pump it until a condition holds. The last group records repaint requests,
 * to show that a poll without a change costs nothing.
 */
#include "ui/PluginEditor.h"
#include "dsp/BandDecayEstimate.h"
#include "plugin/FactoryPresets.h"
#include "plugin/ImageDecoder.h"
#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "plugin/UpdateSettings.h"
#include "support/PictureFiles.h"
#include "support/PrismoraProcessorTestAccess.h"
#include "support/RepaintRecorder.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using uitest::pixelIs;

namespace
{
// The expected colours are written out here instead of being read from the editor, so a change to
// its palette makes these tests fail.
const juce::Colour kBackground (0xff1a1a1a);
const juce::Colour kRule (0xff3a3a3a);
const juce::Colour kAccent (0xff7fb5b5);
// The status dot takes this colour while analysis progress is being shown, kAccent once a picture
// is loaded, and kIdle while there is none.
const juce::Colour kAnalysing (0xffc07060);
const juce::Colour kIdle (0xff4a4a4a);

// Holds one processor and at most one open editor. The processor exists before the test body runs
// but the editor does not, so a test can put parameters, a picture or a result in place first and
// see how a window opened later picks them up.
class PluginEditorTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        processor = std::make_unique<PrismoraProcessor>();
    }

    void TearDown() override
    {
        // The editor was built on a reference to the processor, so it has to be destroyed first.
        // The base class is torn down last, mirroring SetUp, where it came first.
        editor.reset();
        processor.reset();
        UiTest::TearDown();
    }

    PrismoraEditor& open()
    {
        // The new editor is built before the assignment destroys an old one, so two would exist
        // for a moment. A test that reopens the window therefore resets the pointer first. The
        // returned reference is dead once the editor is reset or replaced.
        editor = std::make_unique<PrismoraEditor> (*processor);
        return *editor;
    }

    juce::Image pollAndSnapshot()
    {
        // One poll run by hand brings the window up to date with the processor, so the picture
        // taken next does not depend on when a timer fires.
        editor->timerCallback();
        return uitest::snapshot (*editor);
    }

    // The point lies inside the 7 by 7 dot whose corner is at (16, 699). Because this polls before
    // it looks, callers can read the status label straight afterwards and get the text that
    // belongs to the same moment.
    juce::Colour statusDot() { return pollAndSnapshot().getPixelAt (19, 703); }

    // Delivers a result the way the analyser does, and lets the processor install it.
    void installResult (const ImageAnalysisResult& result)
    {
        processor->receiveAnalysisResult (result);
        // Called directly in place of the message loop, so the result is installed by the time
        // this returns and the next poll can find it.
        processor->handleAsyncUpdate();
    }

    // Declared before the editor because members are destroyed in reverse order: the editor would
    // still go first if the pointers were left to clean up by themselves.
    std::unique_ptr<PrismoraProcessor> processor;
    std::unique_ptr<PrismoraEditor> editor;
};
} // namespace

TEST_F (PluginEditorTest, FixedWindowWithBackgroundRulesAndHeader)
{
    auto& e = open();
    EXPECT_EQ (e.getWidth(), 1100);
    EXPECT_EQ (e.getHeight(), 720);
    EXPECT_FALSE (e.isResizable());

    const auto shot = pollAndSnapshot();
    EXPECT_TRUE (pixelIs (shot, 5, 100, kBackground));
    EXPECT_TRUE (pixelIs (shot, 1095, 300, kBackground));
    EXPECT_TRUE (pixelIs (shot, 600, 22, kBackground));

    // The lines that divide the window, each one pixel high and reaching both edges. They meet the
    // controls exactly: the picture panel covers y 45 to 426, between the first two, and the
    // status text starts at 687, just under the last.
    for (int y : { 44, 427, 464, 575, 686 })
    {
        SCOPED_TRACE (y);
        for (int x : { 0, 5, 1095, 1099 })
            EXPECT_TRUE (pixelIs (shot, x, y, kRule));
        // Looked at near the left edge only, since from x 16 onwards controls can touch a line.
        // The picture panel, for one, begins on the row right below y 44.
        EXPECT_TRUE (pixelIs (shot, 5, y - 1, kBackground));
        EXPECT_TRUE (pixelIs (shot, 5, y + 1, kBackground));
    }

    EXPECT_TRUE (pixelIs (shot, 20, 22, kAccent)); // header dot
    EXPECT_TRUE (pixelIs (shot, 12, 22, kBackground));

    // The title is drawn in primary text colour in its box.
    bool title = false;
    // Text is antialiased and its exact shape depends on the font, so no single pixel can be
    // relied on. One pixel within 8 of the text colour anywhere in the upper part of the box is
    // enough.
    for (int y = 6; y < 22; ++y)
        for (int x = 30; x < 110; ++x)
            title = title || uitest::sameColour (shot.getPixelAt (x, y), juce::Colour (0xffd5d5d5), 8);
    EXPECT_TRUE (title);
}

TEST_F (PluginEditorTest, ControlsSitWhereTheLayoutPutsThem)
{
    auto& e = open();

    struct Row
    {
        const char* caption;
        const char* parameterID;
        juce::Rectangle<int> bounds;
    };
    // Listed in the editor's knob order, so the position in this table is the index for getKnob;
    // other tests rely on it when they take 1 for pre-delay and 4 for width. The first row is nine
    // knobs of 118 from x 16 to 1078, the second six of 178 from 16 to 1084. The shimmer pitch
    // knob is 16 pixels shorter than its neighbours, to make room for the harmonic lock toggle.
    const Row rows[PrismoraEditor::kNumKnobs] = {
        { "decay", "decayTime", { 16, 483, 118, 92 } },         { "pre-dly", "preDelay", { 134, 483, 118, 92 } },
        { "e.refl", "earlyReflMix", { 252, 483, 118, 92 } },    { "diffusion", "diffusion", { 370, 483, 118, 92 } },
        { "width", "stereoWidth", { 488, 483, 118, 92 } },      { "hf damp", "hfDamping", { 606, 483, 118, 92 } },
        { "lf damp", "lfDamping", { 724, 483, 118, 92 } },      { "wet", "wetDryMix", { 842, 483, 118, 92 } },
        { "out gain", "outputGain", { 960, 483, 118, 92 } },    { "influence", "imageInfluence", { 16, 594, 178, 92 } },
        { "shimmer", "shimmerAmount", { 194, 594, 178, 92 } },  { "shm pitch", "shimmerPitch", { 372, 594, 178, 76 } },
        { "shm decay", "shimmerDecay", { 550, 594, 178, 92 } }, { "mod depth", "modDepth", { 728, 594, 178, 92 } },
        { "mod rate", "modRate", { 906, 594, 178, 92 } },
    };

    for (int i = 0; i < PrismoraEditor::kNumKnobs; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.caption);
        auto& knob = e.getKnob (i);
        EXPECT_EQ (knob.getBounds(), row.bounds);
        EXPECT_EQ (knob.label.getText(), row.caption);
        // Child bounds are relative to the knob. A knob of 118 by 92 has its slider at (1, 1) with
        // size 116 by 72 and its caption at y 74, 18 high, which ends exactly on the knob's lower
        // edge.
        EXPECT_EQ (knob.slider.getBounds(),
                   juce::Rectangle<int> (1, 1, row.bounds.getWidth() - 2, row.bounds.getHeight() - 20));
        EXPECT_EQ (knob.label.getBounds(),
                   juce::Rectangle<int> (0, row.bounds.getHeight() - 18, row.bounds.getWidth(), 18));

        // Bound to its parameter: the slider spans the parameter's range.
        auto* parameter = processor->getValueTreeState().getParameter (row.parameterID);
        // Stops the test here, because a misspelt ID gives a null pointer and the next lines read
        // through it.
        ASSERT_NE (parameter, nullptr);
        EXPECT_FLOAT_EQ ((float) knob.slider.getMinimum(), parameter->getNormalisableRange().start);
        EXPECT_FLOAT_EQ ((float) knob.slider.getMaximum(), parameter->getNormalisableRange().end);
    }

    EXPECT_EQ (e.modeSelector.getBounds(), juce::Rectangle<int> (788, 8, 296, 28));
    EXPECT_EQ (e.imageDisplay.getBounds(), juce::Rectangle<int> (16, 45, 1068, 382));
    EXPECT_EQ (e.loadButton.getBounds(), juce::Rectangle<int> (16, 433, 118, 26));
    EXPECT_EQ (e.analyseButton.getBounds(), juce::Rectangle<int> (142, 433, 88, 26));
    EXPECT_EQ (e.harmonicLockToggle.getBounds(), juce::Rectangle<int> (421, 668, 80, 18));
    EXPECT_EQ (e.statusLabel.getBounds(), juce::Rectangle<int> (30, 687, 500, 33));
    EXPECT_EQ (e.modeLabel.getBounds(), juce::Rectangle<int> (884, 687, 200, 33));

    // The toggle lies over the bottom of the short knob and is drawn above it: FREE lit, TUNED not.
    const auto shot = pollAndSnapshot();
    // Both points are on the toggle's top row, one in its left half and one in its right. The
    // short knob reaches down to y 670 and the toggle starts at 668, so this row belongs to both,
    // and the colours show which of them is painted last.
    EXPECT_TRUE (pixelIs (shot, 440, 668, kAccent, 2));
    EXPECT_TRUE (pixelIs (shot, 480, 668, kRule, 2));
}

TEST_F (PluginEditorTest, DoubleClickingAKnobRestoresItsParameterDefault)
{
    auto& e = open();
    // The same order as the knobs, so that ids[i] names the parameter that getKnob (i) is attached
    // to.
    const char* ids[] = { "decayTime",     "preDelay",     "earlyReflMix", "diffusion",  "stereoWidth",
                          "hfDamping",     "lfDamping",    "wetDryMix",    "outputGain", "imageInfluence",
                          "shimmerAmount", "shimmerPitch", "shimmerDecay", "modDepth",   "modRate" };

    for (int i = 0; i < PrismoraEditor::kNumKnobs; ++i)
    {
        SCOPED_TRACE (ids[i]);
        auto& slider = e.getKnob (i).slider;
        auto* parameter = processor->getValueTreeState().getParameter (ids[i]);
        // The parameter reports its default on the 0 to 1 scale while the slider works in real
        // units, so it has to be converted before the two can be compared.
        const float defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
        EXPECT_NEAR (slider.getDoubleClickReturnValue(), defaultValue, 1.0e-4);

        // Moves the parameter away from its default first, as otherwise a double click that did
        // nothing would pass. The slider is checked at once, with no poll in between, which also
        // shows that it is attached to this parameter.
        parameter->setValueNotifyingHost (0.9f);
        ASSERT_NEAR (slider.getValue(), parameter->convertFrom0to1 (0.9f), 1.0e-3);

        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> centre = slider.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        // A hand-made event with a click count of 2 at the slider's centre, passed straight to the
        // handler, so no real mouse or visible window is needed.
        const juce::MouseEvent doubleClick (source, centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now,
                                            centre, now, 2, false);
        slider.mouseDoubleClick (doubleClick);

        // Looks at both ends of the chain: the parameter's normalised value, and the value in real
        // units that the state tree publishes for reading elsewhere.
        EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1.0e-4);
        EXPECT_NEAR (processor->getValueTreeState().getRawParameterValue (ids[i])->load(), defaultValue, 1.0e-3);
    }
}

TEST_F (PluginEditorTest, WhileSyncedThePreDelayKnobIsDisabledAndShowsTheNoteAndItsTime)
{
    // Reports a tempo to the processor, as a host's transport does.
    struct Transport : juce::AudioPlayHead
    {
        double bpm = 120.0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            return info;
        }
    } transport;
    // The processor is given a pointer to this local object, so it has to be cleared before the
    // test returns, as the last line does.
    processor->setPlayHead (&transport);
    // Comes before the first processBlock, with the same block size of 64 samples that hostTempo
    // uses.
    processor->prepareToPlay (48000.0, 64);
    // The processor learns the tempo while it processes audio, so a new value counts only after a
    // block has run. One silent block is enough; the poll that follows in the loop then brings the
    // new time to the caption.
    const auto hostTempo = [this, &transport] (double bpm)
    {
        transport.bpm = bpm;
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);
    };

    auto& e = open();
    auto& knob = e.getKnob (1);
    auto* sync = processor->getValueTreeState().getParameter ("preDelaySync");
    auto* preDelay = processor->getValueTreeState().getParameter ("preDelay");
    // A value of its own for the knob, set while sync is still off. 35 ms matches none of the
    // synced times below, so it would be noticed if one of them were written over it.
    preDelay->setValueNotifyingHost (preDelay->convertTo0to1 (35.0f));

    // A quarter note lasts 60000 / BPM milliseconds. At 174 BPM that is 344.8, so a sixteenth is
    // 86.2; at 100 BPM a sixteenth is 150 and its triplet two thirds of that, 100. Times are held
    // to 1000 ms, and "max" is added only when the limit cuts something off. The order matters:
    // the row with 5000 BPM expects the 60 BPM of the row before it, where a thirty-second is 1000
    // / 8 = 125 ms.
    const struct
    {
        const char* note; // index by name, "" for off
        float choice;
        double bpm;
        const char* shown; // "" for the knob's own caption
    } cases[] = {
        { "1/8", 6.0f, 120.0, "1/8 \xc2\xb7 250 ms" },
        { "1/16", 4.0f, 174.0, "1/16 \xc2\xb7 86.2 ms" },
        { "1/16T", 3.0f, 100.0, "1/16T \xc2\xb7 100 ms" },
        { "1/4 at 30 BPM: two seconds, clamped", 7.0f, 30.0, "1/4 \xc2\xb7 1000 ms max" },
        { "1/4 at 60 BPM: exactly the longest", 7.0f, 60.0, "1/4 \xc2\xb7 1000 ms" },
        { "an unusable tempo keeps the last", 2.0f, 5000.0, "1/32 \xc2\xb7 125 ms" },
        { "off", 0.0f, 90.0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        sync->setValueNotifyingHost (sync->convertTo0to1 (c.choice));
        hostTempo (c.bpm);
        e.timerCallback();

        const auto shown = juce::String::fromUTF8 (c.shown);
        // An empty expected text stands for sync being off, the one case in which the knob can be
        // turned and carries its usual caption.
        EXPECT_EQ (knob.isEnabled(), shown.isEmpty());
        EXPECT_EQ (knob.label.getText(), shown.isEmpty() ? juce::String ("pre-dly") : shown);
        // The knob keeps its own value for when sync is turned off.
        EXPECT_NEAR (processor->getValueTreeState().getRawParameterValue ("preDelay")->load(), 35.0f, 1.0e-3f);
        EXPECT_NEAR (knob.slider.getValue(), 35.0, 1.0e-3);
    }
    // Has to happen before transport goes out of scope, or the processor, which lives until
    // TearDown, would keep a dangling pointer.
    processor->setPlayHead (nullptr);
}

TEST_F (PluginEditorTest, StatusFollowsPictureAndAnalysis)
{
    auto& e = open();
    EXPECT_EQ (e.statusLabel.getText(), "No image loaded");
    EXPECT_TRUE (pixelIs (pollAndSnapshot(), 19, 703, kIdle));
    EXPECT_EQ (e.statusLabel.getText(), "No image loaded");

    PrismoraProcessorTestAccess::setAnalysisRestoredWithoutImage (*processor,
                                                                  true); // a session restored without its picture file
    pollAndSnapshot();
    EXPECT_EQ (e.statusLabel.getText(), juce::String::fromUTF8 ("Image missing \xe2\x80\x93 analysis restored"));

    PrismoraProcessorTestAccess::setAnalysisRestoredWithoutImage (*processor, false);
    PrismoraProcessorTestAccess::showImage (*processor, uitest::solidImage (40, 20, juce::Colours::white));
    // statusDot polls before it samples, so the label and the picture panel checked next are
    // already up to date.
    EXPECT_TRUE (uitest::sameColour (statusDot(), kAccent, 0));
    EXPECT_EQ (e.statusLabel.getText(), "Image loaded");
    EXPECT_EQ (e.imageDisplay.image, processor->getImage());

    struct Case
    {
        float progress;
        const char* text;
    };
    // The percentage is cut off, not rounded: 0.999 is 99.9 percent and shows as 99, so the text
    // does not claim 100 while work is still going on.
    for (const auto& c :
         { Case { 0.0f, "Analysing  0%" }, Case { 0.05f, "Analysing  5%" }, Case { 0.999f, "Analysing  99%" } })
    {
        e.showAnalysisInProgress (c.progress);
        EXPECT_TRUE (uitest::sameColour (statusDot(), kAnalysing, 0)) << c.text;
        EXPECT_EQ (e.statusLabel.getText(), c.text);
        EXPECT_FLOAT_EQ (e.imageDisplay.analysisProgress, c.progress);
    }

    // An empty value means that no analysis is running, which is different from 0.0f, a run that
    // has just begun. The picture panel marks this state with a progress of -1.
    e.showAnalysisInProgress ({});
    EXPECT_TRUE (uitest::sameColour (statusDot(), kAccent, 0));
    EXPECT_EQ (e.statusLabel.getText(), "Image loaded");
    EXPECT_FLOAT_EQ (e.imageDisplay.analysisProgress, -1.0f);
}

TEST_F (PluginEditorTest, StatusSaysAPictureWasRefusedForItsSize)
{
    auto& e = open();
    PrismoraProcessorTestAccess::showImage (*processor, uitest::solidImage (40, 20, juce::Colours::white));
    const juce::TemporaryFile tooLarge (".png");
    // One pixel over the limit in width and only one pixel high, so it is the side length that
    // gets it refused, while the file stays tiny and quick to make.
    const auto png = PictureFiles::makeBlankPng (ImageDecoder::kMaxSide + 1, 1);
    ASSERT_TRUE (tooLarge.getFile().replaceWithData (png.data(), png.size()));

    // The refusal comes from the loader thread, through the message loop as a host runs it.
    processor->loadImage (tooLarge.getFile());
    // Waiting on isLoadingImage works for a refusal too, where no picture ever arrives to wait
    // for. The limit of 10000 milliseconds keeps a stuck loader from hanging the test.
    ASSERT_TRUE (MessagePump::runUntil ([&] { return !processor->isLoadingImage(); }, 10000));
    pollAndSnapshot();
    EXPECT_EQ (e.statusLabel.getText(), ImageDecoder::tooLargeMessage());
    // Whole, not squeezed or cut short: the look and feel draws captions at the font's height in the
    // default typeface.
    const auto textArea = e.statusLabel.getBorderSize().subtractedFrom (e.statusLabel.getLocalBounds());
    // Measures the text at the label's font height against the label's width less its border,
    // which is the room really left for drawing.
    EXPECT_LE (juce::Font (e.statusLabel.getFont().getHeight()).getStringWidthFloat (ImageDecoder::tooLargeMessage()),
               (float) textArea.getWidth());

    // The next load shows its progress rather than the old refusal, and its picture clears it.
    uitest::TemporaryPicture picture (64, 48, juce::Colours::orange);
    processor->loadImage (picture.getFile());
    // Polled before the message loop is pumped again. The new picture cannot have been delivered
    // yet, so the loading text is certain to be seen however fast the loader is.
    pollAndSnapshot();
    EXPECT_EQ (e.statusLabel.getText(), juce::String::fromUTF8 ("Loading\xe2\x80\xa6"));
    ASSERT_TRUE (MessagePump::runUntil ([&] { return !processor->isLoadingImage(); }, 10000));
    pollAndSnapshot();
    // Checks only that the refusal is gone. An analysis may have started by now, so the label can
    // show either its progress or the loaded text, depending on timing.
    EXPECT_NE (e.statusLabel.getText(), ImageDecoder::tooLargeMessage());
    EXPECT_TRUE (processor->getLoadRefusal().isEmpty());
}

TEST_F (PluginEditorTest, PollMirrorsARealAnalysisOfALoadedPicture)
{
    auto& e = open();
    uitest::TemporaryPicture picture (64, 48, juce::Colours::orange);
    processor->loadImage (picture.getFile());
    // Waits for the load by itself, without MessagePump, and the picture must be there as soon as
    // it returns.
    ASSERT_TRUE (processor->waitForImageLoad (10000));
    ASSERT_TRUE (processor->getImage().isValid());

    ASSERT_TRUE (MessagePump::runUntil (
        [&] { return processor->getAnalysis().valid && !processor->getAnalyser().isThreadRunning(); }, 10000));
    e.timerCallback();
    EXPECT_EQ (e.statusLabel.getText(), "Image loaded");
    EXPECT_EQ (e.imageDisplay.image, processor->getImage());
    EXPECT_TRUE (e.imageDisplay.analysisResult.valid);
    EXPECT_FLOAT_EQ (e.imageDisplay.analysisProgress, -1.0f);
}

TEST_F (PluginEditorTest, PollCopiesTheInstalledResultAndFollowsLaterOnes)
{
    auto& e = open();
    PrismoraProcessorTestAccess::showImage (*processor, uitest::solidImage (40, 20, juce::Colours::white));

    ImageAnalysisResult result;
    result.brightness = 0.8f;
    // 44100 samples at 22050 Hz make two seconds of response. The exact length is checked after
    // the poll, to show that the whole buffer came across and not just the scalar values.
    result.impulseResponse.assign (44100, 0.25f);
    result.impulseResponseSampleRate = 22050.0;
    installResult (result);
    e.timerCallback();
    EXPECT_TRUE (e.imageDisplay.analysisResult.valid);
    EXPECT_FLOAT_EQ (e.imageDisplay.analysisResult.brightness, 0.8f);
    EXPECT_EQ (e.imageDisplay.analysisResult.impulseResponse.size(), 44100u);

    // Changes one number and keeps the response the same, so the editor has to notice that a
    // result was installed and cannot go by the buffer's length or contents.
    result.brightness = 0.1f;
    installResult (result);
    e.timerCallback();
    EXPECT_FLOAT_EQ (e.imageDisplay.analysisResult.brightness, 0.1f);
}

TEST_F (PluginEditorTest, ModeLabelTruncatesAndClampsTheRawMode)
{
    auto& e = open();
    auto* raw = processor->getValueTreeState().getRawParameterValue ("analysisMode");

    struct Case
    {
        float raw;
        int mode;
        const char* name;
    };
    const Case cases[] = {
        { 0.0f, 0, "Chromatic" },  { 1.2f, 1, "Structural" }, { 2.0f, 2, "Spectral" }, { 3.9f, 3, "Textural" },
        { -0.5f, 0, "Chromatic" }, { -2.0f, 0, "Chromatic" }, { 7.0f, 3, "Textural" },
    };
    for (const auto& c : cases)
    {
        // Written straight into the published value, because the parameter's own setter would
        // confine it to its range. This is how fractions and values such as -2 or 7 get in: 3.9 is
        // cut to 3, -0.5 becomes 0 and 7 is held at 3. No result is installed here, so the label
        // and the overlay follow the parameter directly.
        raw->store (c.raw);
        e.timerCallback();
        EXPECT_EQ (e.modeLabel.getText(), c.name) << c.raw;
        EXPECT_EQ (e.imageDisplay.displayMode, c.mode) << c.raw;
    }
}

TEST_F (PluginEditorTest, TheOverlayIsTheHeardResultsUntilTheNewModesResultIsInstalled)
{
    auto& e = open();
    PrismoraProcessorTestAccess::showImage (*processor, uitest::solidImage (40, 20, juce::Colours::white));
    ImageAnalysisResult result;
    result.impulseResponse.assign (4410, 0.25f);
    // The mode the result was made with. From here on the overlay and the mode label go by this
    // number, while the selector's buttons go by the parameter, and the test moves the two apart.
    result.mode = 0;
    installResult (result);
    auto* mode = processor->getValueTreeState().getParameter ("analysisMode");
    const auto readingAgain = juce::String::fromUTF8 ("Reading the picture again\xe2\x80\xa6");

    // A new mode asked for: its button lights, the diagram and its name stay the heard result's.
    mode->setValueNotifyingHost (mode->convertTo0to1 (2.0f));
    e.timerCallback();
    EXPECT_TRUE (e.modeSelector.getButton (2).getToggleState());
    EXPECT_EQ (e.imageDisplay.displayMode, 0);
    EXPECT_EQ (e.modeLabel.getText(), "Chromatic");
    EXPECT_EQ (e.statusLabel.getText(), readingAgain);
    // Progress during a re-read has its own wording. The first analysis of a picture says
    // "Analysing"; here a result of another mode is already installed, so the text says that the
    // picture is being read again.
    e.showAnalysisInProgress (0.4f);
    e.timerCallback();
    EXPECT_EQ (e.statusLabel.getText(), "Reading the picture again  40%");
    EXPECT_EQ (e.imageDisplay.displayMode, 0);
    // The progress has to be ended by hand, or the later status checks would still see the
    // percentage.
    e.showAnalysisInProgress ({});

    // The new reading installed: diagram, name and status follow together.
    result.mode = 2;
    // Mode 2 now agrees with the parameter, which is what ends the state of reading again.
    installResult (result);
    e.timerCallback();
    EXPECT_EQ (e.imageDisplay.displayMode, 2);
    EXPECT_EQ (e.modeLabel.getText(), "Spectral");
    EXPECT_EQ (e.statusLabel.getText(), "Image loaded");

    // Without the picture there is nothing to read again: the restored result stays under its name.
    PrismoraProcessorTestAccess::forgetImage (*processor);
    PrismoraProcessorTestAccess::setAnalysisRestoredWithoutImage (*processor, true);
    // The parameter now asks for mode 1 while the result stays at 2. With a picture present this
    // mismatch would show the text about reading again; without one the restored status wins.
    mode->setValueNotifyingHost (mode->convertTo0to1 (1.0f));
    e.timerCallback();
    EXPECT_EQ (e.imageDisplay.displayMode, 2);
    EXPECT_EQ (e.modeLabel.getText(), "Spectral");
    EXPECT_EQ (e.statusLabel.getText(), juce::String::fromUTF8 ("Image missing \xe2\x80\x93 analysis restored"));
}

TEST_F (PluginEditorTest, EditorOpenedWhileTexturalLightsTex)
{
    auto* mode = processor->getValueTreeState().getParameter ("analysisMode");
    // Set before the window exists, so the right button can light only if the editor reads the
    // parameter while it is being built. The buttons are checked without a poll; the label's name
    // is checked after one.
    mode->setValueNotifyingHost (mode->convertTo0to1 (3.0f));
    auto& e = open();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (e.modeSelector.getButton (i).getToggleState(), i == 3) << i;
    e.timerCallback();
    EXPECT_EQ (e.modeLabel.getText(), "Textural");
}

TEST_F (PluginEditorTest, EditorOpenedWithAPictureShowsItAtOnce)
{
    PrismoraProcessorTestAccess::showImage (*processor, uitest::solidImage (40, 20, juce::Colours::red));
    auto& e = open();
    // No poll has run, so the picture must have been handed over while the editor was being
    // opened.
    EXPECT_EQ (e.imageDisplay.image, processor->getImage());
}

TEST_F (PluginEditorTest, DroppedPictureIsLoaded)
{
    auto& e = open();
    uitest::TemporaryPicture picture (32, 32, juce::Colours::green);
    // The first entry is no picture and does not exist. One usable file is enough for the panel to
    // accept the drag, and the drop has to pass over the text file to reach it.
    const juce::StringArray files { "/nonexistent/readme.txt", picture.getFile().getFullPathName() };
    ASSERT_TRUE (e.imageDisplay.isInterestedInFileDrag (files));
    e.imageDisplay.filesDropped (files, 10, 10);

    // The picture decodes on the loader thread and arrives through the message loop; until then
    // the panel is unchanged and the status says so.
    EXPECT_FALSE (processor->getImage().isValid());
    e.timerCallback();
    EXPECT_EQ (e.statusLabel.getText(), juce::String::fromUTF8 ("Loading\xe2\x80\xa6"));

    ASSERT_TRUE (MessagePump::runUntil ([&] { return processor->getImage().isValid(); }, 10000));
    EXPECT_EQ (processor->getImageFile(), picture.getFile());
    // A second wait, because the analysis finishes after the picture has been shown. Once both are
    // there, the loading text must be gone.
    ASSERT_TRUE (MessagePump::runUntil ([&] { return processor->getAnalysis().valid; }, 10000));
    e.timerCallback();
    EXPECT_NE (e.statusLabel.getText(), juce::String::fromUTF8 ("Loading\xe2\x80\xa6"));
}

TEST_F (PluginEditorTest, APictureDroppedOnTheResponseViewIsLoaded)
{
    auto& e = open();
    // getComponentAt skips hidden components, so the window has to be visible before hit-testing
    // finds anything.
    e.setVisible (true);
    e.showResponse (true);
    // A drop over the panel finds the view, which stands in for the hidden picture.
    EXPECT_EQ (e.getComponentAt (e.responseView.getBounds().getCentre()), &e.responseView);

    uitest::TemporaryPicture picture (32, 32, juce::Colours::green);
    EXPECT_FALSE (e.responseView.isInterestedInFileDrag ({ "/nonexistent/readme.txt" }));
    const juce::StringArray files { "/nonexistent/readme.txt", picture.getFile().getFullPathName() };
    ASSERT_TRUE (e.responseView.isInterestedInFileDrag (files));

    e.responseView.fileDragEnter (files, 10, 10);
    // The highlight is the accent colour at alpha 0x1f, about 12 percent, over the panel's
    // background. The tolerance of 1 allows for rounding in the blend.
    EXPECT_TRUE (
        pixelIs (uitest::snapshot (e.responseView), 5, 100, kBackground.overlaidWith (juce::Colour (0x1f7fb5b5)), 1))
        << "the drop highlight";
    e.responseView.filesDropped (files, 10, 10);
    // filesDropped has to clear the highlight by itself, as no fileDragExit is sent here. The
    // picture panel, hidden behind the view, must not be left in its drag state either.
    EXPECT_FALSE (e.responseView.isDragOver());
    EXPECT_FALSE (e.imageDisplay.isDragOver);
    ASSERT_TRUE (MessagePump::runUntil ([&] { return processor->getImage().isValid(); }, 10000));
    EXPECT_EQ (processor->getImageFile(), picture.getFile());
}

namespace
{
// Ends at x 780, eight pixels short of the mode selector at 788, and at y 36, above the header
// rule at 44.
const juce::Rectangle<int> kBannerBounds (0, 0, 780, 36);

// The component a click at (x, y) of the editor goes to.
juce::Component* clickTarget (PrismoraEditor& e, juce::Point<int> at) { return e.getComponentAt (at); }

// Every control the editor offers besides the banner, with each mode button on its own.
std::vector<juce::Component*> controlsBesidesTheBanner (PrismoraEditor& e)
{
    std::vector<juce::Component*> controls;
    for (auto* child : e.getChildren())
        if (child != &e.versionBanner)
            controls.push_back (child);
    // getChildren lists direct children, which gives the selector as a whole. Its buttons are
    // nested inside it, so they are added one by one to be checked on their own.
    for (int i = 0; i < 4; ++i)
        controls.push_back (&e.modeSelector.getButton (i));
    return controls;
}

::testing::AssertionResult modeButtonsTakeTheirClicks (PrismoraEditor& e)
{
    for (int i = 0; i < 4; ++i)
    {
        auto& button = e.modeSelector.getButton (i);
        // A button's bounds are relative to its parent, so they are converted to the editor's
        // coordinates first. The hit test then starts from the editor, as a real click would, and
        // anything lying over the button would be found in its place. The first button that fails
        // ends the loop and is named in the message.
        const auto centre = e.getLocalArea (&button, button.getLocalBounds()).getCentre();
        if (clickTarget (e, centre) != &button)
            return ::testing::AssertionFailure() << "a click on mode button " << i << " goes elsewhere";
    }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST_F (PluginEditorTest, UpdateArrivingWhileOpenShowsTheBannerBesideTheModes)
{
    auto& e = open();
    EXPECT_EQ (e.bannerHeight, 0);
    EXPECT_FALSE (e.versionBanner.isVisible());
    e.setVisible (true); // as a host shows it, so that hit-testing applies
    EXPECT_TRUE (modeButtonsTakeTheirClicks (e));

    // The checker is shared by the whole process and tells the open editor directly: the banner is
    // checked next without a poll. This works because the status changes; an update that leaves
    // the status as it was has to wait for the poll, as the test of the Later button shows.
    VersionChecker::getInstance().applyCheckResult (VersionChecker::UpdateAvailable, "1.2.0",
                                                    "https://example.invalid/u");
    EXPECT_EQ (e.bannerHeight, 36);
    EXPECT_TRUE (e.versionBanner.isVisible());
    EXPECT_EQ (e.versionBanner.getBounds(), kBannerBounds);
    EXPECT_EQ (e.getWidth(), 1100);
    EXPECT_EQ (e.getHeight(), 720);
    EXPECT_EQ (e.modeSelector.getBounds(), juce::Rectangle<int> (788, 8, 296, 28)); // not pushed down
    // Positions within the banner. The two buttons are 8 pixels apart, 560 + 136 = 696 against
    // 704, and the right one ends at 768, 12 short of the banner's edge.
    EXPECT_EQ (e.versionBanner.getDownloadButton().getBounds(), juce::Rectangle<int> (560, 6, 136, 24));
    EXPECT_EQ (e.versionBanner.getLaterButton().getBounds(), juce::Rectangle<int> (704, 6, 64, 24));

    // The banner takes the clicks over the title, and no control lies under it.
    EXPECT_EQ (clickTarget (e, { 400, 20 }), &e.versionBanner);
    // Compares whole areas, not single points, so a control that merely touches the space under
    // the banner is caught and named.
    for (auto* control : controlsBesidesTheBanner (e))
        EXPECT_FALSE (e.getLocalArea (control, control->getLocalBounds()).intersects (e.versionBanner.getBounds()))
            << control->getName() << " " << e.getLocalArea (control, control->getLocalBounds()).toString();
    EXPECT_TRUE (modeButtonsTakeTheirClicks (e));

    const auto shot = pollAndSnapshot();
    EXPECT_TRUE (pixelIs (shot, 600, 1, kAccent));                  // the banner's top strip
    EXPECT_TRUE (pixelIs (shot, 5, 20, juce::Colour (0xff232323))); // over the title
    EXPECT_TRUE (pixelIs (shot, 784, 20, kBackground));             // the gap before the modes
    EXPECT_TRUE (pixelIs (shot, 5, 44, kRule));                     // the header rule below stays
    // The mode selector is drawn as it is without the banner.
    VersionChecker::getInstance().applyCheckResult (VersionChecker::UpToDate, "", "");
    const auto without = pollAndSnapshot();
    // A grid of every second row and third column over the selector's area, which is close enough
    // to catch any shift in the drawing. The assertion stops at the first difference, so a failure
    // prints one point and not thousands.
    for (int y = 8; y < 36; y += 2)
        for (int x = 788; x < 1084; x += 3)
            ASSERT_EQ (shot.getPixelAt (x, y), without.getPixelAt (x, y)) << x << ", " << y;

    EXPECT_EQ (e.bannerHeight, 0);
    EXPECT_FALSE (e.versionBanner.isVisible());
    EXPECT_TRUE (modeButtonsTakeTheirClicks (e));
    EXPECT_NE (clickTarget (e, { 400, 20 }), &e.versionBanner);
    EXPECT_TRUE (pixelIs (without, 600, 1, kBackground));
}

TEST_F (PluginEditorTest, ModeCanBeChosenWhileTheBannerShows)
{
    // Announced before the editor is opened, so the window starts with the banner in place, and
    // under the required status instead of the available one.
    VersionChecker::getInstance().applyCheckResult (VersionChecker::UpdateRequired, "2.0", {});
    auto& e = open();
    e.setVisible (true);
    ASSERT_TRUE (e.versionBanner.isAnnouncing());

    auto& spectral = e.modeSelector.getButton (2);
    const auto centre = e.getLocalArea (&spectral, spectral.getLocalBounds()).getCentre();
    // Clicks whatever the hit test finds, not the button known in advance. If something covered
    // it, the cast would give null or another button and the assertion would end the test before
    // the pointer is used.
    auto* target = dynamic_cast<juce::Button*> (clickTarget (e, centre));
    ASSERT_EQ (target, &spectral);
    target->triggerClick();
    auto* mode = processor->getValueTreeState().getRawParameterValue ("analysisMode");
    // triggerClick posts the click to the message loop, so the parameter changes only while the
    // loop is pumped.
    EXPECT_TRUE (MessagePump::runUntil ([&] { return (int) mode->load() == 2; }, 2000)) << mode->load();
}

TEST_F (PluginEditorTest, LaterHidesTheBannerUntilANewerVersion)
{
    auto& checker = VersionChecker::getInstance();
    // Written as "1.2" here and as "1.2.0" further down. The two must count as the same version,
    // or the banner put off by the user would return.
    checker.applyCheckResult (VersionChecker::UpdateAvailable, "1.2", "https://example.invalid/u");
    auto& e = open();
    e.setVisible (true);
    ASSERT_EQ (e.bannerHeight, 36);

    e.versionBanner.getLaterButton().triggerClick();
    ASSERT_TRUE (MessagePump::runUntil ([&] { return e.bannerHeight == 0; }, 2000));
    EXPECT_FALSE (e.versionBanner.isVisible());
    EXPECT_NE (clickTarget (e, { 400, 20 }), &e.versionBanner);
    EXPECT_TRUE (pixelIs (pollAndSnapshot(), 600, 1, kBackground));

    // Closing and reopening the window, or the same version announced again, does not bring it back.
    editor.reset();
    // Going through the up-to-date status makes the next announcement a change of status, which an
    // open editor would be told of. The banner must stay away even so, since it is the version
    // that was put off.
    checker.applyCheckResult (VersionChecker::UpToDate, "", "");
    checker.applyCheckResult (VersionChecker::UpdateAvailable, "1.2.0", "https://example.invalid/u");
    auto& reopened = open();
    EXPECT_EQ (reopened.bannerHeight, 0);
    EXPECT_FALSE (reopened.versionBanner.isVisible());

    // A newer version comes under the same status, which no listener hears of; the poll shows it.
    checker.applyCheckResult (VersionChecker::UpdateAvailable, "1.3.0", "https://example.invalid/u");
    // Shows that nothing has happened before the poll, so the banner seen after it must come from
    // the poll.
    EXPECT_EQ (reopened.bannerHeight, 0);
    const auto shot = pollAndSnapshot();
    EXPECT_EQ (reopened.bannerHeight, 36);
    EXPECT_TRUE (reopened.versionBanner.isVisible());
    EXPECT_EQ (reopened.versionBanner.getBounds(), kBannerBounds);
    EXPECT_TRUE (pixelIs (shot, 600, 1, kAccent));
}

TEST_F (PluginEditorTest, EditorOpenedDuringAnUpdateShowsTheBannerAtOnce)
{
    VersionChecker::getInstance().applyCheckResult (VersionChecker::UpdateRequired, "", "https://example.invalid/u");
    auto& e = open();
    // Read without a poll in between, so the banner's height and bounds must already be settled
    // when the constructor returns.
    EXPECT_EQ (e.bannerHeight, 36);
    EXPECT_TRUE (e.versionBanner.isVisible());
    EXPECT_EQ (e.versionBanner.getBounds(), kBannerBounds);
    EXPECT_TRUE (pixelIs (pollAndSnapshot(), 600, 1, kAccent));
}

TEST_F (PluginEditorTest, HeaderMenuSwitchesUpdateChecksForEveryInstance)
{
    // The test process's own settings folder, never the user's.
    const auto file = UpdateSettings::defaultFile();
    // An assertion, so that the test ends before deleteFile if the path lies outside the temporary
    // folder.
    ASSERT_TRUE (file.getFullPathName().startsWith (
        juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName()));
    // Without a file the settings start from their defaults, which is why the item is expected to
    // be ticked at first.
    file.deleteFile();

    auto& e = open();
    // Builds a new menu on each call, because an item's tick is fixed when the menu is made. The
    // checks inside are EXPECTs, since an ASSERT returns nothing and cannot be used in a function
    // that returns a value.
    const auto onlyItem = [&e]
    {
        auto menu = e.createHeaderMenu();
        juce::PopupMenu::MenuItemIterator items (menu);
        EXPECT_TRUE (items.next());
        const auto item = items.getItem();
        EXPECT_FALSE (items.next());
        return item;
    };

    auto item = onlyItem();
    EXPECT_EQ (item.text, "Check for updates daily");
    EXPECT_TRUE (item.isEnabled);
    EXPECT_TRUE (item.isTicked);
    ASSERT_TRUE (item.action != nullptr);

    item.action();
    // A tick means that checks are on, so choosing the item stores the opposite flag, checksOff.
    // It must show both in the file and in the running checker.
    EXPECT_TRUE (UpdateSettings (file).read().checksOff);
    EXPECT_TRUE (VersionChecker::getInstance().areChecksOff());
    item = onlyItem();
    EXPECT_FALSE (item.isTicked);

    // A switch flipped by another process shows the next time the menu opens.
    ASSERT_TRUE (UpdateSettings (file).modify (
        [] (UpdateSettings::Record& r)
        {
            r.checksOff = false;
            return true;
        }));
    EXPECT_TRUE (onlyItem().isTicked);

    // Two choices in a row, each from a fresh menu, switch the checks off and on again. The flag
    // ends where it began, which shows that the action flips the current state and does not write
    // a fixed one.
    onlyItem().action();
    onlyItem().action();
    EXPECT_FALSE (UpdateSettings (file).read().checksOff);
    file.deleteFile();
}

TEST_F (PluginEditorTest, HeaderPresetMenuListsTheProgramsAndChoosesOne)
{
    VersionChecker::getInstance().applyCheckResult (VersionChecker::UpdateAvailable, "1.2.0",
                                                    "https://example.invalid/u");
    auto& e = open();
    e.setVisible (true);
    ASSERT_TRUE (e.versionBanner.isVisible());

    // In the header, clear of the mode selector and the banner, and reachable while the banner shows.
    const auto bounds = e.presetButton.getBounds();
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 1100, 44).contains (bounds)) << bounds.toString();
    EXPECT_FALSE (bounds.intersects (e.modeSelector.getBounds())) << bounds.toString();
    EXPECT_FALSE (bounds.intersects (juce::Rectangle<int> (0, 0, 780, 36))) << bounds.toString();
    EXPECT_EQ (clickTarget (e, bounds.getCentre()), &e.presetButton);
    EXPECT_TRUE (modeButtonsTakeTheirClicks (e));

    auto itemsOf = [&e]
    {
        std::vector<juce::PopupMenu::Item> items;
        auto menu = e.presetButton.createMenu();
        juce::PopupMenu::MenuItemIterator iterator (menu);
        // Separators and headings have neither an ID nor an action and are left out, so that an
        // item's position in the list equals its program number.
        while (iterator.next())
            if (iterator.getItem().itemID != 0 || iterator.getItem().action != nullptr)
                items.push_back (iterator.getItem());
        return items;
    };

    auto setParameter = [this] (const char* id, float value)
    {
        auto* parameter = processor->getValueTreeState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    // Moved off its default so that a later check can tell whether choosing a preset resets it.
    // The analysis mode is meant to survive a change of program, unlike decayTime.
    setParameter ("analysisMode", 3.0f);
    auto items = itemsOf();
    ASSERT_EQ ((int) items.size(), processor->getNumPrograms());
    for (int i = 0; i < (int) items.size(); ++i)
    {
        EXPECT_EQ (items[(size_t) i].text, processor->getProgramName (i));
        // Program 0 is current from the start. Changing a parameter by hand, as was just done with
        // the mode, does not take its tick away.
        EXPECT_EQ (items[(size_t) i].isTicked, i == 0) << items[(size_t) i].text;
        ASSERT_TRUE (items[(size_t) i].action != nullptr);
    }

    const int cathedral = FactoryPresets::indexOf ("Cathedral");
    // Greater than 0, not merely found: program 0 is ticked already, so choosing it would prove
    // nothing. A missing name would presumably give a negative index, which this stops before it
    // is used.
    ASSERT_GT (cathedral, 0);
    items[(size_t) cathedral].action();
    EXPECT_EQ (processor->getCurrentProgram(), cathedral);
    EXPECT_FLOAT_EQ (processor->getValueTreeState().getRawParameterValue ("decayTime")->load(), 8.0f);
    EXPECT_EQ (processor->getValueTreeState().getRawParameterValue ("analysisMode")->load(), 3.0f);
    // The list has to be made again, since the items fetched earlier keep the tick they were built
    // with.
    items = itemsOf();
    EXPECT_TRUE (items[(size_t) cathedral].isTicked);
    EXPECT_FALSE (items[0].isTicked);
    EXPECT_EQ (e.presetButton.getTooltip(), "Preset: Cathedral");

    // A program the host chooses, or a session restores, shows in the tooltip and the menu too.
    const int smallRoom = FactoryPresets::indexOf ("Small Room");
    ASSERT_GE (smallRoom, 0);
    processor->setCurrentProgram (smallRoom);
    EXPECT_EQ (e.presetButton.getTooltip(), "Preset: Small Room");
    EXPECT_TRUE (itemsOf()[(size_t) smallRoom].isTicked);
    {
        // A second processor saves its state with Cathedral chosen, while the one under test is on
        // Small Room. The name shown afterwards can therefore come only from the restored state.
        PrismoraProcessor other;
        other.setCurrentProgram (cathedral);
        juce::MemoryBlock saved;
        other.getStateInformation (saved);
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
    }
    EXPECT_EQ (e.presetButton.getTooltip(), "Preset: Cathedral");
    EXPECT_TRUE (itemsOf()[(size_t) cathedral].isTicked);

    // The ticked program chosen again undoes an edit made since.
    setParameter ("decayTime", 1.0f);
    // An action taken from the earlier list still works, as it selects a program by itself and
    // does not depend on the tick. Program and choice are the same here, so this also shows that
    // choosing the current program is not skipped: decayTime goes from 1 back to 8.
    items[(size_t) cathedral].action();
    EXPECT_FLOAT_EQ (processor->getValueTreeState().getRawParameterValue ("decayTime")->load(), 8.0f);
}

namespace
{
// A picture's result whose response holds one reflection, 10 ms in, and a weaker one at 40 ms.
ImageAnalysisResult resultWithReflections()
{
    ImageAnalysisResult result;
    result.impulseResponse.assign (11025, 0.0f);
    // At 22050 Hz, sample 220 lies at 9.98 ms and sample 882 at exactly 40 ms. An amplitude of 0.1
    // against 1.0 is 20 dB weaker, which is the level the echogram is tested for.
    result.impulseResponse[220] = 1.0f;
    result.impulseResponse[882] = 0.1f;
    result.impulseResponseSampleRate = 22050.0;
    return result;
}

// Takes the value in the parameter's own units, such as 3 seconds or 70 percent, and converts it
// to the 0 to 1 scale that the host interface uses. Going through the notifying setter lets the
// attached knob follow as well.
void setParameter (PrismoraProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getValueTreeState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

TEST_F (PluginEditorTest, ResponseButtonSwitchesThePanelToWhatIsHeard)
{
    auto& e = open();
    PrismoraProcessorTestAccess::showImage (*processor, uitest::solidImage (40, 20, juce::Colours::white));
    installResult (resultWithReflections());

    EXPECT_EQ (e.responseButton.getButtonText(), "RESPONSE");
    EXPECT_EQ (e.responseButton.getBounds(), juce::Rectangle<int> (238, 433, 96, 26));
    // The response view covers exactly the picture's area, so showing one means hiding the other,
    // and the centre point tells from its colour which of them is on top.
    EXPECT_EQ (e.responseView.getBounds(), e.imageDisplay.getBounds());
    const juce::Point<int> centre = e.imageDisplay.getBounds().getCentre();
    EXPECT_TRUE (pixelIs (pollAndSnapshot(), centre.x, centre.y, juce::Colours::white)) << "the picture";

    e.responseButton.triggerClick();
    ASSERT_TRUE (MessagePump::runUntil ([&] { return e.isShowingResponse(); }, 2000));
    EXPECT_TRUE (e.responseButton.getToggleState());
    EXPECT_FALSE (e.imageDisplay.isVisible());
    auto shot = pollAndSnapshot();
    EXPECT_TRUE (pixelIs (shot, centre.x, centre.y, kBackground)) << "the plot's background, not the picture";
    // A point near the button's left edge, clear of its text. Lit means the accent colour at alpha
    // 0x33, which is 20 percent, over the background.
    EXPECT_TRUE (pixelIs (shot, 243, 446, kBackground.overlaidWith (juce::Colour (0x337fb5b5)), 2)) << "lit";

    // The pattern as loaded: one response for both sides, its loudest step at 10 ms, the next 20 dB
    // down at 40 ms; not heard while influence is 0.
    const auto& echogram = e.responseView.getEchogram();
    ASSERT_FALSE (echogram.empty);
    EXPECT_EQ (echogram.left, echogram.right);
    // The index counts milliseconds, and levels are relative to the loudest step, which is
    // therefore 0 dB.
    EXPECT_FLOAT_EQ (echogram.left[10], 0.0f);
    EXPECT_NEAR (echogram.left[40], -20.0f, 1.0f);
    EXPECT_EQ (e.responseView.getSilentReason(), "Not heard: influence at 0 %");
    setParameter (*processor, "imageInfluence", 100.0f);
    e.timerCallback();
    EXPECT_EQ (e.responseView.getSilentReason(), "");
    // Influence is at 100 by now, so the reason left to report is the other knob. Either of them
    // at zero is enough to silence the reflections.
    setParameter (*processor, "earlyReflMix", 0.0f);
    e.timerCallback();
    EXPECT_EQ (e.responseView.getSilentReason(), "Not heard: e.refl at 0 %");

    // The decays of the current knobs: the mid band follows Decay Time, the treble is damped shorter.
    setParameter (*processor, "decayTime", 3.0f);
    e.timerCallback();
    const auto& decays = e.responseView.getBandDecays();
    // The tolerance is 5 percent of the 3 seconds asked for. The treble band is compared with the
    // mid band instead of a fixed number, so the check holds whatever the exact damping is.
    EXPECT_NEAR (decays[3], 3.0f, 0.15f);
    EXPECT_LT (decays[6], 0.8f * decays[3]);

    e.responseButton.triggerClick();
    ASSERT_TRUE (MessagePump::runUntil ([&] { return !e.isShowingResponse(); }, 2000));
    EXPECT_TRUE (e.imageDisplay.isVisible());
    EXPECT_TRUE (pixelIs (pollAndSnapshot(), centre.x, centre.y, juce::Colours::white)) << "the picture again";
}

TEST_F (PluginEditorTest, ResponseViewWithoutAPictureStillShowsTheKnobsDecay)
{
    auto& e = open();
    // Works everything out at once, without a poll or a click, so the results can be read on the
    // next line. With no picture the echogram stays empty, but the decay times depend on the knobs
    // and are still there.
    e.showResponse (true);
    EXPECT_TRUE (e.responseView.getEchogram().empty);
    EXPECT_EQ (e.responseView.getSilentReason(), "No picture analysed: no early reflections");
    EXPECT_NEAR (e.responseView.getBandDecays()[2], 2.5f, 0.12f);
}

TEST_F (PluginEditorTest, ProcessorCreatesThisEditor)
{
    // The caller owns the editor that is returned, while the processor merely remembers it as the
    // active one. That is why the processor has to be told before the editor is deleted.
    std::unique_ptr<juce::AudioProcessorEditor> created (processor->createEditorIfNeeded());
    ASSERT_NE (created, nullptr);
    EXPECT_NE (dynamic_cast<PrismoraEditor*> (created.get()), nullptr);
    EXPECT_EQ (processor->getActiveEditor(), created.get());
    processor->editorBeingDeleted (created.get()); // what a host does before closing it
    created.reset();
    EXPECT_EQ (processor->getActiveEditor(), nullptr);
}

namespace
{
// An open window with a picture and its analysis installed, settled, with a recorder of what it
// asks to repaint from then on.
class EditorRepaintTest : public PluginEditorTest
{
protected:
    void SetUp() override
    {
        PluginEditorTest::SetUp();
        // The picture and the result are installed before the window opens, so the tests begin
        // from a finished state in which a poll should find nothing left to do.
        PrismoraProcessorTestAccess::showImage (*processor, uitest::solidImage (40, 20, juce::Colours::white));
        ImageAnalysisResult result;
        result.impulseResponse.assign (4410, 0.25f);
        result.impulseResponseSampleRate = 22050.0;
        installResult (result);

        // A component that is not visible ignores repaint requests, so without this the recorder
        // would stay empty and the tests for silence would prove nothing.
        open().setVisible (true);
        for (int i = 0; i < 3; ++i)
            editor->timerCallback();
        // Installed last, after three polls have let the window settle, so the repaints caused by
        // opening it are not counted.
        recorder = &RepaintRecorder::installOn (*editor);
    }

    juce::RectangleList<int> ticks (int count)
    {
        for (int i = 0; i < count; ++i)
            editor->timerCallback();
        // Gives back everything asked for since the last take, including requests made before
        // these polls, and starts a new record. A test that wants only what the polls cause has to
        // call take first and drop the result.
        return recorder->take();
    }

    static bool within (const juce::RectangleList<int>& dirty, juce::Rectangle<int> area)
    {
        // An empty region counts as a failure, so this demands that something was repainted as
        // well as that it stayed inside. Comparing the bounding box is enough, since one rectangle
        // outside the area would stretch it.
        return !dirty.isEmpty() && area.contains (dirty.getBounds());
    }

    // Not owned by the fixture. It belongs to the editor opened in SetUp, so a test that opened
    // another would have to install a recorder on that one.
    RepaintRecorder* recorder = nullptr;
};
} // namespace

TEST_F (EditorRepaintTest, AnIdleWindowAsksForNoRepaint)
{
    // The second call to ticks sits in the failure message and runs only if the check fails.
    EXPECT_TRUE (ticks (40).isEmpty()) << ticks (1).getBounds().toString();

    // The recorder sees what the window asks for: a repaint of the whole window reaches it.
    editor->repaint();
    EXPECT_EQ (recorder->take().getBounds(), editor->getLocalBounds());
}

TEST_F (EditorRepaintTest, AValueChangeRepaintsOnlyItsKnobAndOnlyOnce)
{
    auto* width = processor->getValueTreeState().getParameter ("stereoWidth");
    width->setValueNotifyingHost (0.25f);
    const auto& knob = editor->getKnob (4);
    // Taken before any poll: the slider follows its parameter directly and asks for its own
    // repaint.
    EXPECT_TRUE (within (recorder->take(), knob.getBounds()));
    EXPECT_TRUE (ticks (10).isEmpty());

    // From the mode, only the status (the picture is read again); the overlay and its name stay
    // those of the result heard until the new mode's result is installed, then only they change.
    auto* mode = processor->getValueTreeState().getParameter ("analysisMode");
    mode->setValueNotifyingHost (mode->convertTo0to1 (2.0f));
    recorder->take(); // the selector's own buttons
    auto dirty = ticks (1);
    EXPECT_TRUE (dirty.intersectsRectangle (editor->statusLabel.getBounds()));
    EXPECT_FALSE (dirty.intersectsRectangle (editor->imageDisplay.getBounds()));
    EXPECT_FALSE (dirty.intersectsRectangle (editor->modeLabel.getBounds()));
    EXPECT_FALSE (dirty.intersectsRectangle (knob.getBounds()));
    EXPECT_TRUE (ticks (10).isEmpty());

    ImageAnalysisResult spectral;
    // The same response as the one installed in SetUp, so the mode is the difference that the
    // overlay has to react to.
    spectral.impulseResponse.assign (4410, 0.25f);
    spectral.mode = 2;
    installResult (spectral);
    // Drops anything the installation itself asked for, so the next record holds the work of a
    // single poll.
    recorder->take();
    dirty = ticks (1);
    EXPECT_TRUE (dirty.containsRectangle (editor->imageDisplay.getBounds()));
    EXPECT_TRUE (dirty.intersectsRectangle (editor->modeLabel.getBounds()));
    EXPECT_FALSE (dirty.intersectsRectangle (knob.getBounds()));
    EXPECT_TRUE (ticks (10).isEmpty());
}

TEST_F (EditorRepaintTest, ProgressStatusPictureAndResultRepaintWhenTheyChange)
{
    // Analysis starts: the panel (veil), the status text and the dot; a stalled progress paints nothing.
    editor->showAnalysisInProgress (0.3f);
    // Also holds whatever showAnalysisInProgress asked for itself. What counts is that the parts
    // are repainted by the end of the first poll and that the five polls after it add nothing.
    auto dirty = ticks (1);
    EXPECT_TRUE (dirty.containsRectangle (editor->imageDisplay.getBounds()));
    EXPECT_TRUE (dirty.intersectsRectangle (editor->statusLabel.getBounds()));
    EXPECT_TRUE (dirty.intersectsRectangle ({ 16, 699, 7, 7 })) << "the status dot";
    EXPECT_TRUE (ticks (5).isEmpty());

    editor->showAnalysisInProgress (0.42f);
    EXPECT_TRUE (ticks (1).containsRectangle (editor->imageDisplay.getBounds()));
    EXPECT_TRUE (ticks (5).isEmpty());

    // Ends with a new result: copied and shown once.
    editor->showAnalysisInProgress ({});
    ImageAnalysisResult result;
    result.brightness = 0.9f;
    result.impulseResponse.assign (4410, 0.1f);
    result.impulseResponseSampleRate = 22050.0;
    // The end of the progress and the new result arrive before the same poll, which must handle
    // both. The dot changes colour from analysing back to loaded, while the panel takes over the
    // new brightness.
    installResult (result);
    dirty = ticks (1);
    EXPECT_TRUE (dirty.containsRectangle (editor->imageDisplay.getBounds()));
    EXPECT_TRUE (dirty.intersectsRectangle ({ 16, 699, 7, 7 }));
    EXPECT_FLOAT_EQ (editor->imageDisplay.analysisResult.brightness, 0.9f);
    EXPECT_TRUE (ticks (5).isEmpty());

    // A new picture.
    PrismoraProcessorTestAccess::showImage (*processor, uitest::solidImage (30, 30, juce::Colours::red));
    EXPECT_TRUE (ticks (1).containsRectangle (editor->imageDisplay.getBounds()));
    EXPECT_EQ (editor->imageDisplay.image, processor->getImage());
    EXPECT_TRUE (ticks (5).isEmpty());
}

TEST_F (EditorRepaintTest, TheResponseViewCostsNothingWhileHidden)
{
    // Hidden: neither a parameter it depends on nor a new analysis makes it work anything out.
    setParameter (*processor, "decayTime", 4.0f);
    installResult (resultWithReflections());
    ticks (5);
    // getResponseComputations counts how often the view's contents were worked out. It shows work
    // that repaint records miss, since a hidden view could be computed without ever being painted.
    EXPECT_EQ (editor->getResponseComputations(), 0);
    EXPECT_TRUE (editor->responseView.getEchogram().empty);

    // Shown: worked out once and painted; then nothing while nothing changes.
    editor->showResponse (true);
    // One already, before any poll, because showResponse does the work itself. The ten polls that
    // follow must leave the count where it is.
    EXPECT_EQ (editor->getResponseComputations(), 1);
    EXPECT_TRUE (recorder->take().containsRectangle (editor->responseView.getBounds()));
    EXPECT_TRUE (ticks (10).isEmpty());
    EXPECT_EQ (editor->getResponseComputations(), 1);

    // A knob it depends on: once, and only the view (and the knob itself) repaint.
    setParameter (*processor, "hfDamping", 70.0f);
    // The knob repaints as soon as its parameter changes. Its area is dropped here, so that the
    // poll's own request can be held to the view alone.
    recorder->take(); // the knob
    auto dirty = ticks (1);
    EXPECT_EQ (editor->getResponseComputations(), 2);
    EXPECT_TRUE (within (dirty, editor->responseView.getBounds()));
    EXPECT_TRUE (ticks (10).isEmpty());

    // A knob it does not depend on: nothing.
    setParameter (*processor, "wetDryMix", 80.0f);
    recorder->take();
    EXPECT_TRUE (ticks (5).isEmpty());
    // The wet and dry balance plays no part in what the view shows, so the count stays at 2
    // although a parameter has changed.
    EXPECT_EQ (editor->getResponseComputations(), 2);

    // A new analysis while it shows.
    auto result = resultWithReflections();
    // A third reflection at half amplitude, 440 / 22050 s or about 20 ms in, makes the response
    // differ from the one on show.
    result.impulseResponse[440] = 0.5f;
    installResult (result);
    dirty = ticks (1);
    EXPECT_EQ (editor->getResponseComputations(), 3);
    EXPECT_TRUE (within (dirty, editor->responseView.getBounds()));

    // Hidden again: the picture comes back and changes cost nothing.
    editor->showResponse (false);
    EXPECT_TRUE (recorder->take().containsRectangle (editor->imageDisplay.getBounds()));
    // decayTime made the view recompute while it was showing. The count staying at 3 proves that
    // hiding it stops that work again.
    setParameter (*processor, "decayTime", 1.0f);
    recorder->take();
    EXPECT_TRUE (ticks (5).isEmpty());
    EXPECT_EQ (editor->getResponseComputations(), 3);
}
