// The pedal's commands: messages in, looper actions out (with their source and the log lines),
// refusals, the session mode, and bytes arriving from the MIDI thread while the queue drains.
#include <gtest/gtest.h>

#include "PedalRig.h"
#include "engine/SessionModeManager.h"
#include "support/CapturingLogger.h"
#include "ui/TriStateButton.h"

#include <thread>

namespace
{
using S = LooperState;
using Bytes = FakeMidiDeviceAccess::Bytes;

/** The lines a pedal message leads to: the pedal input's own and the requests it makes. */
juce::StringArray pedalLines (const CapturingLogger& log)
{
    juce::StringArray kept;
    // Keeps the matching lines in the order they were logged. Refusals pass too, since the
    // refused() text also contains " requested", while ActionID lines without that word are left
    // out.
    for (const auto& line : log.lines())
        if (line.startsWith ("KW COMMAND") || line.startsWith ("ACTION WHILE PLAYING") || line.startsWith ("Received ")
            || (line.startsWith ("ActionID ") && line.contains (" requested")))
            kept.add (line);
    return kept;
}

// This is the exact line for a request that comes from the pedal. Requests made by other code name
// a different source, as the exclusive solo row shows with LooperNumberAction.
juce::String requested (const char* action) { return juce::String ("ActionID ") + action + " from source HardwareAction requested..."; }
juce::String refused (const char* action) { return juce::String ("ActionID ") + action + " requested, but is currently disabled!"; }

// Builds nine bytes: F0, the maker byte 1E, command 01, then number, code, ignore flag and extra
// byte, a trailing 00 and F7. The n in the case names counts the bytes between F0 and F7. This
// message has n = 7, and the cut-short row with 1E 01 03 00 00 00 has n = 6.
Bytes actionCommand (int number, int code, int ignore, int extra) { return { 0xF0, 0x1E, 0x01, (uint8_t) number, (uint8_t) code, (uint8_t) ignore, (uint8_t) extra, 0x00, 0xF7 }; }

/** Two loopers, numbered 3 and 7, and one pedal. */
struct TwoLoopers : PedalRig
{
    // Loopers keep the order they were added in, so index 0 is the one numbered 3 and index 1 the
    // one numbered 7. bringTo and controller take these indices, not the numbers.
    TwoLoopers()
    {
        addLooper (3);
        addLooper (7);
        pedal = plugAndFind();
    }

    Pedal pedal;
};
} // namespace

// Each row brings both loopers to given states and sends one message. It then checks the captured
// lines, the first looper's pending fade and both states one block later.
TEST (HardwareInput, pedalMessagesBecomeLooperActionsWithTheirLogLines)
{
    struct Case
    {
        const char* what;
        S first, second;               // the loopers numbered 3 and 7 before the message
        Bytes message;
        juce::StringArray lines;       // the pedal's lines and the requests, in order
        S firstAfter, secondAfter;     // after one more block
        // Stays zero unless a fade was requested. A fade of 4 quarter seconds expects 48000 and
        // one of 8 expects 96000, which is 12000 samples per quarter second in this rig.
        int firstFadeSamples = 0;      // the fade the first looper's request started
    };

    const juce::String record = requested ("Record");
    // The rows with a playing looper show the extra byte taking the code's place. 11 becomes Play,
    // which is refused on a playing looper. 2 becomes Stop Quantized, which then requests a plain
    // Stop because the byte no longer gives a fade length.
    const Case cases[] = {
        { "number 0 presses every looper's big button", S::Cleared, S::Cleared, actionCommand (0, 0, 0, 0),
          lines ({ "KW COMMAND: Record Quantized", record, "KW COMMAND: Record Quantized", record }), S::Recording, S::Recording },
        { "number 7 reaches only the looper numbered 7", S::Cleared, S::Cleared, actionCommand (7, 0, 0, 0),
          lines ({ "KW COMMAND: Record Quantized", record }), S::Cleared, S::Recording },
        { "a number nobody has does nothing", S::Cleared, S::Cleared, actionCommand (9, 0, 0, 0), {}, S::Cleared, S::Cleared },
        { "Record Immediate records a master loop", S::Cleared, S::Cleared, actionCommand (3, 1, 0, 0),
          lines ({ "KW COMMAND: Record Immediate", requested ("RecordMaster") }), S::Recording, S::Cleared },
        { "the big button plays a stopped loop, ignoring the extra byte", S::Stopped, S::Cleared, actionCommand (3, 0, 0, 11),
          lines ({ "KW COMMAND: Record Quantized", requested ("Play") }), S::Playing, S::Cleared },
        { "Stop Quantized with a fade of 4 quarter seconds", S::Playing, S::Cleared, actionCommand (3, 2, 0, 4),
          lines ({ "KW COMMAND: Stop Quantized", requested ("FadeToStop") }), S::Playing, S::Cleared, 48000 },
        { "Stop Quantized without a fade", S::Playing, S::Cleared, actionCommand (3, 2, 0, 0),
          lines ({ "KW COMMAND: Stop Quantized", requested ("Stop") }), S::Stopped, S::Cleared },
        { "Stop Immediate while recording clears", S::Recording, S::Cleared, actionCommand (3, 3, 0, 4),
          lines ({ "KW COMMAND: Stop Immediate", requested ("Clear") }), S::Cleared, S::Cleared },
        { "Clear without a fade", S::Playing, S::Cleared, actionCommand (3, 5, 0, 0), lines ({ "KW COMMAND: Clear", requested ("Clear") }),
          S::Cleared, S::Cleared },
        { "Clear with a fade of 8 quarter seconds", S::Playing, S::Cleared, actionCommand (3, 5, 0, 8),
          lines ({ "KW COMMAND: Clear", requested ("FadeToClear") }), S::Playing, S::Cleared, 96000 },
        { "Clear on a stopped looper clears at once, fade or not", S::Stopped, S::Cleared, actionCommand (3, 5, 0, 8),
          lines ({ "KW COMMAND: Clear", requested ("Clear") }), S::Cleared, S::Cleared },
        { "while playing the extra byte replaces the command", S::Playing, S::Cleared, actionCommand (3, 0, 0, 11),
          lines ({ "ACTION WHILE PLAYING:11", "KW COMMAND: Play", refused ("Play") }), S::Playing, S::Cleared },
        { "a replacement stop runs without a fade", S::Playing, S::Cleared, actionCommand (3, 0, 0, 2),
          lines ({ "ACTION WHILE PLAYING:2", "KW COMMAND: Stop Quantized", requested ("Stop") }), S::Stopped, S::Cleared },
        { "Overdub", S::Playing, S::Cleared, actionCommand (3, 12, 0, 0), lines ({ "KW COMMAND: Overdub", requested ("Overdub") }),
          S::Overdubbing, S::Cleared },
        { "Play", S::Stopped, S::Cleared, actionCommand (3, 11, 0, 0), lines ({ "KW COMMAND: Play", requested ("Play") }), S::Playing, S::Cleared },
        { "Toggle Mute mutes with the pedal as the source", S::Playing, S::Cleared, actionCommand (3, 8, 0, 0),
          lines ({ "KW COMMAND: Toggle Mute", requested ("ToggleMute"), requested ("MuteOn") }), S::Playing, S::Cleared },
        { "Undo is the looper's to refuse", S::Cleared, S::Cleared, actionCommand (3, 4, 0, 0), lines ({ "KW COMMAND: Undo", refused ("Undo") }),
          S::Cleared, S::Cleared },
        { "ignore flag 1: nothing at all", S::Cleared, S::Cleared, actionCommand (0, 0, 1, 0), {}, S::Cleared, S::Cleared },
        { "ignore flag 2 does not ignore", S::Cleared, S::Cleared, actionCommand (3, 0, 2, 0), lines ({ "KW COMMAND: Record Quantized", record }),
          S::Recording, S::Cleared },
        { "an action command cut short (n = 6)", S::Cleared, S::Cleared, { 0xF0, 0x1E, 0x01, 0x03, 0x00, 0x00, 0x00, 0xF7 }, {}, S::Cleared,
          S::Cleared },
        { "a code above 15: nothing, no line", S::Cleared, S::Cleared, actionCommand (3, 16, 0, 0), {}, S::Cleared, S::Cleared },
        { "stop all, d3 = 0, while one plays: Stop Immediate on each", S::Playing, S::Stopped, { 0xF0, 0x1E, 0x04, 0x00, 0x00, 0xF7 },
          lines ({ "Received STOP_START_ALL_CMD message from pedal!", "KW COMMAND: Stop Immediate", requested ("Stop"), "KW COMMAND: Stop Immediate",
                   refused ("Stop") }),
          S::Stopped, S::Stopped },
        { "start all while none runs: Play on each", S::Stopped, S::Cleared, { 0xF0, 0x1E, 0x04, 0x00, 0x01, 0xF7 },
          lines ({ "Received STOP_START_ALL_CMD message from pedal!", "KW COMMAND: Play", requested ("Play"), "KW COMMAND: Play", refused ("Play") }),
          S::Playing, S::Cleared },
        { "stop all cut short (n = 3)", S::Playing, S::Cleared, { 0xF0, 0x1E, 0x04, 0x00, 0xF7 }, lines ({ "Received STOP_START_ALL_CMD message from pedal!" }),
          S::Playing, S::Cleared },
        { "solo number 3, not exclusive", S::Playing, S::Playing, { 0xF0, 0x1E, 0x0F, 0x03, 0x00, 0x00, 0xF7 },
          lines ({ "Received SOLO_CONTROL message from pedal!", "Received  SOLO command from pedal", requested ("NonExclusiveToggleSolo"),
                   requested ("NonExclusiveSolo") }),
          S::Playing, S::Playing },
        { "solo number 7, exclusive", S::Playing, S::Playing, { 0xF0, 0x1E, 0x0F, 0x07, 0x00, 0x01, 0xF7 },
          lines ({ "Received SOLO_CONTROL message from pedal!", "Received EXCLUSIVE SOLO command from pedal", requested ("ToggleSolo"), requested ("Solo"),
                  // the exclusive solo takes the other looper out of solo
                  "ActionID NonExclusiveUnsolo from source LooperNumberAction requested..." }),
          S::Playing, S::Playing },
        { "solo number 0 unsolos every looper", S::Playing, S::Cleared, { 0xF0, 0x1E, 0x0F, 0x00, 0x00, 0x00, 0xF7 },
          lines ({ "Received SOLO_CONTROL message from pedal!", "Received UNSOLO command from pedal", requested ("Unsolo"), refused ("Unsolo") }),
          S::Playing, S::Cleared },
        { "solo cut short (n = 4)", S::Playing, S::Cleared, { 0xF0, 0x1E, 0x0F, 0x03, 0x00, 0xF7 }, lines ({ "Received SOLO_CONTROL message from pedal!" }),
          S::Playing, S::Cleared },
        { "a slot request cut short (n = 5)", S::Playing, S::Cleared, { 0xF0, 0x1E, 0x0B, 0x02, 0x01, 0x03, 0xF7 },
          lines ({ "Received REQUEST_STATE message from pedal!" }), S::Playing, S::Cleared },
        { "a mode change cut short (n = 2)", S::Cleared, S::Cleared, { 0xF0, 0x1E, 0x08, 0xF7 }, lines ({ "Received CHANGE_MODE message from pedal!" }),
          S::Cleared, S::Cleared },
        { "a command the pedal never sends is dropped on arrival", S::Playing, S::Cleared, { 0xF0, 0x1E, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0xF7 }, {},
          S::Playing, S::Cleared },
        { "another maker's message is dropped on arrival", S::Playing, S::Cleared, { 0xF0, 0x7D, 0x01, 0x03, 0x02, 0x00, 0x00, 0x00, 0xF7 }, {},
          S::Playing, S::Cleared },
    };

    // A fresh rig for each row keeps one row's states and fades from reaching the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TwoLoopers rig;
        rig.bringTo (0, c.first);
        rig.bringTo (1, c.second);
        // ASSERT stops the row if setup did not reach the starting states, since every check below
        // assumes them.
        ASSERT_EQ (rig.controller (0).getLooperState(), c.first);
        ASSERT_EQ (rig.controller (1).getLooperState(), c.second);

        // Created after the setup, so the lines compared come only from the message.
        CapturingLogger log;
        rig.send (rig.pedal, c.message);
        EXPECT_EQ (pedalLines (log), c.lines);
        // Read before any block runs, because the fade starts with the request. A fading looper
        // still shows Playing after the block below.
        EXPECT_EQ (rig.loopers[0]->looper.fadeManager.getRemaining(), c.firstFadeSamples);

        // One block lets the loopers carry out what was requested. Messages dropped on arrival
        // must leave both states as they were.
        rig.blocks (1);
        EXPECT_EQ (rig.controller (0).getLooperState(), c.firstAfter);
        EXPECT_EQ (rig.controller (1).getLooperState(), c.secondAfter);
    }
}

TEST (HardwareInput, theBigButtonFollowsAnAfterRecordingChoiceChangedWhileTheFirstLoopRecords)
{
    // These values are the choice indices handed to setChoice for action_after_recording.
    enum After { PLAY = 0, OVERDUB = 1, STOP = 2 };
    using Face = TriStateButtonState;
    struct Case
    {
        After from, to;
        bool fromHostThread; // a host automating the choice from its audio thread
        Face face;           // what the transport button shows after the change
        const char* action;  // what the pedal's big button then performs
        S after;
    };
    const Case cases[] = {
        { PLAY, STOP, false, Face::Stop, "Stop", S::Stopped },
        { PLAY, STOP, true, Face::Stop, "Stop", S::Stopped },
        { PLAY, OVERDUB, false, Face::Overdub, "Overdub", S::Overdubbing },
        { STOP, PLAY, false, Face::Play, "Play", S::Playing },
        { OVERDUB, STOP, false, Face::Stop, "Stop", S::Stopped },
        { STOP, OVERDUB, true, Face::Overdub, "Overdub", S::Overdubbing },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.from) + " to " + juce::String ((int) c.to) + (c.fromHostThread ? " on a host thread" : ""));
        PedalRig rig;
        auto& looper = rig.addLooper (1);
        // Set before the pedal is plugged, so the first loop starts out under the from choice.
        looper.setChoice ("action_after_recording", c.from);
        const auto pedal = rig.plugAndFind();
        // Built on the looper's controller, transport and beat notifier, so the state it shows can
        // be compared with what the pedal then does.
        TriStateButton face (&rig.controller (0), &looper.transport(), &looper.looper.beatNotifier);

        // Looper number 1, code 0: the big button, which requests Record on a cleared looper.
        rig.command (pedal, 1, 0); // the big button: Record
        rig.blocks (4);
        // The change below must happen while the first loop records, so the row stops here if
        // recording has not begun after four blocks.
        ASSERT_EQ (rig.controller (0).getLooperState(), S::Recording);

        // Runs the change on another thread and joins it before settle. The cross-thread path is
        // then the only difference from the other rows.
        if (c.fromHostThread)
            std::thread ([&] { looper.setChoice ("action_after_recording", c.to); }).join();
        else
            looper.setChoice ("action_after_recording", c.to);
        // settle lets the change reach both the button and the pedal's handling before either is
        // checked.
        rig.settle();
        EXPECT_EQ (face.getState(), c.face);

        CapturingLogger log;
        rig.command (pedal, 1, 0);
        // The second press still logs Record Quantized but requests the action the new choice
        // names, for example Stop after PLAY to STOP.
        EXPECT_EQ (pedalLines (log), lines ({ "KW COMMAND: Record Quantized", requested (c.action) }));
        rig.blocks (1);
        EXPECT_EQ (rig.controller (0).getLooperState(), c.after);
    }
}

TEST (HardwareInput, commandsWithoutAnActionAreOnlyLogged)
{
    TwoLoopers rig;
    // A stopped looper is one where code 0 would request Play. Any of the codes below that reached
    // an action would therefore show up as a state change.
    rig.bringTo (0, S::Stopped);
    const std::pair<int, const char*> codes[] = { { 6, "Blank (6)" }, { 7, "None" }, { 9, "Remove Clip Slot" }, { 10, "Record Ignoring State" },
                                                  { 13, "Stop/Play Toggle" }, { 14, "Exclusive Record Quantized" }, { 15, "Exclusive Record Immediate" } };
    for (const auto& [code, name] : codes)
    {
        CapturingLogger log;
        rig.command (rig.pedal, 3, code);
        // A one-element array: the name line and no request.
        EXPECT_EQ (pedalLines (log), juce::StringArray (juce::String ("KW COMMAND: ") + name));
        EXPECT_EQ (rig.controller (0).getLooperState(), S::Stopped);
    }
}

TEST (HardwareInput, modeChangesReachEveryLooperAndTheLastPedalGoneResetsThem)
{
    TwoLoopers rig;
    // Mode changes go to the output's loopers, so this list must not be empty for the checks below
    // to mean anything.
    EXPECT_FALSE (rig.output->getLoopers().isEmpty());

    // Link stays off: only 1 switches it on (and 0 back); with Link off 0 changes only the mode.
    rig.send (rig.pedal, { 0xF0, 0x1E, 0x08, 0x02, 0xF7 });
    // Mode 2 is stored in the session mode manager of both loopers.
    EXPECT_EQ (rig.controller (0).getSessionModeManager().sessionMode.load(), 2);
    EXPECT_EQ (rig.controller (1).getSessionModeManager().sessionMode.load(), 2);
    EXPECT_FALSE (rig.loopers[0]->looper.link->isLinkEnabled());

    // 0 only sets the mode back here, because Link is off.
    rig.send (rig.pedal, { 0xF0, 0x1E, 0x08, 0x00, 0xF7 });
    EXPECT_EQ (rig.controller (0).getSessionModeManager().sessionMode.load(), 0);
    EXPECT_FALSE (rig.loopers[0]->looper.link->isLinkEnabled());

    rig.send (rig.pedal, { 0xF0, 0x1E, 0x08, 0x05, 0xF7 });
    // With the pedal still plugged, the input reports draining.
    ASSERT_TRUE (rig.input->isDraining());
    // Unplugging the last pedal and one tick stop the draining and put both loopers back to mode
    // 0, even after the 05 message.
    rig.fake.unplugPedal (rig.pedal);
    rig.tick();
    EXPECT_FALSE (rig.input->isDraining());
    EXPECT_EQ (rig.controller (0).getSessionModeManager().sessionMode.load(), 0);
    EXPECT_EQ (rig.controller (1).getSessionModeManager().sessionMode.load(), 0);
}

TEST (HardwareInput, aSlotRequestAndAChangeOfInstanceWorkOnTheSendingPedalsMap)
{
    TwoLoopers rig;
    // The second pedal gets its own slot map at index 1, after the first pedal's map.
    const auto second = rig.plugAndFind ("Kettlewisp Second");
    ASSERT_EQ (rig.connector->slotMaps.size(), 2u);

    // Selector and sub-selector name the kind; other combinations are ignored.
    struct Case
    {
        int selector, subSelector;
        bool stored;
        SlotKind kind;
    };
    // Selector 1 with sub-selector 0 or 1 means LoopState, and with 8 it means Mute. Selector 15
    // means Solo whatever the sub-selector. Selector 1 with 9, and selector 2, store nothing.
    const Case cases[] = { { 1, 0, true, SlotKind::LoopState }, { 1, 1, true, SlotKind::LoopState }, { 1, 8, true, SlotKind::Mute },
                           { 15, 0, true, SlotKind::Solo },     { 15, 77, true, SlotKind::Solo },     { 1, 9, false, SlotKind::LoopState },
                           { 2, 0, false, SlotKind::LoopState } };
    for (const auto& c : cases)
    {
        // Emptied for each row, so the size check counts only this request.
        rig.connector->slotMaps[1].clear();
        // Slot 4 for looper number 3. The map key pairs that number with the kind.
        rig.requestSlot (second, 4, c.selector, 3, c.subSelector);
        EXPECT_EQ (rig.connector->slotMaps[1].size(), c.stored ? 1u : 0u) << c.selector << " " << c.subSelector;
        if (c.stored)
            EXPECT_EQ (rig.connector->slotMaps[1].count ({ 3, c.kind }), 1u) << c.selector << " " << c.subSelector;
        // Requests from the second pedal never touch the first pedal's map.
        EXPECT_TRUE (rig.connector->slotMaps[0].empty());
    }

    // Each pedal's map gets one entry, so the instance change below can be seen to clear only the
    // sender's map.
    rig.showLoopState (rig.pedal, 1, 3);
    rig.showMute (second, 2, 7);
    CapturingLogger log;
    // CHANGE_INSTANCE from the second pedal empties its map and leaves the first pedal's single
    // entry in place.
    rig.send (second, { 0xF0, 0x1E, 0x09, 0xF7 });
    EXPECT_EQ (log.countOf ("Received CHANGE_INSTANCE message from pedal!"), 1);
    EXPECT_TRUE (rig.connector->slotMaps[1].empty());
    EXPECT_EQ (rig.connector->slotMaps[0].size(), 1u);
}

TEST (HardwareInput, aMessageQueuedBeforeAnEarlierPedalLeftGoesToItsOwnPedal)
{
    // Pedal B (index 1) asks for a slot; before the drain runs, pedal A (index 0) is unplugged
    // and B becomes index 0. The request must land in B's map and be answered on B's output.
    PedalRig rig;
    rig.addLooper (3);
    const auto a = rig.plugAndFind ("Kettlewisp A");
    const auto b = rig.plugAndFind ("Kettlewisp B");

    // Queued on B's input without draining, so the message waits while the pedal list changes.
    rig.fake.deliverNow (b.input, { 0xF0, 0x1E, 0x0B, 0x06, 0x01, 0x03, 0x00, 0xF7 });
    rig.fake.unplugPedal (a);
    // The tick drops A, leaving B at index 0.
    rig.tick();
    ASSERT_EQ (rig.connector->pedalInputs.size(), 1u);
    // Bytes sent earlier are discarded, so only the answer to the request is compared.
    rig.fake.clearSent();
    rig.drain();

    ASSERT_EQ (rig.connector->slotMaps.size(), 1u);
    EXPECT_EQ (rig.connector->slotMaps[0].count ({ 3, SlotKind::LoopState }), 1u);
    // The answer echoes slot 06 and goes out on B's output.
    EXPECT_EQ (rig.sent (b), juce::StringArray ("F0 1E 01 06 04 F7"));
}

TEST (HardwareInput, messagesFromAPortThatIsNotAnOpenPedalInputAreIgnored)
{
    TwoLoopers rig;
    // An input with a pedal-like name that the rig never opened; start does nothing.
    struct Stranger : MidiDeviceAccess::Input
    {
        Stranger() : Input ({ "Kettlewisp", "elsewhere" }) {}
        void start() override {}
    } stranger;

    CapturingLogger log;
    // A start-all payload, to which createSysExMessage adds F0 and F7. If it were accepted, it
    // would log a Received line.
    rig.input->handleIncomingMidiMessage (&stranger, juce::MidiMessage::createSysExMessage (Bytes { 0x1E, 0x04, 0x00, 0x01 }.data(), 4));
    // A null source must be ignored in the same way.
    rig.input->handleIncomingMidiMessage (nullptr, juce::MidiMessage::createSysExMessage (Bytes { 0x1E, 0x04, 0x00, 0x01 }.data(), 4));
    rig.drain();
    EXPECT_TRUE (pedalLines (log).isEmpty());
}

TEST (HardwareInput, theQueueIsBoundedWhileTheDrainCannotRun)
{
    // The message thread is busy elsewhere while a port floods the input; the queue stops
    // growing and the drop is reported once the drain runs again.
    TwoLoopers rig;
    // 100 more messages than the queue holds, all delivered before any drain.
    const int sent = HardwareInput::maxPendingMessages + 100;
    for (int i = 0; i < sent; ++i)
        rig.fake.deliverNow (rig.pedal.input, { 0xF0, 0x1E, 0x09, 0xF7 });

    CapturingLogger log;
    rig.drain();
    // Exactly maxPendingMessages were kept and handled.
    EXPECT_EQ (log.countOf ("Received CHANGE_INSTANCE message from pedal!"), HardwareInput::maxPendingMessages);
    // A single line reports the 100 dropped messages: the prefix followed by the count.
    EXPECT_EQ (log.countOf (HardwareInput::droppedLinePrefix + juce::String (100)), 1);

    // Room again afterwards.
    rig.fake.deliverNow (rig.pedal.input, { 0xF0, 0x1E, 0x09, 0xF7 });
    rig.drain();
    EXPECT_EQ (log.countOf ("Received CHANGE_INSTANCE message from pedal!"), HardwareInput::maxPendingMessages + 1);
}

// Also run under ThreadSanitizer by the test script: bytes arrive on the MIDI thread while the
// message thread drains the queue, performs actions and answers the pedal.
TEST (PedalInputThreads, bytesFromTheMidiThreadDuringTheDrainRunOnceEachInOrder)
{
    PedalRig rig;
    rig.addLooper (1);
    const auto pedal = rig.plugAndFind();
    rig.fake.clearSent();

    // Slot requests for the same key with rising slot numbers: each is answered at once with
    // the slot it named, so the answers show order and count. Mute toggles in between make
    // the drain perform actions while bytes keep coming.
    constexpr int requests = 600;
    std::vector<Bytes> messages;
    for (int i = 0; i < requests; ++i)
    {
        // Slot i % 128 keeps the slot within a 7-bit MIDI data byte, so slots run 0 to 127 and
        // then repeat. Selector 01, number 01 and sub-selector 00 give the LoopState key for
        // looper 1.
        messages.push_back ({ 0xF0, 0x1E, 0x0B, (uint8_t) (i % 128), 0x01, 0x01, 0x00, 0xF7 });
        // Every 50th request, 12 in all, is followed by a mute toggle for looper 1. The toggles
        // add no bytes to the expected answers.
        if (i % 50 == 0)
            messages.push_back (actionCommand (1, 8, 0, 0));
    }
    // Delivered from the fake's MIDI thread while this thread drains.
    rig.fake.injectOnMidiThread (pedal.input, messages);
    // Drains again and again while waiting, so the queue empties as bytes arrive. The test stops
    // if waitForDeliveries reports false.
    ASSERT_TRUE (rig.fake.waitForDeliveries (60000, [&] { rig.drain(); }));
    // A last drain handles whatever arrived after the final drain inside the wait.
    rig.drain();

    juce::StringArray expected;
    for (int i = 0; i < requests; ++i)
        expected.add ("F0 1E 01 " + juce::String::toHexString (i % 128).paddedLeft ('0', 2).toUpperCase() + " 04 F7");
    EXPECT_EQ (rig.sent (pedal), expected);
    // Every answer to the pedal was sent from the message thread.
    EXPECT_EQ (rig.fake.sendsOffMessageThread(), 0);
}
