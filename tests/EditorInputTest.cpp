// The editor driven as a musician drives it: the editor is a window on the (virtual) desktop
// and takes mouse clicks and key presses through that window, so the framework decides which
// component is hit, which keeps the keyboard focus and where a key goes.
#include <gtest/gtest.h>

#include "support/CapturingLogger.h"
#include "support/ControllerRig.h"
#include "support/DesktopInput.h"
#include "support/TestHelpers.h"
#include "ui/PluginEditor.h"

namespace
{
using A = ActionID;

struct EditorOnDesktop : ControllerRig
{
    EditorOnDesktop()
    {
        editor.reset (dynamic_cast<PluginEditor*> (looper.createEditor()));
        input = std::make_unique<DesktopInput> (*editor);
    }
    ~EditorOnDesktop()
    {
        input.reset();
        editor.reset();
    }

    /** Actions asked for, whether the controller then runs them or refuses them as disabled. */
    int guiRequests (const CapturingLogger& log) const
    {
        int n = 0;
        for (const auto& line : log.lines())
            n += line.startsWith ("ActionID ") && line.contains (" requested") ? 1 : 0;
        return n;
    }

    std::unique_ptr<PluginEditor> editor;
    std::unique_ptr<DesktopInput> input;
};

bool isAControl (juce::Component* c)
{
    return dynamic_cast<juce::Button*> (c) != nullptr || dynamic_cast<juce::ComboBox*> (c) != nullptr
        || dynamic_cast<juce::Slider*> (c) != nullptr;
}
} // namespace

TEST (EditorInput, aClickedControlKeepsNoKeyboardFocusSoReturnAndSpacePressNothing)
{
    EditorOnDesktop rig;
    ASSERT_TRUE (rig.input->hasFocus()) << "the editor's window never got the keyboard focus";
    rig.recordLoop(); // playing: the transport button shows Overdub (Reverse is refused once overdubbing)

    auto& controls = rig.editor->getControls();
    auto& transport = controls.getTransportComp().getTriStateButton();
    struct Case
    {
        const char* what;
        juce::Component* target;
        int requests; // GUI actions the click itself asks for
    };
    const Case cases[] {
        { "Reverse", &controls.getReverseButton(), 1 },
        { "Overdub face", &transport.getOverdubButton(), 1 },
        { "Undo", &controls.getUndoRedoComp().getUndoButton(), 1 },
        { "Mute", &rig.editor->getTopBar().getMuteButton(), 2 }, // ToggleMute, then MuteOn
        { "waveform", &rig.editor->getWaveform(), 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.target->isShowing());
        CapturingLogger log;
        rig.input->click (*c.target);
        rig.blocks (2);
        EXPECT_EQ (rig.guiRequests (log), c.requests);

        EXPECT_FALSE (isAControl (juce::Component::getCurrentlyFocusedComponent()))
            << juce::Component::getCurrentlyFocusedComponent()->getName();
        for (auto key : { juce::KeyPress::returnKey, juce::KeyPress::spaceKey, juce::KeyPress::returnKey })
            rig.input->press (juce::KeyPress (key));
        rig.blocks (2);
        EXPECT_EQ (rig.guiRequests (log), c.requests) << "a key pressed a control nobody aimed at";
    }
}

TEST (EditorInput, theLooperNumberBoxTakesTypingWhileItShowsNone)
{
    EditorOnDesktop rig;
    ASSERT_TRUE (rig.input->hasFocus()) << "the editor's window never got the keyboard focus";
    auto number = [&] { return (int) rig.looper.parameters.getRawParameterValue ("looper_num")->load(); };

    rig.input->click (rig.editor->getTopBar().getSettingsButton());
    auto& panel = rig.editor->getSettingsPanel();
    ASSERT_TRUE (waitUntil ([&] { return panel.getAlpha() == 1.0f; }));
    auto& field = panel.getNumberBox().getTextField();

    struct Case
    {
        int start;
        int clicks; // a second click lands in the open field and puts the caret there
        const char* keys;
        int value;
        const char* shown;
    };
    const Case cases[] {
        { 0, 1, "12", 12, "12" },  // over "None": the word goes, the digits stay
        { 0, 2, "12", 12, "12" },  // with the caret placed in "None"
        { 0, 2, "7", 7, "7" },
        { 0, 2, "", 0, "None" },   // nothing typed: still no slot
        { 30, 1, "4", 4, "4" },    // over a selected number: the typing replaces it
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.clicks) + " click(s), then \"" + c.keys + "\"");
        rig.setChoice ("looper_num", c.start);
        rig.input->click (field);
        if (c.clicks == 2 && field.getCurrentTextEditor() != nullptr)
        {
            pumpMessages (juce::MouseEvent::getDoubleClickTimeout() + 100); // a click, not a double click
            rig.input->click (*field.getCurrentTextEditor());
        }
        ASSERT_NE (field.getCurrentTextEditor(), nullptr) << "a click did not open the field for typing";
        rig.input->type (c.keys);
        rig.input->press (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_EQ (field.getCurrentTextEditor(), nullptr);
        EXPECT_EQ (number(), c.value);
        EXPECT_EQ (field.getText(), c.shown);
    }
}
