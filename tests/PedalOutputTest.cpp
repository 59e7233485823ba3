// What the pedal is shown: pending and done, loop, mute and solo slots, the master loop's end,
// looper-number changes and the beat blink, byte for byte.
#include <gtest/gtest.h>

#include "PedalRig.h"
#include "processor/SoloMuteProcessor.h"
#include "support/CapturingLogger.h"

#include <functional>
#include <thread>

namespace
{
using A = ActionID;

/** One looper numbered 3 whose loop state is shown in slot 5 of the pedal. */
struct ShownLooper : PedalRig
{
    // The sent messages are cleared after the slot request, so each test compares only what its
    // own actions cause and not the reply to that request.
    ShownLooper()
    {
        addLooper (3);
        pedal = plugAndFind();
        showLoopState (pedal, 5, 3);
        fake.clearSent();
    }

    LooperController& looper() { return controller (0); }
    // Every request goes in as a GUI action, which these tests expect to be shown on the pedal.
    void request (A id) { looper().performAction (id, ActionSource::GUIAction); }

    Pedal pedal;
};
} // namespace

TEST (HardwareOutput, aQuantisedRecordIsPendingAtThePressAndDoneWhenRecordingBegins)
{
    ShownLooper rig;
    auto& looper = *rig.loopers[0];
    looper.setChoice ("looq_quantize", 3); // a quarter note
    looper.head.ppq = 0.5;                 // too late for a retroactive start

    // A quantised Record sends only the pending status (02) for slot 5 at the press.
    rig.request (A::Record);
    EXPECT_EQ (rig.sent (rig.pedal), lines ({ "F0 1E 05 05 02 F7" }));

    // Runs up to 30 blocks until recording starts. The pedal then gets done (01) for slot 5,
    // followed by slot 5's Recording value (01).
    for (int i = 0; i < 30 && rig.looper().getLooperState() != LooperState::Recording; ++i)
        rig.blocks (1);
    EXPECT_EQ (rig.sent (rig.pedal), lines ({ "F0 1E 05 05 02 F7", "F0 1E 05 05 01 F7", "F0 1E 01 05 01 F7" }));
}

// A fixed "loop_length" ends the first loop by itself, into what "action_after_recording" says
// at that moment, which may have changed since Record was pressed: the pedal is told that the
// action that followed is done, and shows what the looper does now (it used to hear nothing
// unless the choice had been PLAY at the press, and kept showing the recording).
TEST (HardwareOutput, aFixedLengthFirstLoopEndingByItselfIsDoneAsTheActionThatFollowedIt)
{
    // The enumerators go to setChoice and the trace as their integer values 0, 1 and 2, so their
    // order decides which choice each case sets.
    enum After { play, overdub, stop };
    struct Case
    {
        After atPress, atEnd;
        LooperState ends;
        juce::String shown;
    };
    // The final state and the shown value depend only on atEnd: Playing shows 02, Stopped 00 and
    // Overdubbing 03. atPress differs between rows to show that the press-time choice does not
    // decide the outcome.
    const Case cases[] {
        { stop, play, LooperState::Playing, "02" },
        { play, play, LooperState::Playing, "02" },
        { overdub, play, LooperState::Playing, "02" },
        { play, stop, LooperState::Stopped, "00" },
        { stop, stop, LooperState::Stopped, "00" },
        { play, overdub, LooperState::Overdubbing, "03" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.atPress) + " at the press, " + juce::String ((int) c.atEnd) + " at the end");
        ShownLooper rig;
        auto& looper = *rig.loopers[0];
        looper.setChoice ("loop_length", 1); // 1 BAR: 96000 samples at 120 BPM
        looper.setChoice ("action_after_recording", c.atPress);
        // Settling delivers the choice to the controller before Record is requested.
        rig.settle();
        rig.request (A::Record);
        rig.blocks (2);
        ASSERT_EQ (rig.looper().getLooperState(), LooperState::Recording);

        looper.setChoice ("action_after_recording", c.atEnd);
        rig.settle();
        rig.fake.clearSent();
        // The 400-block cap keeps a looper that stays in Recording from hanging the test; the
        // assert after the loop then reports it.
        for (int i = 0; i < 400 && rig.looper().getLooperState() == LooperState::Recording; ++i)
            rig.blocks (1);

        ASSERT_EQ (rig.looper().getLooperState(), c.ends);
        // Exactly two messages are expected: done for slot 5, then slot 5's new state, with no
        // pending status before them.
        EXPECT_EQ (rig.sent (rig.pedal), lines ({ "F0 1E 05 05 01 F7", "F0 1E 01 05 " + c.shown + " F7" }));
        // Only a stopped looper is checked for a leftover awaited Play.
        if (c.ends == LooperState::Stopped)
            EXPECT_FALSE (rig.looper().isActionWaiting (A::Play)) << "a Play that will never come is still awaited";
    }
}

TEST (HardwareOutput, clearSendsMuteAndSoloThenDoneAndOff)
{
    ShownLooper rig;
    rig.showMute (rig.pedal, 9, 3);
    rig.showSolo (rig.pedal, 12, 3);
    rig.bringTo (0, LooperState::Playing);
    rig.request (A::MuteOn);
    rig.request (A::Solo);
    rig.fake.clearSent();

    // Clear sends no pending status first. Mute slot 9 and solo slot 12 are set to Off (04) first,
    // then slot 5 gets done (01) and then Off (04).
    rig.request (A::Clear);
    EXPECT_EQ (rig.sent (rig.pedal), lines ({ "F0 1E 01 09 04 F7", "F0 1E 01 0C 04 F7", "F0 1E 05 05 01 F7", "F0 1E 01 05 04 F7" }));
}

TEST (HardwareOutput, muteAndSoloGoToTheirOwnSlotsOnly)
{
    ShownLooper rig;
    rig.showMute (rig.pedal, 9, 3);
    rig.showSolo (rig.pedal, 12, 3);
    rig.bringTo (0, LooperState::Playing);
    rig.fake.clearSent();

    struct Case
    {
        A id;
        const char* bytes;
    };
    // Each action reaches only its own slot. Mute slot 9 gets Muted (05) or Off (04), solo slot 12
    // gets Soloed (06) or Off (04), and loop slot 5 gets nothing. The non-exclusive solo actions
    // send the same bytes as the exclusive ones.
    const Case cases[] = { { A::MuteOn, "F0 1E 01 09 05 F7" }, { A::MuteOff, "F0 1E 01 09 04 F7" }, { A::Solo, "F0 1E 01 0C 06 F7" },
                           { A::Unsolo, "F0 1E 01 0C 04 F7" }, { A::NonExclusiveSolo, "F0 1E 01 0C 06 F7" }, { A::NonExclusiveUnsolo, "F0 1E 01 0C 04 F7" } };
    for (const auto& c : cases)
    {
        // State carries over from case to case (Solo, then Unsolo); clearing the sends makes each
        // expectation cover one action only.
        rig.fake.clearSent();
        rig.request (c.id);
        EXPECT_EQ (rig.sent (rig.pedal), lines ({ c.bytes })) << toString (c.id);
    }
}

TEST (HardwareOutput, aLooperNoPedalShowsProducesOnlyTheLogLines)
{
    PedalRig rig;
    rig.addLooper (3);
    const auto pedal = rig.plugAndFind();
    // The pedal asks for looper 4, so looper 3 has no slot on it.
    rig.showLoopState (pedal, 5, 4); // another number
    rig.fake.clearSent();

    CapturingLogger log;
    rig.controller (0).performAction (A::Record, ActionSource::GUIAction);
    // With quantise FREE, one block completes the Record, so both the start and the complete lines
    // are logged even though the pedal receives nothing.
    rig.blocks (1);
    EXPECT_TRUE (rig.sent (pedal).isEmpty());
    EXPECT_EQ (log.countOf ("Sending hardware action start message for ActionID Record for looper number 3"), 1);
    EXPECT_EQ (log.countOf ("Sending hardware action complete message for ActionID Record for looper number 3"), 1);
}

TEST (HardwareOutput, aSlotRequestIsStoredAndAnsweredWithTheCurrentState)
{
    PedalRig rig;
    rig.addLooper (4);
    const auto pedal = rig.plugAndFind();
    rig.bringTo (0, LooperState::Playing);
    rig.fake.clearSent();

    // Slot 2, selector 1, number 4 and sub-selector 0 ask for the loop state. The map entry is
    // stored under (4, LoopState), and the reply shows Playing (02).
    rig.requestSlot (pedal, 2, 1, 4, 0);
    EXPECT_EQ (rig.connector->slotMaps[0].at ({ 4, SlotKind::LoopState }), 2);
    EXPECT_EQ (rig.sent (pedal), lines ({ "F0 1E 01 02 02 F7" }));

    // A number no looper has: stored, nothing sent.
    rig.requestSlot (pedal, 3, 1, 9, 0);
    // The request for a number no looper has is still stored, but no reply is sent, so the count
    // stays at the earlier single message.
    EXPECT_EQ (rig.connector->slotMaps[0].at ({ 9, SlotKind::LoopState }), 3);
    EXPECT_EQ (rig.sent (pedal).size(), 1);

    // Mute and solo answers follow the parameters.
    rig.controller (0).performAction (A::MuteOn, ActionSource::GUIAction);
    rig.fake.clearSent();
    // The mute request is answered Muted (05). The solo request is answered Off (04), because the
    // looper was never soloed.
    rig.showMute (pedal, 7, 4);
    rig.showSolo (pedal, 8, 4);
    EXPECT_EQ (rig.sent (pedal), lines ({ "F0 1E 01 07 05 F7", "F0 1E 01 08 04 F7" }));
}

TEST (HardwareOutput, aSlotRequestFromAPedalWithoutAnOutputIsDropped)
{
    PedalRig rig;
    rig.addLooper (4);
    const auto input = rig.fake.addInput ("Kettlewisp Input Only");
    // The rescan finds an input with no matching output.
    rig.tick();
    ASSERT_EQ (rig.connector->pedalInputs.size(), 1u);
    ASSERT_TRUE (rig.connector->pedalOutputs.empty());

    rig.fake.deliverNow (input, { 0xF0, 0x1E, 0x0B, 0x02, 0x01, 0x04, 0x00, 0xF7 });
    rig.drain();
    // The REQUEST_STATE arrives on the input, but with no output for that pedal nothing goes into
    // the map.
    EXPECT_TRUE (rig.connector->slotMaps[0].empty()) << "the pedal has to ask again";
}

TEST (HardwareOutput, aLooperNumberChangeFreesTheOldNumbersSlotsAndShowsTheNewOnes)
{
    PedalRig rig;
    rig.addLooper (4);
    const auto pedal = rig.plugAndFind();
    // Number 4 uses slots 1 (loop) and 2 (mute). Number 6, which no looper has yet, uses slots 3,
    // 4 and 5, so those requests get no reply.
    rig.showLoopState (pedal, 1, 4);
    rig.showMute (pedal, 2, 4);
    rig.showLoopState (pedal, 3, 6);
    rig.showMute (pedal, 4, 6);
    rig.showSolo (pedal, 5, 6);
    rig.bringTo (0, LooperState::Playing);
    rig.controller (0).performAction (A::Solo, ActionSource::GUIAction);
    rig.fake.clearSent();

    // "looper_num" from 4 (left empty) to 6, as the host or the number box sets it: the old
    // number's slots are freed first, then the new number's show the looper.
    CapturingLogger log;
    rig.loopers[0]->setChoice (LooperNumberController::paramID, 6);
    EXPECT_EQ (log.countOf ("Hardware looper number changed from 4 to 6"), 1);
    auto sent = rig.sent (pedal);
    ASSERT_EQ (sent.size(), 5) << sent.joinIntoString (", ");
    // Only the order of the two groups is fixed: freeing comes first, then showing. Inside each
    // group the order follows the slot map, so each group is sorted before comparing. Freed slots
    // are sent the value 05 here.
    juce::StringArray freed (sent.begin(), 2), shown (sent.begin() + 2, 3);
    freed.sort (false); // the map's own order
    shown.sort (false);
    EXPECT_EQ (freed, lines ({ "F0 1E 01 01 05 F7", "F0 1E 01 02 05 F7" }));
    // Slot 3 shows Playing (02), slot 4 the unmuted mute state (04), and slot 5 Soloed (06), from
    // the Solo performed before the change.
    EXPECT_EQ (shown, lines ({ "F0 1E 01 03 02 F7", "F0 1E 01 04 04 F7", "F0 1E 01 05 06 F7" }));

    // From now on the looper's actions reach the slots of its new number only.
    rig.fake.clearSent();
    rig.controller (0).performAction (A::Stop, ActionSource::GUIAction);
    // Stop is shown only on slot 3: pending (02), done (01), then Stopped (00). Slot 1, which
    // belonged to number 4, gets nothing.
    EXPECT_EQ (rig.sent (pedal), lines ({ "F0 1E 05 03 02 F7", "F0 1E 05 03 01 F7", "F0 1E 01 03 00 F7" }));
}

TEST (HardwareOutput, aNumbersSlotsAreFreedWhenItsLastLooperLeavesItOrGoesAway)
{
    PedalRig rig;
    rig.addLooper (4);
    rig.addLooper (4);
    const auto pedal = rig.plugAndFind();
    rig.showLoopState (pedal, 1, 4);
    rig.showLoopState (pedal, 2, 7);
    rig.bringTo (0, LooperState::Playing); // its mate records and plays with it
    // Only looper 1 stops, so number 4 holds one playing looper and one stopped looper.
    rig.controller (1).performAction (A::Stop, ActionSource::HardwareAction); // not passed on
    rig.settle();
    ASSERT_EQ (rig.controller (0).getLooperState(), LooperState::Playing);
    ASSERT_EQ (rig.controller (1).getLooperState(), LooperState::Stopped);
    rig.fake.clearSent();

    struct Step
    {
        const char* what;
        std::function<void()> change;
        juce::StringArray expected;
    };
    // The steps run in order, and each depends on the state the previous step left. The
    // expectations are compared as joined strings, so the order of messages within a step counts.
    const Step steps[] {
        { "the playing looper moves to 7: 4 shows its other looper stopped, 7 the newcomer playing",
          [&] { rig.loopers[0]->setChoice (LooperNumberController::paramID, 7); }, lines ({ "F0 1E 01 01 00 F7", "F0 1E 01 02 02 F7" }) },
        { "the last looper of 4 leaves for None: 4's slot is freed",
          [&] { rig.loopers[1]->setChoice (LooperNumberController::paramID, 0); }, lines ({ "F0 1E 01 01 05 F7" }) },
        { "it joins 7 as well: 7's slot shows the joiner, stopped",
          [&] { rig.loopers[1]->setChoice (LooperNumberController::paramID, 7); }, lines ({ "F0 1E 01 02 00 F7" }) },
        { "the first looper of 7 is deleted: 7 shows the other",
          [&] { rig.loopers.erase (rig.loopers.begin()); }, lines ({ "F0 1E 01 02 00 F7" }) },
        { "the last looper of 7 is deleted: 7's slot is freed", [&] { rig.loopers.clear(); }, lines ({ "F0 1E 01 02 05 F7" }) },
    };
    for (const auto& step : steps)
    {
        // Each step's sends are cleared after its check, so the next step is judged on its own.
        step.change();
        EXPECT_EQ (rig.sent (pedal).joinIntoString (", "), step.expected.joinIntoString (", ")) << step.what;
        rig.fake.clearSent();
    }
}

TEST (HardwareOutput, aQuantisedStartTheGroupRuleCallsOffIsPendingNoMore)
{
    PedalRig rig;
    rig.addLooper (1);
    auto& waiting = rig.addLooper (2);
    const auto pedal = rig.plugAndFind();
    rig.showLoopState (pedal, 3, 2);
    rig.bringTo (0, LooperState::Stopped);
    rig.bringTo (1, LooperState::Stopped);
    rig.loopers[0]->setChoice ("looper_group", 1);
    waiting.setChoice ("looper_group", 2);
    // Looper 2 is in another group and quantised to a bar at ppq 1.5, so its Play waits.
    waiting.setChoice ("looq_quantize", 5); // a bar
    waiting.head.ppq = 1.5;
    rig.fake.clearSent();

    rig.controller (1).performAction (A::Play, ActionSource::GUIAction);
    // The waiting Play is shown on slot 3 as pending (02) only.
    EXPECT_EQ (rig.sent (pedal), lines ({ "F0 1E 05 03 02 F7" }));

    rig.fake.clearSent();
    // Starting looper 1 calls off looper 2's waiting Play. The pedal is then told done (01) for
    // slot 3, which shows Stopped (00).
    rig.controller (0).performAction (A::Play, ActionSource::GUIAction);
    EXPECT_EQ (rig.sent (pedal), lines ({ "F0 1E 05 03 01 F7", "F0 1E 01 03 00 F7" }));
    // The 200 blocks confirm the called-off Play never starts later.
    rig.blocks (200);
    EXPECT_EQ (rig.controller (1).getLooperState(), LooperState::Stopped);
}

TEST (HardwareOutput, theMasterLoopIsDoneWhenItsLooperPlaysOverdubsOrStopsButNotAfterAFadeToStop)
{
    struct Case
    {
        A completed;
        bool masterDone;
    };
    const Case cases[] = { { A::Play, true }, { A::Overdub, true }, { A::Stop, true }, { A::FadeToStop, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (toString (c.completed));
        PedalRig rig;
        rig.addLooper (2);
        const auto pedal = rig.plugAndFind();
        rig.showLoopState (pedal, 5, 2);
        rig.fake.clearSent();

        // actionCompleted is called directly on the output and the looper itself never moves. Each
        // completion sends done (01) and a slot value taken from the completed action:
        // RecordMaster shows 01.
        rig.output->actionCompleted (A::RecordMaster, 2);
        EXPECT_EQ (rig.output->getMasterLooperNumber(), 2);
        rig.output->actionCompleted (c.completed, 2);

        // Stop and FadeToStop both show 00. Only Play, Overdub and Stop are followed by the
        // master-loop-done message, and they also reset the master looper number to -1.
        const juce::String value = c.completed == A::Play ? "02" : c.completed == A::Overdub ? "03" : "00";
        auto expected = lines ({ "F0 1E 05 05 01 F7", "F0 1E 01 05 01 F7", "F0 1E 05 05 01 F7", "F0 1E 01 05 " + value + " F7" });
        if (c.masterDone)
            expected.add ("F0 1E 0C 00 F7");
        EXPECT_EQ (rig.sent (pedal), expected);
        EXPECT_EQ (rig.output->getMasterLooperNumber(), c.masterDone ? -1 : 2);
    }
}

TEST (HardwareOutput, aRealMasterRecordingEndsWithMasterLoopDone)
{
    ShownLooper rig;
    rig.request (A::RecordMaster);
    // Eight blocks of free recording pass before Play is requested.
    rig.blocks (8);
    rig.request (A::Play);
    rig.blocks (1);
    // Each request sends pending (02) then done (01) followed by its slot state, Recording (01)
    // then Playing (02). The master-loop-done message comes last.
    EXPECT_EQ (rig.sent (rig.pedal), lines ({ "F0 1E 05 05 02 F7", "F0 1E 05 05 01 F7", "F0 1E 01 05 01 F7", "F0 1E 05 05 02 F7",
                                             "F0 1E 05 05 01 F7", "F0 1E 01 05 02 F7", "F0 1E 0C 00 F7" }));
}

TEST (HardwareOutput, skippedAndUnmappedPedals)
{
    // Pedal 0 shows looper 2 elsewhere (skipped), pedal 1 shows it; a third output has no
    // input (no map): never skipped, but it has no slot numbers.
    PedalRig rig;
    rig.addLooper (2);
    const auto first = rig.plugAndFind ("Kettlewisp A");
    const auto second = rig.plugAndFind ("Kettlewisp B");
    const auto extraOutput = rig.fake.addOutput ("Kettlewisp C");
    rig.tick();
    ASSERT_EQ (rig.connector->pedalOutputs.size(), 3u);
    // The first pedal maps slot 1 to looper 5 only; the second maps slot 7 to looper 2.
    rig.showLoopState (first, 1, 5);
    rig.showLoopState (second, 7, 2);
    rig.fake.clearSent();

    rig.output->actionCompleted (A::RecordMaster, 2);
    rig.output->actionCompleted (A::Play, 2);
    // A pedal with no slot for looper 2 receives nothing, not even the master-loop-done message.
    EXPECT_TRUE (rig.sent (first).isEmpty());
    EXPECT_EQ (rig.sent (second), lines ({ "F0 1E 05 07 01 F7", "F0 1E 01 07 01 F7", "F0 1E 05 07 01 F7", "F0 1E 01 07 02 F7", "F0 1E 0C 00 F7" }));
    EXPECT_TRUE (rig.fake.sentTo (extraOutput).empty()) << "no slot numbers; the master's end went to the first pedal not skipped";
}

TEST (HardwareOutput, theBeatBlinksOnEveryOutputInThreeFour)
{
    PedalRig rig;
    auto& looper = rig.addLooper (1);
    const auto asked = rig.plugAndFind ("Kettlewisp A");
    const auto neverAsked = rig.plugAndFind ("Kettlewisp B");
    rig.showLoopState (asked, 1, 1);
    rig.fake.clearSent();

    // Three beats to the bar; ppq 0.9 sets a starting point just below the first beat.
    looper.head.numerator = 3;
    looper.head.ppq = 0.9;
    juce::StringArray expected;
    for (int beat = 1; beat <= 7; ++beat)
    {
        // The position moves forward on every pass. The beat sent is (beat - 1) % 3 + 1: passes 1
        // to 7 give 1, 2, 3, 1, 2, 3, 1, so pass 4 sends "F0 1E 03 01 F7".
        looper.head.ppq = beat + 0.01;
        looper.process (64);
        // The beat notifier's timer is called directly so the blink goes out now.
        looper.looper.beatNotifier.timerCallback();
        expected.add ("F0 1E 03 0" + juce::String ((beat - 1) % 3 + 1) + " F7");
    }
    EXPECT_EQ (rig.sent (asked), expected);
    // The pedal that never asked for a slot gets the same blinks.
    EXPECT_EQ (rig.sent (neverAsked), expected);
}

TEST (HardwareOutput, aBeatOutsideOneTo127SendsNothing)
{
    // A pre-roll gives beats of 0 and below; a host's numerator above 127 gives beats above.
    // A value byte of 0x80 or more would end the message on the wire (0xFF is a System Reset).
    PedalRig rig;
    auto& looper = rig.addLooper (1);
    const auto pedal = rig.plugAndFind();
    rig.fake.clearSent();

    struct Case
    {
        int numerator;
        double ppq;
        const char* expected; // null: nothing
    };
    const Case cases[] = { { 4, -3.0, "F0 1E 03 01 F7" }, { 4, -4.0, nullptr },          { 4, -5.0, nullptr },
                           { 200, 127.0, "F0 1E 03 7F F7" }, { 200, 128.0, nullptr },     { 200, 150.0, nullptr },
                           { 255, 254.0, nullptr },          { 4, 300.0, "F0 1E 03 04 F7" } };
    // Starting at -100 makes the first step back go to -110.
    double last = -100.0;
    for (const auto& c : cases)
    {
        rig.fake.clearSent();
        // A beat is announced only when the position moves forward: step back first.
        looper.head.numerator = c.numerator;
        // Stepping back 10 below both the previous and the new position makes the next process a
        // forward move. Its own blink is cleared after the timer call.
        looper.head.ppq = std::min (last, c.ppq) - 10.0;
        looper.process (64);
        looper.looper.beatNotifier.timerCallback();
        rig.fake.clearSent();
        looper.head.ppq = c.ppq;
        looper.process (64);
        looper.looper.beatNotifier.timerCallback();
        last = c.ppq;
        // With numerator 4, ppq -3 sends beat 1 and ppq 300 sends beat 4. With numerator 200, ppq
        // 127 sends 0x7F, while 128 and above send nothing.
        EXPECT_EQ (rig.sent (pedal), c.expected != nullptr ? lines ({ c.expected }) : juce::StringArray()) << c.numerator << " " << c.ppq;
    }

    rig.fake.clearSent();
    for (int beat : { 0, -1, 128, 255, 256 })
    {
        // Calling onBeat directly checks the same bounds without the transport: 0, negative beats
        // and beats of 128 or more are dropped.
        rig.output->getTempoBlink().onBeat (beat);
        EXPECT_TRUE (rig.sent (pedal).isEmpty()) << beat;
    }
}

TEST (HardwareOutput, theBlinkFollowsTheFirstRemainingLooper)
{
    PedalRig rig;
    rig.addLooper (1);
    rig.addLooper (2);
    auto& blink = rig.output->getTempoBlink();
    // The blink listens to the first looper's beat notifier.
    EXPECT_EQ (blink.getBeatTrigger(), &rig.loopers[0]->looper.beatNotifier);

    {
        CapturingLogger log;
        // Removing the first looper moves the blink to the new first looper, logging the
        // disconnect and then the connect, in that order.
        rig.loopers.erase (rig.loopers.begin());
        EXPECT_EQ (blink.getBeatTrigger(), &rig.loopers[0]->looper.beatNotifier);
        juce::StringArray blinkLines;
        for (const auto& line : log.lines())
            if (line.startsWith ("Pedal Tempo Blink"))
                blinkLines.add (line);
        EXPECT_EQ (blinkLines, lines ({ "Pedal Tempo Blink: disconnecting from beat trigger...", "Pedal Tempo Blink: connecting to new beat trigger..." }));
    }

    // A processor going away ends the global logger, so the last line cannot be captured.
    rig.loopers.clear();
    // With no loopers left, the blink has no beat trigger.
    EXPECT_EQ (blink.getBeatTrigger(), nullptr);
}

TEST (HardwareOutput, sendsAskedForOnOtherThreadsReachThePortsOnTheMessageThreadInOrder)
{
    ShownLooper rig;
    rig.showMute (rig.pedal, 9, 3);
    rig.bringTo (0, LooperState::Playing);
    rig.request (A::MuteOn);
    rig.fake.clearSent();

    // A tempo worker, a Link thread or the audio thread: the port objects are not thread-safe.
    std::thread other ([&] {
        // Stop start and complete, a mute state, a slot request for number 3 in slot 6, and a
        // refresh, all called off the message thread.
        rig.output->actionStarted (A::Stop, 3);
        rig.output->actionCompleted (A::Stop, 3);
        rig.output->sendMuteState (rig.looper(), -1);
        rig.output->handleRequestState (0, 3, 6, SlotKind::LoopState);
        rig.output->refreshSlotsForLooperNumber (rig.looper(), 3, true);
    });
    other.join();
    EXPECT_TRUE (rig.sent (rig.pedal).isEmpty()) << "nothing sent on the other thread";
    // The fake counts sends made off the message thread; none happened.
    EXPECT_EQ (rig.fake.sendsOffMessageThread(), 0);

    // Draining on the test thread, which acts as the message thread, runs the queued sends.
    rig.loopers[0]->drain();
    auto sent = rig.sent (rig.pedal);
    ASSERT_EQ (sent.size(), 7);
    // The first five messages keep the order of the calls. The slot-6 reply shows Playing (02),
    // because only the output was told of the Stop; the looper itself kept playing.
    EXPECT_EQ (sent.joinIntoString (", ", 0, 5),
               lines ({ "F0 1E 05 05 02 F7", "F0 1E 05 05 01 F7", "F0 1E 01 05 00 F7", "F0 1E 01 09 05 F7", "F0 1E 01 06 02 F7" }).joinIntoString (", "));
    sent.removeRange (0, 5);
    // The last two come from the refresh, and their order follows the slot map, so they are sorted
    // before comparing.
    sent.sort (false); // the map's own order
    EXPECT_EQ (sent, lines ({ "F0 1E 01 06 05 F7", "F0 1E 01 09 05 F7" }));
    EXPECT_EQ (rig.fake.sendsOffMessageThread(), 0);
}

TEST (HardwareOutput, queuedSendsForALooperThatLeftAreSkipped)
{
    ShownLooper rig;
    rig.showMute (rig.pedal, 9, 3);
    rig.fake.clearSent();

    // The mute state is queued from another thread and not yet sent.
    std::thread other ([&] { rig.output->sendMuteState (rig.looper(), -1); });
    other.join();
    juce::SharedResourcePointer<KW7MainThreadAction> queue;
    rig.loopers.clear(); // the looper goes before the queue is drained
    queue->drain();
    // Its number's slots are freed as it goes (it was the number's last looper); the queued
    // mute state does not follow.
    auto sent = rig.sent (rig.pedal);
    // The frees follow the map's order, so the lines are sorted. Both slots are sent 05 by the
    // freeing, and the queued mute state adds nothing after that.
    sent.sort (false);
    EXPECT_EQ (sent, lines ({ "F0 1E 01 05 05 F7", "F0 1E 01 09 05 F7" }));
}
