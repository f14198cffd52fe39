// The editor on a real X server: shown in a desktop window, painted by the server, read back,
// and its LOAD IMAGE chooser driven as a user would.

#include "plugin/MessagePump.h"
#include "plugin/PluginProcessor.h"
#include "support/GestureRecorder.h"
#include "support/UiTestSupport.h"
#include "ui-window/WindowTestEnvironment.h"
#include "ui-window/XServerConnection.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
template <typename Type> Type* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* match = dynamic_cast<Type*> (child))
            return match;
        if (auto* deeper = findChild<Type> (*child))
            return deeper;
    }
    return nullptr;
}

juce::Button* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* deeper = findButton (*child, text))
            return deeper;
    }
    return nullptr;
}

juce::FileChooserDialogBox* openChooserDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)))
            return dialog;
    return nullptr;
}

class EditorWindowTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        processor = std::make_unique<PrismoraProcessor>();
        editor = std::make_unique<PrismoraEditor> (*processor);
        window = std::make_unique<juce::DocumentWindow> ("Prismora", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (20, 20);
        window->setVisible (true);
        ASSERT_TRUE (MessagePump::runUntil ([&] { return editor->isShowing() && window->getPeer() != nullptr; }, 5000));
    }

    void TearDown() override
    {
        closeEditor();
        processor.reset();
        MessagePump::runFor (50);
        // Every window this test opened is gone again.
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
        UiTest::TearDown();
    }

    void closeEditor()
    {
        if (window != nullptr)
        {
            window->clearContentComponent();
            window.reset();
        }
        editor.reset();
    }

    // The chooser the LOAD IMAGE button opens, pointed at the picture's folder and name.
    juce::FileChooserDialogBox* openChooserAt (const juce::File& picture)
    {
        editor->loadButton.triggerClick();
        if (!MessagePump::runUntil ([] { return openChooserDialog() != nullptr; }, 5000))
            return nullptr;
        auto* dialog = openChooserDialog();
        auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
        if (browser == nullptr)
            return nullptr;
        browser->setRoot (picture.getParentDirectory());
        browser->setFileName (picture.getFileName());
        return dialog;
    }

    std::unique_ptr<PrismoraProcessor> processor;
    std::unique_ptr<PrismoraEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

TEST_F (EditorWindowTest, ServerShowsTheEditorsPixels)
{
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto area = window->getLocalArea (editor.get(), editor->getLocalBounds());
    ASSERT_EQ (area.getWidth(), 1100);
    ASSERT_EQ (area.getHeight(), 720);

    auto& x = *WindowTestEnvironment::connection;
    const auto handle = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
    auto at = [&] (const std::vector<std::uint32_t>& pixels, int px, int py)
    { return pixels[(size_t) (py * 1100 + px)]; };

    // Painting reaches the server asynchronously; wait until the header rule is there.
    std::vector<std::uint32_t> pixels;
    const bool painted = MessagePump::runUntil (
        [&]
        {
            editor->timerCallback();
            pixels = x.grab (handle, area.getX(), area.getY(), 1100, 720);
            return pixels.size() == 1100u * 720u && at (pixels, 5, 44) == 0x3a3a3a;
        },
        10000);
    ASSERT_TRUE (painted);

    EXPECT_EQ (at (pixels, 5, 100), 0x1a1a1au);  // background
    EXPECT_EQ (at (pixels, 5, 686), 0x3a3a3au);  // last rule
    EXPECT_EQ (at (pixels, 20, 22), 0x7fb5b5u);  // header dot
    EXPECT_EQ (at (pixels, 19, 703), 0x4a4a4au); // status dot: no picture

    // What the server shows is what the offscreen snapshot paints.
    const auto shot = uitest::snapshot (*editor);
    int differing = 0;
    for (int py = 0; py < 720; py += 3)
        for (int px = 0; px < 1100; px += 3)
            differing += (shot.getPixelAt (px, py).getARGB() & 0xffffff) != at (pixels, px, py) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

TEST_F (EditorWindowTest, LoadImageWorksWithoutANativeDialog)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a native file dialog is installed; this covers the built-in browser";

    uitest::TemporaryPicture picture (48, 32, juce::Colours::teal);
    auto* dialog = openChooserAt (picture.getFile());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Load Image");

    auto* open = findButton (*dialog, "Open");
    ASSERT_NE (open, nullptr);
    ASSERT_TRUE (MessagePump::runUntil ([&] { return open->isEnabled(); }, 5000));
    open->triggerClick();

    ASSERT_TRUE (MessagePump::runUntil ([&] { return processor->getImage().isValid(); }, 5000));
    EXPECT_EQ (processor->getImageFile(), picture.getFile());
    EXPECT_EQ (processor->getImage().getWidth(), 48);
    EXPECT_TRUE (MessagePump::runUntil ([] { return openChooserDialog() == nullptr; }, 2000));
}

TEST_F (EditorWindowTest, ClosingTheEditorWithTheChooserOpenLoadsNothing)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a native file dialog is installed; this covers the built-in browser";

    uitest::TemporaryPicture picture (48, 32, juce::Colours::teal);
    auto* dialog = openChooserAt (picture.getFile());
    ASSERT_NE (dialog, nullptr);
    auto* open = findButton (*dialog, "Open");
    ASSERT_NE (open, nullptr);
    ASSERT_TRUE (MessagePump::runUntil ([&] { return open->isEnabled(); }, 5000));

    // A click already on its way when the window closes, then the close itself.
    open->triggerClick();
    closeEditor();
    MessagePump::runFor (300); // the window's focus settles before the value box takes the keyboard

    EXPECT_EQ (openChooserDialog(), nullptr);
    EXPECT_FALSE (processor->getImage().isValid());
    EXPECT_EQ (processor->getImageFile(), juce::File());
}

namespace
{
// A left click at a point of the editor, delivered through the window's peer as the server's
// pointer events are: the framework finds the component under it by hit-testing.
void clickInWindow (juce::DocumentWindow& window, juce::Component& editor, juce::Point<int> at)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto inPeer = peer->getComponent().getLocalPoint (&editor, at).toFloat();
    const auto time = juce::Time::currentTimeMillis();
    const auto none = juce::MouseInputSource::defaultPressure;
    const auto orientation = juce::MouseInputSource::defaultOrientation;
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, {}, none, orientation, time);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, left, none, orientation, time + 1);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, {}, none, orientation, time + 2);
}

juce::Point<int> centreOf (juce::Component& editor, juce::Component& child)
{
    return editor.getLocalArea (&child, child.getLocalBounds()).getCentre();
}
} // namespace

TEST_F (EditorWindowTest, ModesStayClickableWhileTheBannerShowsAndLaterHidesIt)
{
    VersionChecker::getInstance().applyCheckResult (VersionChecker::UpdateAvailable, "1.2.0", {});
    ASSERT_TRUE (editor->versionBanner.isShowing());
    auto* mode = processor->getValueTreeState().getRawParameterValue ("analysisMode");

    for (const int index : { 2, 1, 3 })
    {
        clickInWindow (*window, *editor, centreOf (*editor, editor->modeSelector.getButton (index)));
        EXPECT_TRUE (MessagePump::runUntil ([&] { return (int) mode->load() == index; }, 2000))
            << "mode " << index << " after a click, got " << mode->load();
    }

    clickInWindow (*window, *editor, centreOf (*editor, editor->versionBanner.getLaterButton()));
    EXPECT_TRUE (MessagePump::runUntil ([&] { return !editor->versionBanner.isShowing(); }, 2000));
    EXPECT_EQ (editor->bannerHeight, 0);

    clickInWindow (*window, *editor, centreOf (*editor, editor->modeSelector.getButton (0)));
    EXPECT_TRUE (MessagePump::runUntil ([&] { return (int) mode->load() == 0; }, 2000)) << mode->load();
}

TEST_F (EditorWindowTest, RightClickOnTheHeaderOpensTheUpdateMenu)
{
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    struct Row
    {
        const char* name;
        juce::Point<int> where;
        juce::ModifierKeys buttons;
        bool opens;
    };
    const Row rows[] = {
        { "right on the title", { 100, 20 }, right, true },
        { "right on the header's empty middle", { 500, 20 }, right, true },
        { "left on the title", { 100, 20 }, left, false },
        { "right on the mode selector", { 900, 20 }, right, false },
        { "right below the header", { 600, 445 }, right, false },
    };

    for (const auto& row : rows)
    {
        // Through the window, so that the children over the point take their own clicks.
        const auto position = peer->getComponent().getLocalPoint (editor.get(), row.where.toFloat());
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, row.buttons, 0.0f, 0.0f,
                                time);

        // Dismissed before the button goes up, so that the release cannot pick the item.
        EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), row.opens) << row.name;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(), 0.0f,
                                0.0f, time + 150);
        MessagePump::runFor (100);
    }

    // Nothing chosen: the switch is as it was.
    EXPECT_FALSE (VersionChecker::getInstance().areChecksOff());
}

namespace
{
// Pointer events through the window's peer, as the server sends them.
void mouseInWindow (juce::DocumentWindow& window, juce::Component& editor, juce::Point<int> at, juce::ModifierKeys mods,
                    juce::int64 time)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto inPeer = peer->getComponent().getLocalPoint (&editor, at).toFloat();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
}

// Types the text into the knob's open value box and presses the key, as the keyboard would.
void typeAndPress (PrismoraKnob& knob, const juce::String& text, int keyCode)
{
    auto* box = knob.label.getCurrentTextEditor();
    ASSERT_NE (box, nullptr);
    ASSERT_TRUE (box->hasKeyboardFocus (false));
    box->selectAll();
    box->insertTextAtCaret (text);
    box->keyPressed (juce::KeyPress (keyCode));
    ASSERT_TRUE (MessagePump::runUntil ([&] { return !knob.label.isBeingEdited(); }, 2000));
}
} // namespace

TEST_F (EditorWindowTest, KnobShowsItsValueUnderThePointerAndTakesATypedOne)
{
    auto& knob = editor->getKnob (1); // pre-delay
    auto* preDelay = processor->getValueTreeState().getRawParameterValue ("preDelay");
    const auto caption = centreOf (*editor, knob.label);
    auto time = juce::Time::currentTimeMillis();

    mouseInWindow (*window, *editor, caption, {}, time);
    ASSERT_TRUE (MessagePump::runUntil ([&] { return knob.label.getText() == "20 ms"; }, 2000)) << knob.label.getText();
    MessagePump::runFor (300); // the window's focus settles before the value box takes the keyboard

    // A click on the value text opens it for typing.
    mouseInWindow (*window, *editor, caption, juce::ModifierKeys::leftButtonModifier, time += 10);
    mouseInWindow (*window, *editor, caption, {}, time += 10);
    ASSERT_TRUE (MessagePump::runUntil ([&] { return knob.label.isBeingEdited(); }, 2000));
    GestureRecorder host (*processor, 1);
    typeAndPress (knob, "0.035 s", juce::KeyPress::returnKey);
    EXPECT_NEAR (preDelay->load(), 35.0f, 1.0e-3f);
    auto& parameter = *processor->getValueTreeState().getParameter ("preDelay");
    EXPECT_TRUE (host.isOneCompleteWriteOf (parameter.convertTo0to1 (35.0f))) << "one gesture for the host";
    EXPECT_EQ (knob.label.getText(), "35 ms");

    // Escape and text that is no value leave it.
    for (const char* typed : { "150", "soon" })
    {
        knob.showValueEditor();
        typeAndPress (knob, typed,
                      std::string (typed) == "150" ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey);
        EXPECT_NEAR (preDelay->load(), 35.0f, 1.0e-3f) << typed;
        EXPECT_EQ (knob.label.getText(), "35 ms") << typed;
    }

    // Ctrl-click on the knob itself opens it too; out of range clamps.
    const auto dial = centreOf (*editor, knob.slider);
    // The peer takes only the buttons from a pointer event; the keys come from the keyboard's state.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    mouseInWindow (*window, *editor, dial, {}, time += 10);
    mouseInWindow (*window, *editor, dial, juce::ModifierKeys::leftButtonModifier, time += 10);
    mouseInWindow (*window, *editor, dial, {}, time += 10);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    ASSERT_TRUE (MessagePump::runUntil ([&] { return knob.label.isBeingEdited(); }, 2000));
    typeAndPress (knob, "900 ms", juce::KeyPress::returnKey);
    EXPECT_NEAR (preDelay->load(), 200.0f, 1.0e-3f);

    // Leaving the knob brings the caption back.
    mouseInWindow (*window, *editor, { 600, 300 }, {}, time += 10);
    EXPECT_TRUE (MessagePump::runUntil ([&] { return knob.label.getText() == "pre-dly"; }, 2000))
        << knob.label.getText();
}
