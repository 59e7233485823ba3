// The standalone program's own tempo: its audio player gives a position with time only (no
// tempo, meter, musical position or playing flag), so the tempo the musician types in the
// settings panel is the tempo of its grid and of its quantised loop lengths. It is kept with
// the state. The plug-in never shows the field: its tempo is the host's (or Link's).
#include <gtest/gtest.h>

#include "support/LooperRig.h"
#include "support/TestHelpers.h"
#include "ui/PluginEditor.h"

#include <limits>

namespace
{
/** Makes the next processor built on this thread a standalone program's. */
struct NextProcessorIsStandalone
{
    NextProcessorIsStandalone() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone); }
};

/** A standalone program's processor under the standalone audio player's play head. */
struct StandaloneRig : NextProcessorIsStandalone, LooperRig
{
    StandaloneRig()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        head.bpm.reset();
        head.numerator.reset();
        head.ppq.reset();
        head.hasPlayingFlag = false;
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock state;
        looper.getStateInformation (state);
        return state;
    }
};

std::unique_ptr<PluginEditor> openEditor (Looper& looper)
{
    return std::unique_ptr<PluginEditor> (dynamic_cast<PluginEditor*> (looper.createEditor()));
}

/** Types into the tempo field as a user would: a click opens its editor, Return ends the edit. */
void typeTempo (juce::Label& field, const juce::String& text)
{
    field.showEditor();
    auto* editor = field.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->selectAll();
    editor->insertTextAtCaret (text);
    field.hideEditor (false);
}
} // namespace

// Four bars played at 100 BPM (9.6 s) with the default 1/4 quantise and retroactive starts: a
// stop pressed a little early records on to the bar line, one pressed a little late is cut back
// to it. Either way the loop is the 9.6 s the musician played, not the 120 BPM grid's 9.5 or 10.
TEST (StandaloneTempo, theTypedTempoSetsTheGridOfTheQuantisedLoopLength)
{
    struct Case
    {
        const char* what;
        double pressSeconds;
    };
    for (const auto& c : { Case { "stop 50 ms early", 9.55 }, Case { "stop 60 ms late", 9.66 } })
    {
        SCOPED_TRACE (c.what);
        StandaloneRig rig;
        ASSERT_EQ (rig.looper.wrapperType, juce::AudioProcessor::wrapperType_Standalone);
        rig.looper.setOwnTempo (100.0);
        rig.process();
        EXPECT_EQ (rig.looper.getPositionInfo().bpm, 100.0);

        const long long start = rig.index;
        rig.transport().armRecording (false);
        rig.processUntil (start + (long long) (c.pressSeconds * 48000.0));
        ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
        rig.transport().stopRecording (false, false);
        rig.drain();
        rig.processUntil (start + 480000);
        rig.drain();

        EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
        EXPECT_EQ (rig.history().getLayerLength(), 460800) << "four bars at 100 BPM";
    }
}

// Only the standalone program takes its own tempo when the position carries none; a plug-in
// whose host gives no tempo runs at 120.
TEST (StandaloneTempo, aPluginWithoutAHostTempoKeeps120)
{
    LooperRig rig;
    rig.head.bpm.reset();
    rig.looper.setOwnTempo (100.0);
    rig.process();
    EXPECT_EQ (rig.looper.getPositionInfo().bpm, 120.0);
}

// The tempo is kept with the state, and a state's tempo is outside input: only a tempo the field
// itself accepts is restored.
TEST (StandaloneTempo, theTempoIsKeptWithTheStateAndOnlyAUsableOneIsRestored)
{
    StandaloneRig saved;
    saved.looper.setOwnTempo (93.5);
    const auto state = saved.save();
    {
        StandaloneRig restored;
        restored.looper.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (restored.looper.getOwnTempo(), 93.5);
        restored.process();
        EXPECT_EQ (restored.looper.getPositionInfo().bpm, 93.5);
    }

    struct Case
    {
        const char* text;
        double restored;
    };
    const std::vector<Case> cases {
        { "71.25", 71.25 }, { "nan", 120.0 }, { "inf", 120.0 }, { "-90", 120.0 }, { "0", 120.0 }, { "1e300", 120.0 },
        { "5", 120.0 },     { "abc", 120.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        xml->setAttribute (Looper::ownTempoAttribute, c.text);
        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary (*xml, edited);

        StandaloneRig restored;
        restored.looper.setStateInformation (edited.getData(), (int) edited.getSize());
        EXPECT_EQ (restored.looper.getOwnTempo(), c.restored);
    }
}

// The field sits in the standalone program's settings panel, on the panel and visible; typing a
// tempo sets the standalone's tempo, and a restored state shows its tempo there. Text that is
// no tempo from 20 to 999 BPM (the field takes only digits, a point and blanks) leaves the tempo
// and the field as they were; the plug-in has no such field.
TEST (StandaloneTempo, theSettingsPanelsTempoFieldEditsTheTempoAndShowsTheRestoredOne)
{
    StandaloneRig rig;
    auto editor = openEditor (rig.looper);
    ASSERT_NE (editor, nullptr);
    auto& panel = editor->getSettingsPanel();
    panel.setBounds (0, 0, 953, 489);
    panel.setVisible (true);
    auto& field = panel.getTempoField();

    EXPECT_TRUE (field.isVisible());
    EXPECT_FALSE (field.getBounds().isEmpty());
    EXPECT_TRUE (panel.getLocalBounds().contains (field.getBounds()));
    EXPECT_EQ (panel.getComponentAt (field.getBounds().getCentre()), &field);
    EXPECT_TRUE (field.isEditableOnSingleClick());
    EXPECT_EQ (field.getText(), "120");
    EXPECT_EQ (field.getName(), "Tempo");

    struct Case
    {
        const char* typed;
        double tempo;
        const char* shown;
    };
    const std::vector<Case> cases {
        { "100", 100.0, "100" },   { "87.5", 87.5, "87.5" }, { " 140 ", 140.0, "140" }, { "abc", 140.0, "140" },
        { "12", 140.0, "140" },    { "0", 140.0, "140" },    { "", 140.0, "140" },      { "5000", 140.0, "140" },
        { "1.2.3", 140.0, "140" }, { ".", 140.0, "140" },    { "999", 999.0, "999" },   { "20", 20.0, "20" },
        { "100", 100.0, "100" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("typed \"") + c.typed + "\"");
        typeTempo (field, c.typed);
        EXPECT_EQ (rig.looper.getOwnTempo(), c.tempo);
        EXPECT_EQ (field.getText(), c.shown);
    }
    rig.process();
    EXPECT_EQ (rig.looper.getPositionInfo().bpm, 100.0);

    const auto state = rig.save();
    editor.reset();
    StandaloneRig restored;
    restored.looper.setStateInformation (state.getData(), (int) state.getSize());
    auto restoredEditor = openEditor (restored.looper);
    ASSERT_NE (restoredEditor, nullptr);
    EXPECT_EQ (restoredEditor->getSettingsPanel().getTempoField().getText(), "100");

    // A plug-in's tempo is its host's: no field.
    LooperRig plugin;
    auto pluginEditor = openEditor (plugin.looper);
    ASSERT_NE (pluginEditor, nullptr);
    EXPECT_FALSE (pluginEditor->getSettingsPanel().getTempoField().isVisible());
    restoredEditor.reset();
    pluginEditor.reset();
}
