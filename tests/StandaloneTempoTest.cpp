// The standalone program's own tempo: its audio player gives a position with time only (no
// tempo, meter, musical position or playing flag), so the tempo the musician types in the
// settings panel is the tempo of its grid and of its quantised loop lengths. It is kept with
// the state. The plug-in never shows the field: its tempo is the host's (or Link's).
#include <gtest/gtest.h>

#include "support/EditorHelpers.h"
#include "support/LooperRig.h"
#include "support/TestHelpers.h"
#include "ui/PluginEditor.h"

#include <limits>

namespace
{
/** A standalone program's processor under the standalone audio player's play head. */
struct StandaloneRig : NextProcessorIsStandalone, LooperRig
{
    StandaloneRig() { playUnderTheStandalonePlayer(); }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock state;
        looper.getStateInformation (state);
        return state;
    }
};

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

namespace
{
/** A beat the processor's notifier announced, with the first sample of the block it came in. */
struct BeatAt
{
    long long sample;
    int beatInBar;
    bool operator== (const BeatAt& other) const { return sample == other.sample && beatInBar == other.beatInBar; }
};

std::ostream& operator<< (std::ostream& out, const BeatAt& b) { return out << "beat " << b.beatInBar << " at " << b.sample; }

struct BeatLog : ActionOnBeat::Listener
{
    std::vector<BeatAt> beats;
    long long blockStart = 0;
    void onBeat (int beatInBar) override { beats.push_back ({ blockStart, beatInBar }); }
};

/** Records a free first loop of four quarter notes at 120 BPM (24000 samples each at 48 kHz),
    plays it past its second wrap (then backward for ten more beats when asked), and logs the beats the notifier announces, one timer tick
    after every block. */
std::vector<BeatAt> beatsOfAFourBeatLoop (LooperRig& rig, bool thenBackward = false)
{
    constexpr int block = 375; // 64 blocks to the quarter note: a host's ppq adds up exactly
    constexpr long long quarter = 24000;
    BeatLog log;
    rig.looper.beatNotifier.addListener (&log);
    rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    auto run = [&] (long long until) {
        while (rig.index < until)
        {
            log.blockStart = rig.index;
            rig.process (block);
            rig.looper.beatNotifier.timerCallback();
        }
    };

    rig.transport().armRecording (false);
    run (4 * quarter);
    rig.transport().stopRecording (false, false);
    rig.drain();
    run (10 * quarter + block);
    if (thenBackward)
    {
        rig.transport().setReverse (true);
        run (20 * quarter);
    }
    rig.looper.beatNotifier.removeListener (&log);
    return log.beats;
}
} // namespace

// The standalone program's audio player gives no musical position, so the record stays at ppq 0
// (record and play start at once). The beat lights follow the loop's own grid instead: beat one
// at the start, a beat on each of its quarter notes at the own tempo, and beat one again at each
// wrap. A plug-in keeps following its host's musical position, not the loop.
TEST (StandaloneTempo, beatsFollowTheLoopsOwnGridOnlyInTheStandaloneProgram)
{
    {
        StandaloneRig rig;
        rig.looper.setOwnTempo (120.0);
        rig.onAudioThread = true;
        const auto beats = beatsOfAFourBeatLoop (rig, true);
        EXPECT_EQ (rig.audioThreadAllocations, 0u);
        EXPECT_EQ (rig.history().getLayerLength(), 96000);
        EXPECT_EQ (rig.looper.getPositionInfo().ppqPosition, 0.0) << "the grid's position is left at 0";
        // Recording starts inside the first block: its beat one comes with the next block.
        const std::vector<BeatAt> expected { { 375, 1 },    { 24000, 2 },  { 48000, 3 },  { 72000, 4 },
                                             { 96000, 1 },  { 120000, 2 }, { 144000, 3 }, { 168000, 4 },
                                             { 192000, 1 }, { 216000, 2 }, { 240000, 3 },
                                             // Backward from the next quarter note (264000, loop
                                             // beat 4): the count goes on, one beat a quarter note,
                                             // and each pass over the loop start is beat one.
                                             { 288000, 4 }, { 312000, 1 }, { 336000, 1 }, { 360000, 2 },
                                             { 384000, 3 }, { 408000, 4 }, { 432000, 1 }, { 456000, 2 } };
        EXPECT_EQ (beats, expected);
    }
    {
        LooperRig rig;
        rig.head.ppq = 0.5; // the host's beats fall half a beat after the loop's
        rig.head.playing = true;
        const auto beats = beatsOfAFourBeatLoop (rig);
        const std::vector<BeatAt> expected { { 12000, 1 },  { 36000, 2 },  { 60000, 3 },  { 84000, 4 },
                                             { 108000, 1 }, { 132000, 2 }, { 156000, 3 }, { 180000, 4 },
                                             { 204000, 1 }, { 228000, 2 } };
        EXPECT_EQ (beats, expected);
    }
}
