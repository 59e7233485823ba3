// The looper controller: requests, refusals, enabled flags, completions, the published state
// and the big button, driven through the real processor block by block.
#include <gtest/gtest.h>

#include "processor/ActionParameterBindings.h"
#include "processor/LooperController.h"
#include "processor/LooperStateAttachment.h"
#include "engine/SessionModeManager.h"
#include "support/CapturingLogger.h"
#include "support/ControllerRig.h"
#include "support/LooperRig.h"
#include "support/TestHelpers.h"

#include <set>
#include <thread>

namespace
{
/** Keeps every listener call as a line: "started Stop 0", "completed Play 0", "enabled Undo 1". */
struct ActionEventListener : Action::Listener
{
    // Each override appends one line as it is called, so `events` keeps the exact order of
    // enabled, started and completed calls across every action this listener is added to.
    void actionEnabledChanged (ActionID id, bool enabled) override { events.add (juce::String ("enabled ") + toString (id) + (enabled ? " 1" : " 0")); }
    void actionStarted (ActionID id, int number) override { events.add (juce::String ("started ") + toString (id) + " " + juce::String (number)); }
    void actionCompleted (ActionID id, int number) override { events.add (juce::String ("completed ") + toString (id) + " " + juce::String (number)); }

    /** The start and completion lines only. */
    juce::StringArray sequence() const
    {
        // Drops the "enabled" lines, so a test can compare only the start and completion order
        // without caring how many flag reports came between them.
        juce::StringArray s;
        for (const auto& e : events)
            if (! e.startsWith ("enabled"))
                s.add (e);
        return s;
    }

    // Every call, in arrival order. Adding the listener reports the current flag at once (the Stop
    // test sees "enabled Stop 1" right after adding), so tests clear this before the step they
    // measure.
    juce::StringArray events;
};

// Joins the names in the set's own order, so two sets compare equal as strings whatever order
// their members were listed in, and a failing check prints readable action names.
juce::String names (const std::set<ActionID>& ids)
{
    juce::StringArray s;
    for (auto id : ids)
        s.add (toString (id));
    return s.joinIntoString (" ");
}

using A = ActionID;
// The fourteen loop-editing actions. Every case here with a finished loop and no overdub running
// expects all of them, and the overdubbing case expects none of them.
const std::set<ActionID> loopEdits { A::DoubleLoop, A::HalfLoop, A::ScrambleLoop, A::ReverseOn, A::ReverseOff, A::MuteOn, A::MuteOff, A::ToggleMute,
                                     A::Solo, A::Unsolo, A::NonExclusiveSolo, A::NonExclusiveUnsolo, A::ToggleSolo, A::NonExclusiveToggleSolo };

// Takes the base set by value, so `loopEdits` itself is never changed; an extra already in the set
// is ignored, as a set keeps one of each.
std::set<ActionID> with (std::set<ActionID> a, std::initializer_list<ActionID> more)
{
    a.insert (more);
    return a;
}
} // namespace

// Each case builds one looper state from a fresh rig and compares the whole set of enabled
// actions, so an action wrongly enabled fails as surely as one wrongly disabled.
TEST (LooperController, enabledFlagsFollowStateAfterRecordingArmingFadesAndUndoCounts)
{
    struct Case
    {
        const char* name;
        // Drives a fresh rig into the state under test; it runs before the enabled set is read.
        std::function<void (ControllerRig&)> setup;
        // The exact set expected, not a subset.
        std::set<ActionID> enabled;
    };

    // Arming and fading narrow the playing set: with an overdub armed FadeToStop is gone, and
    // while a fade runs FadeToClear is gone as well.
    const Case cases[] {
        { "cleared", [] (ControllerRig&) {}, { A::Record, A::RecordMaster } },
        { "recording, then play", [] (ControllerRig& r) { r.request (A::Record); r.blocks (2); }, { A::Play, A::Clear } },
        { "recording, then stop",
          [] (ControllerRig& r) { r.setChoice ("action_after_recording", 2); r.request (A::Record); r.blocks (2); }, { A::Stop, A::Clear } },
        { "recording, then overdub",
          [] (ControllerRig& r) { r.setChoice ("action_after_recording", 1); r.request (A::Record); r.blocks (2); }, { A::Overdub, A::Clear } },
        { "playing", [] (ControllerRig& r) { r.recordLoop(); },
          with (loopEdits, { A::Overdub, A::Stop, A::FadeToStop, A::Clear, A::FadeToClear }) },
        { "playing with an overdub armed",
          [] (ControllerRig& r) { r.recordLoop(); r.request (A::Overdub); r.settle(); },
          with (loopEdits, { A::Overdub, A::Stop, A::Clear, A::FadeToClear }) },
        { "playing while fading", [] (ControllerRig& r) { r.recordLoop(); r.request (A::FadeToStop); r.settle(); },
          with (loopEdits, { A::Overdub, A::Stop, A::Clear }) },
        // The overdub begins its layer at once, so Undo is enabled during it.
        { "overdubbing", [] (ControllerRig& r) { r.recordLoop(); r.overdub(); }, { A::Play, A::Stop, A::Clear, A::FadeToClear, A::Undo } },
        { "stopped", [] (ControllerRig& r) { r.recordLoop(); r.request (A::Stop); r.settle(); }, with (loopEdits, { A::Play, A::Clear }) },
        { "playing after an overdub",
          [] (ControllerRig& r) { r.recordLoop(); r.overdub(); r.request (A::Play); r.blocks (1); },
          with (loopEdits, { A::Overdub, A::Stop, A::FadeToStop, A::Clear, A::FadeToClear, A::Undo }) },
        { "after an undo",
          [] (ControllerRig& r) { r.recordLoop(); r.overdub(); r.request (A::Play); r.blocks (1); r.request (A::Undo); r.settle(); },
          with (loopEdits, { A::Overdub, A::Stop, A::FadeToStop, A::Clear, A::FadeToClear, A::Redo }) },
    };

    // A new rig per case keeps one case's recordings, settings and undo layers out of the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ControllerRig rig;
        c.setup (rig);
        EXPECT_EQ (names (rig.enabledActions()), names (c.enabled));
    }
}

TEST (LooperController, stopWhilePlayingStartsAndCompletesInOneCall)
{
    ControllerRig rig;
    rig.recordLoop();
    ActionEventListener listener;
    // Added only after the loop is recorded, so the single enabled line below is the report made
    // on adding, with Stop already enabled.
    rig.controller().addActionListener (A::Stop, &listener);
    EXPECT_EQ (listener.events, juce::StringArray ({ "enabled Stop 1" }));

    // Created after the setup, so its counts cover only the Stop request.
    CapturingLogger log;
    rig.request (A::Stop);

    // Both calls arrive inside `request` itself, before any block or message delivery runs.
    EXPECT_EQ (listener.sequence(), juce::StringArray ({ "started Stop 0", "completed Stop 0" }));
    EXPECT_EQ (log.countOf ("ActionID Stop from source GUIAction requested..."), 1);
    EXPECT_EQ (log.countOf ("ActionID Stop is waiting for completion callback!"), 1);
    EXPECT_EQ (log.countOf ("ActionID Stop has received completion callback!"), 1);
    // Completion does not move the published state: it stays Playing until the transport's change
    // message is delivered by `settle`.
    EXPECT_EQ (rig.controller().getLooperState(), LooperState::Playing) << "the state follows the change message";
    rig.settle();
    EXPECT_EQ (rig.controller().getLooperState(), LooperState::Stopped);
    rig.controller().removeActionListener (A::Stop, &listener);
}

TEST (LooperController, quantisedRecordCompletesAfterTheGridPointAndTheDrain)
{
    ControllerRig rig;
    // 24000 samples per quarter note at 120 BPM means 48000 samples a second. Half a beat late
    // then leaves 12000 samples until the next grid point.
    rig.setChoice ("looq_quantize", 3); // a quarter note: 24000 samples at 120 BPM
    rig.head.ppq = 0.5;                 // half a beat late: too late for a retroactive start
    ActionEventListener listener;
    rig.controller().addActionListener (A::Record, &listener);

    CapturingLogger log;
    rig.request (A::Record);
    // The start is reported at once; the completion has to wait for the grid point.
    EXPECT_EQ (listener.sequence(), juce::StringArray ({ "started Record 0" }));

    // The grid point (ppq 1) is 12000 samples away: in the 24th block.
    for (int i = 0; i < 23; ++i)
        rig.blockOnAudioThread();
    // Settling after 23 blocks proves that message delivery alone cannot start the recording
    // before the audio reaches the grid point.
    rig.settle();
    EXPECT_EQ (rig.transport().getState(), TransportState::Stopped);
    EXPECT_EQ (listener.sequence().size(), 1);

    // The 24th block crosses the grid point, and the audio thread switches the transport to
    // Recording right away.
    rig.blockOnAudioThread();
    EXPECT_EQ (rig.transport().getState(), TransportState::Recording);
    EXPECT_EQ (listener.sequence().size(), 1) << "not before the main-thread queue is drained";

    // The completion is sent from the main-thread queue, so only draining it delivers the
    // completion and the Recording state.
    rig.drain();
    EXPECT_EQ (listener.sequence(), juce::StringArray ({ "started Record 0", "completed Record 0" }));
    EXPECT_EQ (log.countOf ("ActionID Record has received completion callback!"), 1);
    EXPECT_EQ (rig.controller().getLooperState(), LooperState::Recording);
    rig.controller().removeActionListener (A::Record, &listener);
}

TEST (LooperController, recordThenPlayCompletesPlayWithoutStartingItAndUndoReportsNeither)
{
    ControllerRig rig;
    ActionEventListener listener;
    for (auto id : { A::Record, A::Play, A::Undo })
        rig.controller().addActionListener (id, &listener);

    // After-recording PLAY: Record marks Play as waiting; the end of the first loop (here the
    // engine's end at the loop's wrap) completes it, although nobody requested Play.
    rig.request (A::Record);
    // Record marks the after-recording action as waiting as soon as it is requested. The default
    // action is Play here, as in the "recording, then play" case above.
    EXPECT_TRUE (rig.controller().isActionWaiting (A::Play));
    rig.blocks (8);
    // Ends the first loop at its wrap, which performs the waiting Play.
    rig.transport().stopRecordingAtLoopEnd (true);
    rig.settle();
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
    // Play appears as completed without a matching start, since it was never requested itself.
    EXPECT_EQ (listener.sequence(), juce::StringArray ({ "started Record 0", "completed Record 0", "completed Play 0" }));

    // Undo: no start, no completion, and its own log line.
    rig.overdub();
    rig.request (A::Play);
    rig.blocks (1);
    // Cleared so that only calls caused by the Undo request remain.
    listener.events.clear();
    CapturingLogger log;
    rig.request (A::Undo);
    rig.settle();
    EXPECT_TRUE (listener.sequence().isEmpty()) << listener.sequence().joinIntoString (", ");
    EXPECT_EQ (log.countOf ("ActionID Undo from source GUIAction requested..."), 1);
    EXPECT_EQ (log.countOf ("ActionID Undo has no completion callback!"), 1);

    for (auto id : { A::Record, A::Play, A::Undo })
        rig.controller().removeActionListener (id, &listener);
}

// A refused request must do nothing but log: no hooks, no listener calls, no transport change. It
// still records its source.
TEST (LooperController, aDisabledRequestOnlyLogsItsRefusal)
{
    ControllerRig rig;
    rig.recordLoop();
    int hooks = 0;
    // Both hooks count into one shared counter, so one total covers either of them being called.
    rig.controller().numberMirroring = [&] (ActionID, ActionSource) { ++hooks; };
    rig.controller().groupRule = [&] (ActionID, ActionSource) { ++hooks; };
    ActionEventListener listener;
    rig.controller().addActionListener (A::Play, &listener);
    // Drops the "enabled Play 0" line reported on adding.
    listener.events.clear();

    CapturingLogger log;
    // Play is disabled while playing; the hardware source shows up below in `getLastSource`.
    rig.request (A::Play, ActionSource::HardwareAction); // Play while playing
    rig.settle();

    // The log holds exactly one line, so not even the usual "requested..." line is written for a
    // refused action.
    EXPECT_EQ (log.lines(), juce::StringArray ({ "ActionID Play requested, but is currently disabled!" }));
    EXPECT_EQ (hooks, 0);
    EXPECT_TRUE (listener.events.isEmpty());
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
    EXPECT_EQ (rig.controller().getLastSource(), ActionSource::HardwareAction);

    // The same hooks see an enabled request once each, after its perform.
    rig.request (A::Stop);
    EXPECT_EQ (hooks, 2);
    // Reset before the test ends: `hooks` is destroyed before `rig`, and the lambdas hold a
    // reference to it.
    rig.controller().numberMirroring = nullptr;
    rig.controller().groupRule = nullptr;
    rig.controller().removeActionListener (A::Play, &listener);
}

TEST (LooperController, everyTransportChangeReevaluatesAndLogsItsActions)
{
    ControllerRig rig;
    ActionEventListener listener;
    rig.controller().addActionListener (A::Redo, &listener);
    rig.controller().addActionListener (A::MuteOn, &listener);
    listener.events.clear();

    CapturingLogger log;
    // Arming sends one change message at once, and every action that follows the transport logs a
    // "Setting" line for it.
    rig.request (A::Record); // arming sends one transport change message at once
    int settingLines = 0;
    for (const auto& line : log.lines())
        settingLines += line.startsWith ("Setting ActionID ") ? 1 : 0;
    // Twenty-two lines: Undo and Redo are re-evaluated from the undo counts, not from the
    // transport.
    EXPECT_EQ (settingLines, 22) << "every action but Undo and Redo follows the transport";
    EXPECT_EQ (log.countOf ("Setting ActionID MuteOn to: disabled"), 1);
    // MuteOn was disabled before and stays disabled, yet the listener is still called. Redo, which
    // does not follow the transport, gets no call.
    EXPECT_EQ (listener.events, juce::StringArray ({ "enabled MuteOn 0" })) << "called although the flag did not change";
    rig.controller().removeActionListener (A::Redo, &listener);
    rig.controller().removeActionListener (A::MuteOn, &listener);
}

TEST (LooperController, looperStateControlFollowsTheStateAndTakesHostWritesAsRequests)
{
    ControllerRig rig;
    // Checked as a choice parameter, because the test writes whole indices; the assertion stops
    // the test if the cast fails.
    auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (rig.looper.parameters.getParameter (LooperStateAttachment::paramID));
    ASSERT_NE (parameter, nullptr);
    // Sets the index as a host would: converted to the 0..1 range and sent with host notification.
    auto hostWrites = [&] (int index) { parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index)); };

    CapturingLogger log;
    // Collects both performed and refused request lines, so a host write always shows as exactly
    // one new entry.
    auto requests = [&] {
        juce::StringArray r;
        for (const auto& line : log.lines())
            if (line.endsWith (" requested...") || line.endsWith ("currently disabled!"))
                r.add (line);
        return r;
    };

    // The controller's own writes follow the state and request nothing.
    rig.recordLoop();
    // The parameter's index matches the `LooperState` value, and writing it from the controller
    // requested nothing.
    EXPECT_EQ (parameter->getIndex(), (int) LooperState::Playing);
    EXPECT_EQ (requests(), juce::StringArray ({ "ActionID Record from source GUIAction requested...", "ActionID Play from source GUIAction requested..." }));

    // Host writes 0 to 4 request Clear, Stop, Play, Record, Overdub.
    const std::pair<int, const char*> writes[] {
        { 4, "ActionID Overdub from source ParameterChange requested..." },
        { 2, "ActionID Play from source ParameterChange requested..." },
        { 1, "ActionID Stop from source ParameterChange requested..." },
        { 0, "ActionID Clear from source ParameterChange requested..." },
        { 3, "ActionID Record from source ParameterChange requested..." },
    };
    for (const auto& [index, line] : writes)
    {
        SCOPED_TRACE (index);
        const int before = requests().size();
        hostWrites (index);
        // The host write is delivered as a request during these blocks.
        rig.blocks (2);
        // Exactly one new line, so a write never requests twice and the controller's own
        // write-back requests nothing.
        ASSERT_EQ (requests().size(), before + 1);
        EXPECT_EQ (requests()[before], line);
    }
    EXPECT_EQ (rig.controller().getLooperState(), LooperState::Recording);
    EXPECT_EQ (parameter->getIndex(), (int) LooperState::Recording);

    // A disabled request leaves the host's value until the next change writes the state back.
    hostWrites (4); // Overdub while recording a first loop (after PLAY): disabled
    EXPECT_EQ (requests().strings.getLast(), "ActionID Overdub requested, but is currently disabled!");
    EXPECT_EQ (parameter->getIndex(), 4);
    // Clear changes the state, and its write-back replaces the stale 4 with Cleared's index.
    rig.request (A::Clear);
    rig.settle();
    EXPECT_EQ (parameter->getIndex(), (int) LooperState::Cleared);

    // An index outside 0..4 is not a request.
    EXPECT_FALSE (LooperStateAttachment::actionForIndex (5, *std::make_unique<ActionID>()));
    EXPECT_FALSE (LooperStateAttachment::actionForIndex (-1, *std::make_unique<ActionID>()));
}

// Each case sets up a state and checks the one action the big button requests from it, using the
// hardware source.
TEST (LooperController, bigButtonFollowsTheStateMapping)
{
    struct Case
    {
        const char* name;
        std::function<void (ControllerRig&)> setup;
        // Which record action the button requests from a cleared looper; it matters in the cleared
        // cases only.
        ActionID recordAction;
        // Checked through the request line, so refused requests count as well.
        const char* expectedRequest;
    };
    // Cleared gives the given record action, stopped gives Play, playing gives Overdub and
    // overdubbing gives Play; while recording, the after-recording choice (0 Play, 1 Overdub, 2
    // Stop) is requested.
    const Case cases[] {
        { "cleared", [] (ControllerRig&) {}, A::RecordMaster, "RecordMaster" },
        { "cleared (slave)", [] (ControllerRig&) {}, A::Record, "Record" },
        { "stopped", [] (ControllerRig& r) { r.recordLoop(); r.request (A::Stop); r.settle(); }, A::Record, "Play" },
        { "playing", [] (ControllerRig& r) { r.recordLoop(); }, A::Record, "Overdub" },
        { "overdubbing", [] (ControllerRig& r) { r.recordLoop(); r.overdub(); }, A::Record, "Play" },
        { "recording, after PLAY", [] (ControllerRig& r) { r.request (A::Record); r.blocks (2); }, A::Record, "Play" },
        { "recording, after STOP",
          [] (ControllerRig& r) { r.setChoice ("action_after_recording", 2); r.request (A::Record); r.blocks (2); }, A::Record, "Stop" },
        { "recording, after OVERDUB",
          [] (ControllerRig& r) { r.setChoice ("action_after_recording", 1); r.request (A::Record); r.blocks (2); }, A::Record, "Overdub" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ControllerRig rig;
        c.setup (rig);
        CapturingLogger log;
        rig.controller().pressBigButton (c.recordAction, ActionSource::HardwareAction);
        EXPECT_EQ (log.countOf (juce::String ("ActionID ") + c.expectedRequest + " from source HardwareAction requested..."), 1)
            << log.lines().joinIntoString ("\n");
    }
}

// Back-to-back requests must not move the history index outside its layers, even though both are
// judged before the undo counts update.
TEST (LooperController, twoQuickUndosKeepTheIndexInRange)
{
    ControllerRig rig;
    rig.recordLoop();
    rig.overdub();
    rig.request (A::Play);
    rig.blocks (1);
    // One layer to undo before the pair of Undo requests.
    ASSERT_EQ (rig.history().undoRedo.getUndoCount(), 1);

    // Both requests are judged by the flag of before the first one (the counts arrive later).
    rig.request (A::Undo);
    rig.request (A::Undo);
    // Two Undos from one layer stop at index 0 instead of going below it.
    EXPECT_EQ (rig.history().getCurrentIndex(), 0);
    rig.settle();
    rig.request (A::Redo);
    rig.request (A::Redo);
    rig.settle();
    // Two Redos likewise return only to index 1.
    EXPECT_EQ (rig.history().getCurrentIndex(), 1);
    EXPECT_LT (rig.history().getCurrentIndex(), rig.history().getNumLayers() - 1);
    // Running blocks afterwards lets the audio thread play from the final index.
    rig.blocks (2);
}

TEST (LooperController, toggleMuteRunsMuteOnWithTheTogglesSourceAndClearResetsTheParameters)
{
    ControllerRig rig;
    rig.recordLoop();
    ActionEventListener listener;
    rig.controller().addActionListener (A::MuteOn, &listener);
    rig.controller().addActionListener (A::Clear, &listener);
    listener.events.clear();

    CapturingLogger log;
    // ToggleMute does no work itself. It requests MuteOn with the same hardware source; MuteOn
    // runs the completion callback, and ToggleMute logs that it has none.
    rig.request (A::ToggleMute, ActionSource::HardwareAction);
    EXPECT_EQ (log.countOf ("ActionID ToggleMute from source HardwareAction requested..."), 1);
    EXPECT_EQ (log.countOf ("ActionID MuteOn from source HardwareAction requested..."), 1);
    EXPECT_EQ (log.countOf ("ActionID MuteOn has received completion callback!"), 1);
    EXPECT_EQ (log.countOf ("ActionID ToggleMute has no completion callback!"), 1);
    EXPECT_EQ (rig.looper.parameters.getParameter ("solomute_mute")->getValue(), 1.0f);

    // Neither action has a listener here, so only MuteOn and Clear appear in the sequence below.
    rig.request (A::ReverseOn);
    rig.request (A::Solo);
    rig.request (A::Clear);
    // Clear is expected to empty the history, stop the transport and reset reverse, mute and solo
    // to 0.
    EXPECT_EQ (listener.sequence(), juce::StringArray ({ "started MuteOn 0", "completed MuteOn 0", "started Clear 0", "completed Clear 0" }));
    EXPECT_TRUE (rig.history().isEmpty());
    EXPECT_EQ (rig.transport().getState(), TransportState::Stopped);
    for (const auto* id : { "reverse", "solomute_mute", "solomute_solo" })
        EXPECT_EQ (rig.looper.parameters.getParameter (id)->getValue(), 0.0f) << id;
    rig.controller().removeActionListener (A::MuteOn, &listener);
    rig.controller().removeActionListener (A::Clear, &listener);
}

// The looper reacts when the host goes from playing to stopped: a finished loop stops and keeps
// its history, and a first recording still in progress is cleared.
TEST (LooperController, hostStopStopsAPlayingLooperAndClearsARecordingOne)
{
    {
        ControllerRig rig;
        // The host plays while the loop is recorded, so the next block sees it stop.
        rig.head.playing = true;
        rig.recordLoop();
        rig.head.playing = false;
        rig.blocks (1);
        EXPECT_EQ (rig.controller().getLooperState(), LooperState::Stopped);
        EXPECT_FALSE (rig.history().isEmpty());
    }
    {
        ControllerRig rig;
        rig.head.playing = true;
        rig.request (A::Record);
        rig.blocks (4);
        ASSERT_EQ (rig.controller().getLooperState(), LooperState::Recording);
        rig.head.playing = false;
        rig.blocks (1);
        EXPECT_EQ (rig.controller().getLooperState(), LooperState::Cleared);
    }
    {
        // The host never played, so there is no stop transition and the loop keeps playing.
        ControllerRig rig; // a host stopped from the start: nothing happens
        rig.recordLoop();
        rig.blocks (2);
        EXPECT_EQ (rig.controller().getLooperState(), LooperState::Playing);
    }
}

TEST (LooperController, aRequestFromAnotherThreadIsPerformedOnTheMessageThread)
{
    ControllerRig rig;
    rig.recordLoop();
    // A request made from a worker thread is not performed there, which is why the transport below
    // is still Playing after the join.
    std::thread worker ([&] { rig.request (A::Stop); });
    worker.join();
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
    // Delivering the posted message performs the Stop.
    rig.settle();
    EXPECT_EQ (rig.transport().getState(), TransportState::Stopped);
}

TEST (ActionParameterBindings, triggerChangesRequestTheirActionAndConstructionFiresNothing)
{
    ControllerRig rig;
    CapturingLogger log;
    // Constructing bindings logs no request, even as a second set on the same parameters.
    ActionParameterBindings bindings (rig.looper.parameters, nullptr); // a second set fires nothing either
    EXPECT_TRUE (log.lines().isEmpty());

    auto* play = rig.looper.parameters.getParameter ("Play");
    auto* record = rig.looper.parameters.getParameter ("Record_Slave");
    auto* bigButton = rig.looper.parameters.getParameter ("big_button");
    auto count = [&] (const char* line) { return log.countOf (line); };

    // Counts in the log are cumulative, so repeating a line's expected 1 shows that the step added
    // nothing.
    const struct
    {
        juce::AudioProcessorParameter* parameter;
        float value;
        const char* line;
        int expected;
    } steps[] {
        { record, 1.0f, "ActionID Record from source ParameterChange requested...", 1 },
        { record, 1.0f, "ActionID Record from source ParameterChange requested...", 1 }, // unchanged: nothing
        { play, 1.0f, "ActionID Play from source ParameterChange requested...", 1 },      // 0 -> 1
        { play, 0.0f, "ActionID Play requested, but is currently disabled!", 1 },          // 1 -> 0 requests again
        { bigButton, 1.0f, "ActionID Overdub from source ParameterChange requested...", 1 },
    };
    for (const auto& step : steps)
    {
        step.parameter->setValueNotifyingHost (step.value);
        rig.blocks (2);
        EXPECT_EQ (count (step.line), step.expected) << step.line;
    }
}

TEST (ActionParameterBindings, aTriggerChangedOffTheMessageThreadIsDeliveredOnceOnIt)
{
    ControllerRig rig;
    CapturingLogger log;
    auto* record = rig.looper.parameters.getParameter ("Record_Slave");
    // Three changes from one non-message thread, before any delivery.
    std::thread host ([&] {
        record->setValueNotifyingHost (1.0f);
        record->setValueNotifyingHost (0.0f);
        record->setValueNotifyingHost (1.0f);
    });
    host.join();
    // Nothing runs on the writing thread.
    EXPECT_EQ (log.countOf ("ActionID Record from source ParameterChange requested..."), 0);
    // One delivery handles all three writes, so Record is requested once, not three times.
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_EQ (log.countOf ("ActionID Record from source ParameterChange requested..."), 1);
}

/** What a host hears of the processor's parameters: gestures and values, one line each. */
struct HostView : juce::AudioProcessorListener
{
    // Registers at construction and unregisters at destruction, so it hears only while in scope.
    explicit HostView (Looper& l) : looper (l) { looper.addListener (this); }
    ~HostView() override { looper.removeListener (this); }

    // Keyed by the parameter's display name, truncated to 64 characters, which is what `watched`
    // lists.
    juce::String id (int index) const { return looper.getParameters()[index]->getName (64); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (watched.contains (id (index)))
            lines.add ("value " + id (index) + " " + juce::String (value));
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (watched.contains (id (index)))
            lines.add ("begin " + id (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (watched.contains (id (index)))
            lines.add ("end " + id (index));
    }
    // Processor-wide changes are ignored; only gestures and values of watched parameters are kept.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    Looper& looper;
    juce::StringArray watched { "Reverse", "Mute", "Solo" };
    juce::StringArray lines;
};

// A Reverse, Mute or Solo action that changes its parameter is reported to the host as one
// complete gesture: begin, value, end. One that changes nothing is not reported at all.
TEST (ActionParameterBindings, reverseMuteAndSoloActionsReachTheHostAsWholeGesturesOnlyWhenTheyChangeSomething)
{
    ControllerRig rig;
    rig.recordLoop();
    HostView host (rig.looper);

    const struct
    {
        ActionID action;
        juce::StringArray heard;
    } steps[] {
        { A::ReverseOn, { "begin Reverse", "value Reverse 1", "end Reverse" } },
        { A::ReverseOn, {} }, // already on: the host hears nothing
        { A::ReverseOff, { "begin Reverse", "value Reverse 0", "end Reverse" } },
        { A::MuteOn, { "begin Mute", "value Mute 1", "end Mute" } },
        { A::MuteOff, { "begin Mute", "value Mute 0", "end Mute" } },
        { A::Solo, { "begin Solo", "value Solo 1", "end Solo" } },
        { A::Unsolo, { "begin Solo", "value Solo 0", "end Solo" } },
    };
    for (const auto& step : steps)
    {
        // Cleared before each step, so each step's lines are compared alone.
        host.lines.clear();
        rig.request (step.action);
        rig.settle();
        EXPECT_EQ (host.lines, step.heard) << toString (step.action);
    }
}

TEST (LooperController, aRestoredStateRequestsNoStateActionAndFiresNoTrigger)
{
    ControllerRig source;
    // Saved from a fresh rig, before the triggers below are turned on.
    juce::MemoryBlock clearedState; // "looper_state_control" 0, every trigger off
    source.looper.getStateInformation (clearedState);
    // Turning these on performs their actions on `source`, which does not matter: only the saved
    // values are used.
    for (const char* trigger : { "Undo", "Record_Slave", "Play", "big_button" })
        source.looper.parameters.getParameter (trigger)->setValueNotifyingHost (1.0f);
    source.settle();
    juce::MemoryBlock triggersOnState;
    source.looper.getStateInformation (triggersOnState);

    // A playing loop with an undo layer, so a Clear or Undo caused by a restore would be visible.
    ControllerRig rig;
    rig.recordLoop();
    rig.overdub();
    rig.request (A::Play);
    rig.blocks (1);
    CapturingLogger log;
    // Restoring a state control of 0 must not request Clear.
    rig.looper.setStateInformation (clearedState.getData(), (int) clearedState.getSize());
    rig.settle();
    EXPECT_EQ (log.countOf ("ActionID Clear from source ParameterChange requested..."), 0);
    EXPECT_FALSE (rig.history().isEmpty());
    // The control is rewritten from the live state (Playing), not kept at the restored 0.
    EXPECT_EQ (rig.looper.parameters.getParameter (LooperStateAttachment::paramID)->getValue(),
               rig.looper.parameters.getParameter (LooperStateAttachment::paramID)->convertTo0to1 ((float) LooperState::Playing));

    // Triggers saved as on are where the next change starts from: the restore performs nothing.
    const auto undoCount = rig.history().undoRedo.getUndoCount();
    // Restores triggers saved as on. They become the new base values, and no request line appears
    // for any of them.
    rig.looper.setStateInformation (triggersOnState.getData(), (int) triggersOnState.getSize());
    rig.settle();
    for (const auto& line : log.lines())
        EXPECT_FALSE (line.contains (" requested")) << line;
    EXPECT_EQ (rig.history().undoRedo.getUndoCount(), undoCount);
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);

    // Any later change fires once, in either direction.
    rig.looper.parameters.getParameter ("Undo")->setValueNotifyingHost (0.0f);
    rig.settle();
    EXPECT_EQ (log.countOf ("ActionID Undo from source ParameterChange requested..."), 1);
}

// Every trigger parameter and the action it performs, written out here rather than taken from
// the bindings' own table, so that two swapped rows cannot pass.
TEST (ActionParameterBindings, everyTriggerPerformsItsOwnActionOnce)
{
    // Each trigger goes on, then off again, on a playing looper: both changes request the
    // trigger's action (performed or refused, as the looper's state allows).
    const struct
    {
        // The trigger parameter's ID.
        const char* parameter;
        // The action expected from the change to on.
        const char* first;
        // The action expected from the change to off; it differs only for the big button, whose
        // first change starts an overdub.
        const char* second;
    } rows[] {
        { "Record_Slave", "Record", "Record" }, { "Stop", "Stop", "Stop" }, { "Record_Master", "RecordMaster", "RecordMaster" },
        { "Play", "Play", "Play" }, { "Clear", "Clear", "Clear" }, { "Overdub", "Overdub", "Overdub" },
        { "Fade_To_Stop", "FadeToStop", "FadeToStop" }, { "Fade_To_Clear", "FadeToClear", "FadeToClear" },
        { "Undo", "Undo", "Undo" }, { "Redo", "Redo", "Redo" }, { "Double_Loop", "DoubleLoop", "DoubleLoop" },
        { "Half_Loop", "HalfLoop", "HalfLoop" }, { "Scramble", "ScrambleLoop", "ScrambleLoop" },
        { "big_button", "Overdub", "Play" }, // by the state: playing, then overdubbing
    };
    // The bindings' table has one row fewer than this list: the big button, which follows the
    // state, is the extra row here. A trigger added to or removed from the table fails this check.
    ASSERT_EQ (ActionParameterBindings::triggerParameterActions.size() + 1, std::size (rows));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.parameter);
        ControllerRig rig;
        // A playing loop, so that each action is either performed or refused and is logged either
        // way.
        rig.recordLoop();
        CapturingLogger log;

        for (const float value : { 1.0f, 0.0f })
        {
            rig.looper.parameters.getParameter (row.parameter)->setValueNotifyingHost (value);
            rig.blocks (2);
        }

        // A request is logged as performed or as refused; both name the action.
        juce::StringArray requests;
        for (const auto& line : log.lines())
            if (line.startsWith ("ActionID ") && line.contains (" requested"))
                requests.add (line.fromFirstOccurrenceOf ("ActionID ", false, false).upToFirstOccurrenceOf (" ", false, false));

        // Exactly two names in order, so a swapped row, a missing fire or a double fire each fail.
        EXPECT_EQ (requests.joinIntoString (" "), juce::String (row.first) + " " + row.second);
    }
}

// On then off before delivery is still one press: the change is kept, not the final value, and it
// fires exactly once.
TEST (ActionParameterBindings, aPulseThatFallsBeforeItsDeliveryStillFiresOnce)
{
    ControllerRig rig;
    CapturingLogger log;
    auto* record = rig.looper.parameters.getParameter ("Record_Slave");

    // As a host's audio thread sets it: on and off again before the message thread looks.
    std::thread host ([&] {
        record->setValueNotifyingHost (1.0f);
        record->setValueNotifyingHost (0.0f);
    });
    host.join();
    rig.settle();
    EXPECT_EQ (log.countOf ("ActionID Record from source ParameterChange requested..."), 1);

    // Nothing is left over for a later delivery.
    rig.blocks (4);
    pumpMessages (20);
    EXPECT_EQ (log.countOf ("ActionID Record from source ParameterChange requested..."), 1);
    // Recording shows the single request was performed.
    EXPECT_EQ (rig.transport().getState(), TransportState::Recording);
}

// A host's main thread held up for long enough fills the main-thread queue, and a trigger's
// delivery posted then is dropped (the queue logs it). The trigger must still act at its next
// change, with the press that was dropped: it used to wait for a delivery that never came, and
// no later change of that parameter posted one again.
TEST (ActionParameterBindings, aTriggerWhoseDeliveryFoundTheQueueFullActsAtItsNextChange)
{
    // A stopped loop, so Play is enabled when the trigger finally acts.
    ControllerRig rig;
    rig.recordLoop();
    rig.request (ActionID::Stop);
    rig.settle();
    auto* play = rig.looper.parameters.getParameter ("Play");

    CapturingLogger log;
    // Posts empty calls until `call` returns false, which leaves the main-thread queue full.
    std::thread filler ([&] {
        while (rig.looper.mainThreadAction->call ([] {}))
            ;
    });
    filler.join();
    // This change's delivery finds the queue full and is dropped.
    std::thread host ([&] { play->setValueNotifyingHost (1.0f); });
    host.join();
    rig.settle();
    EXPECT_GE (log.countOf (KW7MainThreadAction::queueFullLine), 1);

    // The next change, back to 0, carries the dropped press. It must request Play once, neither
    // zero times nor twice.
    std::thread later ([&] { play->setValueNotifyingHost (0.0f); });
    later.join();
    rig.settle();
    EXPECT_EQ (log.countOf ("ActionID Play from source ParameterChange requested..."), 1);
}

// Stopping a master recording ends the session mode. A plain Record, followed by Play, leaves the
// mode unchanged.
TEST (LooperController, aStoppedMasterRecordingEndsThePedalSessionMode)
{
    ControllerRig rig;
    auto& mode = rig.controller().getSessionModeManager().sessionMode;
    // Any nonzero mode works; the check below is only whether it returns to 0.
    mode = 3;
    rig.request (A::Record); // not a master recording: the mode stays
    rig.blocks (4);
    rig.request (A::Play);
    rig.settle();
    EXPECT_EQ (mode.load(), 3);

    rig.request (A::Clear);
    rig.settle();
    // Cleared first, so that RecordMaster is enabled.
    rig.request (A::RecordMaster);
    rig.blocks (4);
    rig.request (A::Play);
    rig.settle();
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
    // The master recording ends with Play, and the mode drops to 0.
    EXPECT_EQ (mode.load(), 0);
}
