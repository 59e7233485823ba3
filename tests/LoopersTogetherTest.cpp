// Several loopers of one process, each a processor with its own controller as a host with
// several instances has them: looper groups, looper numbers (mirrored actions and "reverse"),
// exclusive and non-exclusive solo, the mute ramp, restored states, and instances that come
// and go while the others play.
#include <gtest/gtest.h>

#include "processor/LooperGroupController.h"
#include "processor/LooperNumberController.h"
#include "processor/SoloMuteProcessor.h"
#include "support/CapturingLogger.h"
#include "support/LooperRig.h"
#include "support/TestHelpers.h"

#include <algorithm>
#include <set>
#include <thread>

namespace
{
using A = ActionID;
using Source = ActionSource;

/** Runs every closure posted with callAsync so far, and the ones those post in turn. */
void flushMessages()
{
    for (int round = 0; round < 4; ++round)
    {
        auto reached = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([reached] { *reached = true; });
        const auto end = juce::Time::getMillisecondCounter() + 5000;
        while (! *reached && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        ASSERT_TRUE (*reached);
    }
}

/** Keeps the actions a looper started, in order. */
struct StartedActions : Action::Listener
{
    void actionStarted (ActionID id, int) override { started.push_back (id); }
    int count (ActionID id) const { return (int) std::count (started.begin(), started.end(), id); }
    std::vector<ActionID> started;
};

/** One plug-in instance: a processor with its controller, fed by its own fake transport. */
struct Player
{
    Player()
    {
        rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
        for (int i = 0; i < numActions; ++i)
            controller().addActionListener ((ActionID) i, &listener);
    }

    ~Player()
    {
        for (int i = 0; i < numActions; ++i)
            controller().removeActionListener ((ActionID) i, &listener);
    }

    LooperController& controller() { return *rig.looper.controller; }
    SoloMuteProcessor& soloMute() { return *rig.looper.soloMute; }
    void request (ActionID id, Source source = Source::GUIAction) { controller().performAction (id, source); }

    float value (const char* id) { return rig.looper.parameters.getRawParameterValue (id)->load(); }
    bool soloed() { return value (SoloMuteProcessor::soloParamID) >= 0.5f; }
    bool muted() { return value (SoloMuteProcessor::muteParamID) >= 0.5f; }
    bool reversed() { return value (TransportManager::reverseParamID) >= 0.5f; }
    void setNumber (int n) { rig.setChoice (LooperNumberController::paramID, n); }
    void setGroup (int g) { rig.setChoice (LooperGroupController::paramID, g); }

    void deliver()
    {
        rig.drain();
        rig.transport().dispatchPendingMessages();
        rig.looper.fadeManager.dispatchPendingMessages();
        rig.history().undoRedo.dispatchPendingMessages();
    }

    LooperRig rig;
    StartedActions listener;
};

/** Instances of one process. Loops are recorded before numbers and groups are set, so that
    the recording itself is neither mirrored nor stops anyone. */
struct Band
{
    explicit Band (size_t size, bool withLoops = true)
    {
        for (size_t i = 0; i < size; ++i)
            players.push_back (std::make_unique<Player>());
        if (withLoops)
            for (auto& p : players)
                recordLoop (*p);
    }

    Player& operator[] (size_t i) { return *players[i]; }
    size_t size() const { return players.size(); }

    void settle()
    {
        for (int i = 0; i < 3; ++i)
        {
            for (auto& p : players)
                p->deliver();
            flushMessages();
        }
    }

    void recordLoop (Player& p)
    {
        p.request (A::Record);
        blocks (p, 8);
        p.request (A::Play);
        settle();
        blocks (p, 1);
        ASSERT_EQ (p.controller().getLooperState(), LooperState::Playing);
    }

    void blocks (Player& p, int count)
    {
        p.rig.processBlocks (count);
        settle();
    }

    /** Every looper processes the same number of blocks. */
    void play (int count)
    {
        for (int i = 0; i < count; ++i)
            for (auto& p : players)
                p->rig.process();
        settle();
    }

    void setNumbers (const std::vector<int>& numbers)
    {
        for (size_t i = 0; i < numbers.size(); ++i)
            players[i]->setNumber (numbers[i]);
        settle();
    }

    void clearStartedActions()
    {
        for (auto& p : players)
            p->listener.started.clear();
    }

    std::set<size_t> soloed()
    {
        std::set<size_t> s;
        for (size_t i = 0; i < size(); ++i)
            if (players[i]->soloed())
                s.insert (i);
        return s;
    }

    std::vector<std::unique_ptr<Player>> players;
};

juce::String describe (const std::set<size_t>& s)
{
    juce::StringArray a;
    for (auto i : s)
        a.add (juce::String ((int) i));
    return "{" + a.joinIntoString (",") + "}";
}

SoloController& soloRegistry (Player& p) { return p.soloMute().getSoloController(); }
} // namespace

//==============================================================================

TEST (LooperGroups, startingALooperStopsTheLoopersOfTheOtherGroupsOnly)
{
    struct Case
    {
        const char* name;
        std::vector<int> groups;
        std::vector<int> numbers;
        size_t starter;
        A prepare; // brings the starter into a state where the action is enabled (Stop: from playing)
        A action;
        std::set<size_t> stopped; // among the others
    };
    const Case cases[] = {
        { "overdub in group 1", { 1, 2, 3, 0, 1 }, {}, 0, A::Undo, A::Overdub, { 1, 2 } },
        { "play in group 2", { 1, 2, 3, 0, 1 }, {}, 1, A::Stop, A::Play, { 0, 2, 4 } },
        { "record in group 3", { 1, 2, 3, 0, 1 }, {}, 2, A::Clear, A::Record, { 0, 1, 4 } },
        { "stop starts nothing", { 1, 2, 3, 0, 1 }, {}, 0, A::Undo, A::Stop, {} },
        { "a looper in no group stops nobody", { 1, 2, 3, 0, 1 }, {}, 3, A::Undo, A::Overdub, {} },
        // The rule's Stop is passed on to the number-mates of the looper it stops.
        { "the stop reaches number-mates", { 1, 2, 0 }, { 0, 5, 5 }, 0, A::Undo, A::Overdub, { 1, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Band band (c.groups.size());
        band.setNumbers (c.numbers);
        for (size_t i = 0; i < band.size(); ++i)
            band[i].setGroup (c.groups[i]);

        auto& starter = band[c.starter];
        if (c.prepare != A::Undo)
            starter.request (c.prepare, Source::HardwareAction);
        band.settle();
        ASSERT_TRUE (starter.controller().isActionEnabled (c.action));

        CapturingLogger log;
        starter.request (c.action);
        band.settle();

        std::set<size_t> stopped;
        int otherGroups = 0;
        for (size_t i = 0; i < band.size(); ++i)
        {
            if (i != c.starter && band[i].rig.transport().getState() == TransportState::Stopped)
                stopped.insert (i);
            otherGroups += c.groups[i] != 0 && c.groups[i] != c.groups[c.starter] ? 1 : 0;
        }
        EXPECT_EQ (describe (stopped), describe (c.stopped));
        // One stop for each looper of another group, and none of them starts the rule again.
        const bool starts = c.groups[c.starter] != 0 && c.action != A::Stop;
        EXPECT_EQ (log.countOf ("ActionID Stop from source LooperGroupAction requested..."), starts ? otherGroups : 0);
    }
}

// A looper of another group that records its first loop is stopped by the rule as a Stop would
// stop it: the loop ends where the other group started, whatever "action_after_recording" says
// (Stop itself is refused then unless it says STOP, and the rule's Stop used to be refused with it,
// so the recording went on beside the group that had started).
TEST (LooperGroups, aFirstRecordingInAnotherGroupEndsAsAStopWouldEndIt)
{
    for (const int after : { 0, 1, 2 }) // PLAY, OVERDUB, STOP
    {
        SCOPED_TRACE (after);
        Band band (2, false);
        band.recordLoop (band[0]);
        band[0].request (A::Stop);
        band[0].setGroup (1);
        band[1].setGroup (2);
        band[1].rig.setChoice ("action_after_recording", after);
        band.settle();

        band[1].request (A::Record);
        band.blocks (band[1], 10);
        ASSERT_EQ (band[1].controller().getLooperState(), LooperState::Recording);
        ASSERT_EQ (band[1].controller().isActionEnabled (A::Stop), after == 2);

        CapturingLogger log;
        band[0].request (A::Play);
        band.settle();

        EXPECT_EQ (log.countOf ("ActionID Stop from source LooperGroupAction requested..."), 1);
        EXPECT_EQ (band[1].controller().getLooperState(), LooperState::Stopped);
        EXPECT_EQ (band[1].rig.history().copyCurrentLayer().getNumSamples(), 10 * band[1].rig.blockSize);
        EXPECT_FALSE (band[1].controller().isActionWaiting (A::Play));
        band.play (20);
        EXPECT_EQ (band[1].controller().getLooperState(), LooperState::Stopped);
        EXPECT_EQ (band[0].controller().getLooperState(), LooperState::Playing);
    }
}

// A quantised start waits for its grid point in the Stopped or Cleared state, where Stop itself
// is refused: the rule still keeps it from starting, and the pedal is told it waits no more.
TEST (LooperGroups, aStartArmedInAnotherGroupIsCancelledByTheRule)
{
    struct Case
    {
        const char* name;
        bool withLoop;
        A armed;
        LooperState waiting, after;
    };
    const Case cases[] = {
        { "a quantised Play on a stopped loop", true, A::Play, LooperState::Stopped, LooperState::Stopped },
        { "a quantised Record on a cleared looper", false, A::Record, LooperState::Cleared, LooperState::Cleared },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Band band (2, false);
        band.recordLoop (band[0]);
        if (c.withLoop)
        {
            band.recordLoop (band[1]);
            band[1].request (A::Stop);
        }
        band[0].setGroup (1);
        band[1].setGroup (2);
        band[1].rig.setChoice (QuantizeGrid::quantizeParamID, 5); // a bar: 96000 samples at 120 BPM
        band[1].rig.head.ppq = 1.5;                                 // 2.5 quarter notes before the next bar
        band.settle();

        band[1].request (c.armed);
        band.settle();
        ASSERT_TRUE (band[1].rig.transport().isRecordArmed() || band[1].rig.transport().isPlayArmed());
        ASSERT_EQ (band[1].controller().getLooperState(), c.waiting);
        ASSERT_TRUE (band[1].controller().isActionWaiting (c.armed));

        // Arming in group 2 stopped group 1 already; now group 1 starts again.
        ASSERT_EQ (band[0].controller().getLooperState(), LooperState::Stopped);
        band[0].request (A::Play);
        band.play (140); // past the bar
        EXPECT_EQ (band[1].controller().getLooperState(), c.after);
        EXPECT_FALSE (band[1].rig.transport().isRecordArmed());
        EXPECT_FALSE (band[1].rig.transport().isPlayArmed());
        EXPECT_FALSE (band[1].controller().isActionWaiting (c.armed));
        EXPECT_EQ (band[0].controller().getLooperState(), LooperState::Playing);
    }
}

//==============================================================================

TEST (LooperNumbers, actionsReachTheLoopersOfTheSameNumberOnceAndOnlyFromTheLoopersOwnInterface)
{
    struct Case
    {
        const char* name;
        size_t from;
        A action;
        Source source;
        A seen; // the action each performer starts
        std::set<size_t> performers;
    };
    // Numbers: 1, 1, 1, 2, None.
    const Case cases[] = {
        { "a button's stop", 0, A::Stop, Source::GUIAction, A::Stop, { 0, 1, 2 } },
        { "the pedal addresses every looper itself", 0, A::Stop, Source::HardwareAction, A::Stop, { 0 } },
        { "a host parameter belongs to its instance", 0, A::Stop, Source::ParameterChange, A::Stop, { 0 } },
        { "the group rule's stop is passed on", 1, A::Stop, Source::LooperGroupAction, A::Stop, { 0, 1, 2 } },
        { "a number of its own", 3, A::Stop, Source::GUIAction, A::Stop, { 3 } },
        { "no number", 4, A::Stop, Source::GUIAction, A::Stop, { 4 } },
        { "mute is not passed on", 0, A::MuteOn, Source::GUIAction, A::MuteOn, { 0 } },
        { "each mate toggles its own mute", 0, A::ToggleMute, Source::GUIAction, A::MuteOn, { 0, 1, 2 } },
        { "reverse goes by its parameter", 0, A::ReverseOn, Source::GUIAction, A::ReverseOn, { 0 } },
        { "a solo toggle goes by the solo spreading", 0, A::ToggleSolo, Source::GUIAction, A::Solo, { 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Band band (5);
        band.setNumbers ({ 1, 1, 1, 2, 0 });
        band.clearStartedActions();

        band[c.from].request (c.action, c.source);
        band.settle();

        for (size_t i = 0; i < band.size(); ++i)
        {
            const bool performs = c.performers.count (i) > 0;
            EXPECT_EQ (band[i].listener.count (c.seen), performs ? 1 : 0) << "looper " << i;
            if (performs && i != c.from)
                EXPECT_EQ (band[i].controller().getLastSource(), Source::LooperNumberAction) << "looper " << i;
        }
    }
}

TEST (LooperNumbers, reverseReachesTheMatesLaterWithoutEchoOrPingPong)
{
    Band band (4);
    band.setNumbers ({ 2, 2, 2, 3 });

    // Counts every change of "reverse" per looper.
    struct Counter : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float) override { ++changes; }
        int changes = 0;
    };
    std::vector<Counter> counters (band.size());
    for (size_t i = 0; i < band.size(); ++i)
        band[i].rig.looper.parameters.addParameterListener (TransportManager::reverseParamID, &counters[i]);

    band[0].rig.set (TransportManager::reverseParamID, 1.0f);
    EXPECT_FALSE (band[1].reversed()); // not before the message thread's next turn
    band.settle();
    EXPECT_TRUE (band[1].reversed());
    EXPECT_TRUE (band[2].reversed());
    EXPECT_FALSE (band[3].reversed());

    // On and off again before the mates hear of it: an echo of either value would start the
    // two values chasing each other between the mates.
    band[1].rig.set (TransportManager::reverseParamID, 0.0f);
    band[1].rig.set (TransportManager::reverseParamID, 1.0f);
    band[1].rig.set (TransportManager::reverseParamID, 0.0f);
    band.settle();
    band.settle();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FALSE (band[i].reversed()) << "looper " << i;
    // Looper 1: the first on, then its own three changes. The others: the first on, then only
    // the last of looper 1's changes; the two before it were replaced before they arrived and
    // are not played on the way.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (counters[i].changes, i == 1 ? 4 : 2) << "looper " << i;
    EXPECT_EQ (counters[3].changes, 0);

    // A host automating "reverse" from its audio thread: the value reaches the mates the same way.
    std::thread host ([&] { band[2].rig.set (TransportManager::reverseParamID, 1.0f); });
    host.join();
    band.settle();
    EXPECT_TRUE (band[0].reversed());
    EXPECT_TRUE (band[1].reversed());

    for (size_t i = 0; i < band.size(); ++i)
        band[i].rig.looper.parameters.removeParameterListener (TransportManager::reverseParamID, &counters[i]);
}

// Two mates change "reverse" before either has heard of the other's change. The last change
// is the number's value; an older value that arrives after it is not applied on the way (it
// used to be: looper 1 came back on from looper 0's late value while looper 0 took looper 1's
// off, and the two stayed apart).
TEST (LooperNumbers, matesThatChangeReverseBeforeHearingOfEachOtherEndWithTheLastChange)
{
    for (const bool fromHostThread : { false, true })
    {
        SCOPED_TRACE (fromHostThread ? "from a host's audio thread" : "on the message thread");
        Band band (3, false);
        band.setNumbers ({ 2, 2, 2 });

        auto set = [&] (size_t looper, float value) {
            if (! fromHostThread)
                return band[looper].rig.set (TransportManager::reverseParamID, value);
            std::thread host ([&] { band[looper].rig.set (TransportManager::reverseParamID, value); });
            host.join();
        };
        set (0, 1.0f);
        if (fromHostThread)
            band[0].rig.drain(); // looper 0's change is passed on; the mates have not heard of it yet
        set (1, 1.0f);
        set (1, 0.0f);
        band.settle();

        for (size_t i = 0; i < band.size(); ++i)
            EXPECT_FALSE (band[i].reversed()) << "looper " << i;
    }
}

// A host that changes "reverse" and the number faster than the message thread takes them (a
// stalled main thread, a render): what finds no room is counted and logged, and the mates still
// end with the looper's last values.
TEST (LooperNumbers, changesBeyondTheQueueAreLoggedAndTheLastValuesStillReachTheMates)
{
    Band band (2, false);
    band.setNumbers ({ 8, 8 });

    CapturingLogger log;
    std::thread host ([&] {
        for (int i = 0; i < 3001; ++i)
            band[0].rig.set (TransportManager::reverseParamID, i % 2 == 0 ? 1.0f : 0.0f);
    });
    host.join();
    band.settle();

    EXPECT_TRUE (band[0].reversed());
    EXPECT_TRUE (band[1].reversed());
    bool logged = false;
    for (const auto& line : log.lines())
        logged = logged || line.contains ("parameter changes found no room");
    EXPECT_TRUE (logged);
}

// What the pedal's slots show of a number's members is in the pedal output's tests.
TEST (LooperNumbers, aJoinerTakesTheNumbersValuesAndALooperThatGoesLeavesItsNumber)
{
    Band band (2, false);
    juce::SharedResourcePointer<LooperNumberManager> numbers;

    band[0].rig.set (TransportManager::reverseParamID, 1.0f);
    band[0].setNumber (4); // alone: its own values become the number's
    band[1].setNumber (4); // joins: takes them over
    band.settle();
    EXPECT_TRUE (band[1].reversed());
    EXPECT_EQ (numbers->getMemberCount (4), 2);

    band[0].setNumber (0);
    band[1].setNumber (7);
    band.settle();
    EXPECT_EQ (numbers->getMemberCount (4), 0);

    // A looper that is gone no longer counts as a member.
    EXPECT_EQ (numbers->getMemberCount (7), 1);
    band.players.pop_back();
    EXPECT_EQ (numbers->getMemberCount (7), 0);
}

//==============================================================================

TEST (Solo, exclusiveAndNonExclusiveSoloAcrossInstances)
{
    struct Step
    {
        size_t looper;
        A action;
    };
    struct Case
    {
        const char* name;
        std::vector<int> numbers;
        std::set<size_t> soloedBefore; // soloed non-exclusively, in order
        std::vector<Step> steps;
        std::set<size_t> soloedAfter;
    };
    const Case cases[] = {
        { "an exclusive solo un-solos the others", { 0, 0, 0, 0 }, { 1, 2 }, { { 0, A::Solo } }, { 0 } },
        { "number-mates follow, other numbers are un-soloed", { 3, 3, 5, 0 }, { 2 }, { { 0, A::Solo } }, { 0, 1 } },
        { "a non-exclusive solo keeps the others", { 3, 3, 5, 0 }, { 2 }, { { 0, A::NonExclusiveSolo } }, { 0, 1, 2 } },
        { "an exclusive un-solo un-solos every other number", { 3, 3, 5, 0 }, { 0, 2 }, { { 0, A::Unsolo } }, {} },
        { "a non-exclusive un-solo touches its own number only", { 3, 3, 5, 0 }, { 0, 2 }, { { 0, A::NonExclusiveUnsolo } }, { 2 } },
        { "a non-exclusive solo that changes nothing leaves the next solo exclusive",
          { 0, 0, 0, 0 }, { 0, 1 }, { { 0, A::NonExclusiveSolo }, { 2, A::Solo } }, { 2 } },
        { "a solo toggle solos the number-mates once", { 3, 3, 0, 0 }, { 2 }, { { 0, A::ToggleSolo } }, { 0, 1 } },
        { "a non-exclusive solo toggle keeps the others", { 3, 3, 0, 0 }, { 2 }, { { 0, A::NonExclusiveToggleSolo } }, { 0, 1, 2 } },
        { "toggling a soloed number off", { 3, 3, 0, 0 }, { 0 }, { { 1, A::ToggleSolo } }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Band band (c.numbers.size());
        band.setNumbers (c.numbers);
        for (auto i : c.soloedBefore)
            band[i].request (A::NonExclusiveSolo, Source::HardwareAction);
        band.settle();

        for (const auto& step : c.steps)
        {
            band[step.looper].request (step.action);
            band.settle();
        }

        EXPECT_EQ (describe (band.soloed()), describe (c.soloedAfter));
        const bool any = ! c.soloedAfter.empty();
        EXPECT_EQ (soloRegistry (band[0]).isAnySolo(), any);
        for (size_t i = 0; i < band.size(); ++i)
            EXPECT_EQ (band[i].soloMute().isSilenced(), any && c.soloedAfter.count (i) == 0) << "looper " << i;
    }
}

// Un-soloing is refused to a looper that records, but an exclusive solo must still leave no
// other number soloed: an overdubbing looper would otherwise stay audible beside the new solo.
TEST (Solo, anExclusiveSoloUnsolosALooperThatIsOverdubbing)
{
    Band band (3);
    band[1].request (A::Solo);
    band.settle();
    band[1].request (A::Overdub);
    band.blocks (band[1], 1);
    ASSERT_EQ (band[1].controller().getLooperState(), LooperState::Overdubbing);
    ASSERT_FALSE (band[1].controller().isActionEnabled (A::NonExclusiveUnsolo));

    band[0].request (A::Solo);
    band.settle();
    EXPECT_EQ (describe (band.soloed()), "{0}");
    EXPECT_TRUE (band[1].soloMute().isSilenced());
    EXPECT_EQ (band[1].controller().getLooperState(), LooperState::Overdubbing) << "the overdub goes on";
}

TEST (Solo, aLooperJoiningASoloedNumberIsSoloedAndTheOthersAreUnsoloed)
{
    Band band (3);
    band.setNumbers ({ 4, 0, 0 });
    band[0].request (A::NonExclusiveSolo);
    band[2].request (A::NonExclusiveSolo);
    band.settle();

    band[1].setNumber (4);
    band.settle();
    EXPECT_EQ (describe (band.soloed()), "{0,1}");
}

TEST (Solo, aSoloChangedOnAHostsAudioThreadIsSpreadOnTheMessageThread)
{
    Band band (3);
    band[1].request (A::Solo);
    band.settle();

    std::thread host ([&] { band[0].rig.set (SoloMuteProcessor::soloParamID, 1.0f); });
    host.join();
    EXPECT_TRUE (band[1].soloed()); // nothing reached the other loopers from that thread
    band.settle();
    EXPECT_EQ (describe (band.soloed()), "{0}");
}

TEST (Solo, removingTheSoloedLooperWhileTheOthersPlayMakesThemAudibleAgain)
{
    Band band (3);
    band[0].request (A::Solo);
    band.settle();
    band.play (20);
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ (band[i].rig.output.getMagnitude (0, band[i].rig.blockSize), 0.0f);

    band.players.erase (band.players.begin());
    EXPECT_FALSE (soloRegistry (band[0]).isAnySolo());
    band.play (20);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_GT (band[i].rig.output.getMagnitude (0, band[i].rig.blockSize), 0.0f);

    // The removed looper is not reached by the next exclusive solo.
    CapturingLogger log;
    band[0].request (A::Solo);
    band.settle();
    EXPECT_EQ (log.countOf ("ActionID NonExclusiveUnsolo from source LooperNumberAction requested..."), 1);
}

//==============================================================================

TEST (Mute, rampsOverAQuarterOfAHundredthSecondThenGivesExactZerosAndComesBack)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        LooperRig rig (rate, 256);
        const int ramp = (int) std::floor (0.025 * rate);

        // Output for each input sample from now on, until at least `samples` were checked.
        auto expectGains = [&] (int samples, auto gainAt) {
            int checked = 0;
            while (checked < samples)
            {
                auto& out = rig.process();
                for (int i = 0; i < out.getNumSamples(); ++i, ++checked)
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const float x = rig.lastInput.getSample (ch, i);
                        const float g = gainAt (checked);
                        const float y = out.getSample (ch, i);
                        if (g == 0.0f || g == 1.0f ? y != x * g : std::abs (y - x * g) > 1e-5f)
                        {
                            ADD_FAILURE() << "sample " << checked << " channel " << ch << ": " << y << ", expected " << x * g;
                            return;
                        }
                    }
            }
        };
        auto down = [ramp] (int k) { return k + 1 >= ramp ? 0.0f : 1.0f - (float) (k + 1) / (float) ramp; };
        auto up = [ramp] (int k) { return k + 1 >= ramp ? 1.0f : (float) (k + 1) / (float) ramp; };

        // The output fades in from the first block after start-up (a stopped, empty looper
        // passes its input).
        {
            Looper fresh;
            fresh.prepareToPlay (rate, ramp + 100);
            juce::AudioBuffer<float> block (2, ramp + 100);
            RampSignal::fill (block, 1);
            const juce::AudioBuffer<float> input (block);
            juce::MidiBuffer midi;
            fresh.processBlock (block, midi);
            for (int k = 0; k < block.getNumSamples(); ++k)
            {
                const float g = up (k), x = input.getSample (0, k), y = block.getSample (0, k);
                ASSERT_TRUE (g == 1.0f ? y == x : std::abs (y - x * g) <= 1e-5f) << "sample " << k << ": " << y << ", expected " << x * g;
            }
        }
        rig.processBlocks (2);

        rig.set (SoloMuteProcessor::muteParamID, 1.0f);
        expectGains (ramp, down);
        rig.process();
        EXPECT_TRUE (rig.output.hasBeenCleared());
        expectGains (2048, [] (int) { return 0.0f; });

        // Solo wins over mute.
        rig.set (SoloMuteProcessor::soloParamID, 1.0f);
        expectGains (ramp + 1024, up);
        rig.set (SoloMuteProcessor::soloParamID, 0.0f);
        expectGains (ramp, down);

        rig.set (SoloMuteProcessor::muteParamID, 0.0f);
        expectGains (ramp + 1024, up);
    }
}

TEST (SoloMute, noAllocationOnTheAudioThreadWhileSoloingMutingAndRamping)
{
    Band band (3);
    for (auto& p : band.players)
        p->rig.onAudioThread = true;

    const std::vector<std::pair<size_t, A>> steps { { 0, A::Solo }, { 1, A::MuteOn }, { 1, A::NonExclusiveSolo }, { 2, A::ToggleMute }, { 0, A::Unsolo } };
    for (const auto& [looper, action] : steps)
    {
        band[looper].request (action);
        band.play (6);
    }
    for (size_t i = 0; i < band.size(); ++i)
        EXPECT_EQ (band[i].rig.audioThreadAllocations, 0u) << "looper " << i;
}

//==============================================================================

TEST (Solo, restoringSeveralSoloedInstancesKeepsThemAllSoloed)
{
    std::vector<juce::MemoryBlock> states;
    {
        Band band (3);
        band.setNumbers ({ 2, 2, 0 });
        band[0].request (A::Solo);
        band[2].request (A::NonExclusiveSolo);
        band.settle();
        ASSERT_EQ (describe (band.soloed()), "{0,1,2}");
        for (auto& p : band.players)
            p->rig.looper.getStateInformation (states.emplace_back());
    }

    Band band (3, false);
    for (size_t i = 0; i < band.size(); ++i)
    {
        band[i].rig.looper.setStateInformation (states[i].getData(), (int) states[i].getSize());
        band.settle();
    }
    EXPECT_EQ (describe (band.soloed()), "{0,1,2}");
    EXPECT_TRUE (soloRegistry (band[0]).isAnySolo());

    // The restored values are the new starting point: an exclusive solo afterwards is exclusive.
    band[2].request (A::NonExclusiveUnsolo);
    band[2].request (A::Solo);
    band.settle();
    EXPECT_EQ (describe (band.soloed()), "{2}");
}

//==============================================================================

TEST (LoopersTogether, closuresPostedByTheRegistriesAreSkippedOnceTheyAreGone)
{
    {
        Band band (2, false);
        band.setNumbers ({ 6, 6 });
        band[0].rig.set (SoloMuteProcessor::soloParamID, 1.0f); // posts the any-solo update
        band[0].rig.set (TransportManager::reverseParamID, 1.0f); // posts the mirrored value
        // A solo change from a host's audio thread, queued for the message thread.
        std::thread host ([&] { band[1].rig.set (SoloMuteProcessor::soloParamID, 0.0f); });
        host.join();
    } // the last loopers go, and the registries with them

    flushMessages();
    juce::SharedResourcePointer<KW7MainThreadAction> queue;
    queue->drain();

    // A new instance starts from fresh registries.
    Band band (1, false);
    EXPECT_FALSE (soloRegistry (band[0]).isAnySolo());
    EXPECT_EQ (soloRegistry (band[0]).getNumLoopers(), 1);
}

TEST (LoopersTogether, aSoloQueuedByALooperThatIsThenRemovedReachesNobody)
{
    Band band (3);
    band[2].request (A::Solo);
    band.settle();

    std::thread host ([&] { band[0].rig.set (SoloMuteProcessor::soloParamID, 1.0f); });
    host.join();
    band.players.erase (band.players.begin());
    band.settle();
    EXPECT_EQ (describe (band.soloed()), "{1}");
}

//==============================================================================

// Instances are created and destroyed on the message thread while others keep processing
// audio, as a host adding and removing plug-ins does; the host also automates solo and reverse
// from its audio thread. Built with ThreadSanitizer by the test script's third stage.
TEST (LoopersTogetherStress, instancesComeAndGoWhileTheOthersPlay)
{
    Band band (3);
    band.setNumbers ({ 1, 1, 0 });

    std::atomic<bool> running { true };
    std::atomic<bool> badOutput { false };
    std::atomic<long long> blocks { 0 };
    std::vector<juce::AudioBuffer<float>> buffers (band.size(), juce::AudioBuffer<float> (2, band[0].rig.blockSize));
    std::thread audio ([&] {
        juce::MidiBuffer midi;
        long long index = 0;
        while (running.load())
        {
            for (size_t i = 0; i < band.size(); ++i)
            {
                RampSignal::fill (buffers[i], index);
                band[i].rig.looper.processBlock (buffers[i], midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int s = 0; s < buffers[i].getNumSamples(); ++s)
                        if (! std::isfinite (buffers[i].getSample (ch, s)))
                            badOutput = true;
            }
            index += buffers[0].getNumSamples();
            if (++blocks % 16 == 0)
            {
                // Host automation from the audio thread.
                const float on = (blocks / 16) % 2 == 0 ? 1.0f : 0.0f;
                band[2].rig.set (SoloMuteProcessor::soloParamID, on);
                band[1].rig.set (TransportManager::reverseParamID, on);
            }
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    auto waitForBlocks = [&] (long long count) {
        const auto target = blocks.load() + count;
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (blocks.load() < target && juce::Time::getMillisecondCounter() < end)
        {
            band[0].rig.drain();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        EXPECT_GE (blocks.load(), target);
    };

    const A actions[] = { A::Solo, A::ToggleMute, A::NonExclusiveSolo, A::Unsolo, A::Stop, A::Play, A::ReverseOn, A::ReverseOff };
    for (int round = 0; round < 12; ++round)
    {
        {
            Player guest;
            guest.setNumber (round % 2 == 0 ? 1 : 3);
            guest.rig.set (SoloMuteProcessor::soloParamID, 1.0f);
            guest.rig.processBlocks (4);
            band[(size_t) round % 2].request (actions[round % 8]);
            waitForBlocks (8);
        }
        band[2].request (actions[(round + 3) % 8]);
        waitForBlocks (8);
    }

    running = false;
    audio.join();
    band.settle();
    EXPECT_FALSE (badOutput.load());

    juce::SharedResourcePointer<LooperNumberManager> numbers;
    EXPECT_EQ (numbers->getMemberCount (1), 2);
    EXPECT_EQ (numbers->getMemberCount (3), 0);
    auto& solo = soloRegistry (band[0]);
    EXPECT_EQ (solo.getNumLoopers(), 3);
    EXPECT_EQ (solo.isAnySolo(), ! band.soloed().empty());
    // The solo spreading keeps number-mates together.
    EXPECT_EQ (band[0].soloed(), band[1].soloed());
}
