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
