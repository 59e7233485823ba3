/*
 * Drives TransportManager through a minimal host processor that owns only the transport's
 * parameters. Parameter changes go through the host's value tree state, and the transport reacts
 * to them. TransportRig connects three things: a play-head position at 120 BPM in 4/4 that the
 * transport's grid reads, a listener that records start and stop callbacks and answers whether the
 * loop is empty, and a 512-sample block processed at 48 kHz. Its runBlock sets the ppq position
 * and returns processBlock's offset, which is -1 when an armed start has no point in that block.
 * The tests cover quantised and armed starts, how final a stop is, disarming, pending reverse,
 * initial parameter values, and change messages from another thread.
 */
#include <gtest/gtest.h>

#include "engine/TransportManager.h"

namespace
{
/** The smallest processor that can own a parameter state with the transport's parameters. */
class TransportHost : public juce::AudioProcessor
{
public:
    // The state is built with the host as its processor and with no undo manager.
    TransportHost() : parameters (*this, nullptr, "Parameters", createLayout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        ParameterList params;
        TransportManager::addParameters (params);
        return { params.begin(), params.end() };
    }

    // The caller passes a value in the parameter's own range, such as a choice index; it is
    // converted to 0..1 before the host and its listeners are notified.
    void set (const char* id, float choice)
    {
        auto* p = parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (choice));
    }

    const juce::String getName() const override { return "host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
};

struct RecordingEventListener : TransportManager::Listener
{
    // The transport asks its listeners whether the loop is empty through isEmpty; this value is
    // the answer, and it decides whether a stop is treated as ending a first loop.
    bool empty = true;
    int started = 0;
    // One (final, master) pair per recordingStopped call, in call order.
    std::vector<std::pair<bool, bool>> stops;

    void recordingStarted() override { ++started; }
    void recordingStopped (bool final, bool master) override { stops.emplace_back (final, master); }
    void isEmpty (bool& e) override { e = empty; }
};

struct TransportRig
{
    TransportHost host;
    juce::AudioPlayHead::CurrentPositionInfo position;
    // This member is declared after host and position, so it is built once the parameters exist
    // and is destroyed before both.
    TransportManager transport { host.parameters };
    RecordingEventListener listener;
    juce::AudioBuffer<float> block { 2, 512 };

    TransportRig()
    {
        position.bpm = 120.0;
        position.timeSigNumerator = 4;
        // The grid reads the play head through this pointer, so changing the position before each
        // block is enough to move the transport.
        transport.grid.position = &position;
        transport.addListener (&listener);
    }

    // Removes the listener before the members are destroyed.
    ~TransportRig() { transport.removeListener (&listener); }

    int runBlock (double ppq)
    {
        position.ppqPosition = ppq;
        return transport.processBlock (block, 48000.0);
    }
};
} // namespace

TEST (TransportManager, quantisedStartFiresAtTheGridOffsetAndWaitsOtherwise)
{
    struct Case
    {
        const char* what;
        int quantize;
        bool master;
        double ppq;
        int expectedOffset;
        bool starts;
    };
    // The grid point at ppq 4.0 lies 1/256 of a beat after 3.99609375. A beat at 120 BPM and 48
    // kHz is 24000 samples, so the point falls 93.75 samples into the block, which is reported as
    // 93. A 512-sample block starting at 3.5 covers only about 0.021 beat.
    const std::vector<Case> cases {
        { "free starts at once", QuantizeGrid::FREE, false, 3.5, 0, true },
        { "grid point inside the block", QuantizeGrid::qDiv4, false, 3.99609375, 93, true },
        { "block starts on the grid", QuantizeGrid::qDiv4, false, 4.0, 0, true },
        { "no grid point in the block", QuantizeGrid::qDiv4, false, 3.5, -1, false },
        { "master ignores the grid", QuantizeGrid::Whole8_BARS, true, 3.5, 0, true },
    };
    for (const auto& c : cases)
    {
        TransportRig rig;
        rig.host.set (QuantizeGrid::quantizeParamID, (float) c.quantize);
        rig.transport.armRecording (c.master);
        EXPECT_EQ (rig.runBlock (c.ppq), c.expectedOffset) << c.what;
        EXPECT_EQ (rig.transport.getState() == TransportState::Recording, c.starts) << c.what;
        // The armed flag clears exactly when the recording starts, and stays set while it waits.
        EXPECT_EQ (rig.transport.isRecordArmed(), ! c.starts) << c.what;
        EXPECT_EQ (rig.listener.started, c.starts ? 1 : 0) << c.what;
    }
}

TEST (TransportManager, armedPlayWaitsForItsGridPointAndRecordingTakesPrecedence)
{
    TransportRig rig;
    // togglePlay from a stop arms play; nothing plays until a grid point is reached.
    rig.transport.togglePlay (false);
    EXPECT_EQ (rig.runBlock (3.5), -1);
    EXPECT_EQ (rig.transport.getState(), TransportState::Stopped);
    EXPECT_EQ (rig.runBlock (3.99609375), 93);
    EXPECT_EQ (rig.transport.getState(), TransportState::Playing);
    EXPECT_FALSE (rig.transport.isPlayArmed());

    rig.transport.togglePlay (false);
    EXPECT_EQ (rig.transport.getState(), TransportState::Stopped);
    rig.transport.togglePlay (false);
    // Play and recording are armed together; at the grid point the recording wins.
    rig.transport.armRecording (false);
    EXPECT_EQ (rig.runBlock (8.0), 0);
    EXPECT_EQ (rig.transport.getState(), TransportState::Recording);
    // The recording took the armed play with it: the next blocks record on.
    EXPECT_FALSE (rig.transport.isPlayArmed());
    // Another grid point would have fired an armed play; the state stays Recording, which shows
    // that none was left armed.
    EXPECT_EQ (rig.runBlock (12.0), 0); // the next grid point
    EXPECT_EQ (rig.transport.getState(), TransportState::Recording);
    EXPECT_EQ (rig.listener.started, 1);
}

// Whether a stop of a recording is final, and where the transport goes.
TEST (TransportManager, stopFinalityFollowsImmediateMasterAndFreeFirstLoops)
{
    struct Case
    {
        const char* what;
        bool immediate, thenStop, master, empty;
        int quantize;
        int afterRecording;
        bool final;
        TransportState expected;
    };
    using T = TransportState;
    const std::vector<Case> cases {
        { "free first loop", false, false, false, true, QuantizeGrid::FREE, TransportManager::PLAY, true, T::Playing },
        { "free first loop, then stop", false, false, false, true, QuantizeGrid::FREE, TransportManager::STOP, true, T::Stopped },
        { "free first loop, then overdub", false, false, false, true, QuantizeGrid::FREE, TransportManager::OVERDUB, true, T::Recording },
        { "quantised first loop runs on", false, false, false, true, QuantizeGrid::qDiv4, TransportManager::PLAY, false, T::Recording },
        { "quantised overdub without master runs on", false, false, false, false, QuantizeGrid::FREE, TransportManager::PLAY, false, T::Recording },
        { "immediate", true, false, false, true, QuantizeGrid::qDiv4, TransportManager::STOP, true, T::Stopped },
        { "master overdub ends in playing", false, false, true, false, QuantizeGrid::qDiv4, TransportManager::STOP, true, T::Playing },
        { "the Stop action", true, true, false, false, QuantizeGrid::qDiv4, TransportManager::PLAY, true, T::Stopped },
    };
    for (const auto& c : cases)
    {
        TransportRig rig;
        rig.host.set (QuantizeGrid::quantizeParamID, (float) c.quantize);
        rig.host.set (TransportManager::actionAfterRecordingParamID, (float) c.afterRecording);
        rig.listener.empty = c.empty;
        rig.transport.armRecording (c.master);
        // A block that starts at ppq 0 begins on a grid point, so the armed recording starts at
        // offset 0 under every quantise setting.
        rig.runBlock (0.0);
        ASSERT_EQ (rig.transport.getState(), T::Recording) << c.what;

        rig.transport.stopRecording (c.immediate, c.thenStop);
        ASSERT_EQ (rig.listener.stops.size(), 1u) << c.what;
        EXPECT_EQ (rig.listener.stops[0].first, c.final) << c.what;
        // The master flag is only reported with a final stop.
        EXPECT_EQ (rig.listener.stops[0].second, c.final && c.master) << c.what;
        EXPECT_EQ (rig.transport.getState(), c.expected) << c.what;
        // A final stop always ends the master role.
        if (c.final)
            EXPECT_FALSE (rig.transport.isMaster()) << c.what;
    }
}

TEST (TransportManager, stopBeforeAnArmedRecordingStartsCancelsItWithoutListeners)
{
    TransportRig rig;
    rig.transport.armRecording (false);
    rig.transport.stopRecording (false, false);
    EXPECT_FALSE (rig.transport.isRecordArmed());
    EXPECT_TRUE (rig.listener.stops.empty());
    // The block on a grid point still returns 0, but the cancelled arm starts nothing.
    EXPECT_EQ (rig.runBlock (8.0), 0);
    EXPECT_EQ (rig.transport.getState(), TransportState::Stopped);
}

// An armed start must not fire on its own after a Stop or a Clear.
TEST (TransportManager, stopDisarmsArmedStarts)
{
    for (const bool armPlay : { true, false })
    {
        TransportRig rig;
        if (armPlay)
            rig.transport.togglePlay (false);
        else
            rig.transport.armRecording (true);
        rig.transport.stop();
        EXPECT_FALSE (rig.transport.isPlayArmed());
        EXPECT_FALSE (rig.transport.isRecordArmed());
        EXPECT_FALSE (rig.transport.isMaster());
        rig.runBlock (8.0);
        EXPECT_EQ (rig.transport.getState(), TransportState::Stopped) << armPlay;
        EXPECT_EQ (rig.listener.started, 0);
    }
}

TEST (TransportManager, stopWhileRecordingIsANonImmediateStop)
{
    TransportRig rig;
    rig.transport.armRecording (false);
    rig.runBlock (0.0);
    rig.transport.stop();
    ASSERT_EQ (rig.listener.stops.size(), 1u);
    EXPECT_FALSE (rig.listener.stops[0].first);
    // A non-final stop leaves the transport recording.
    EXPECT_EQ (rig.transport.getState(), TransportState::Recording);

    // At the loop end the stop becomes final and not master, and the transport goes to playing.
    rig.transport.stopRecordingAtLoopEnd (true);
    EXPECT_EQ (rig.listener.stops.back(), std::make_pair (true, false));
    EXPECT_EQ (rig.transport.getState(), TransportState::Playing);
    rig.transport.stopRecordingAtLoopEnd (true); // not recording any more: nothing
    EXPECT_EQ (rig.listener.stops.size(), 2u);
}

TEST (TransportManager, firstLoopFollowedByOverdubStartsThatOverdub)
{
    TransportRig rig;
    rig.host.set (QuantizeGrid::quantizeParamID, (float) QuantizeGrid::FREE);
    rig.host.set (TransportManager::actionAfterRecordingParamID, (float) TransportManager::OVERDUB);
    rig.transport.armRecording (false);
    rig.runBlock (0.0);
    EXPECT_EQ (rig.listener.started, 1);
    rig.transport.stopRecording (false, false);
    EXPECT_EQ (rig.transport.getState(), TransportState::Recording);
    // The overdub that follows the first loop counts as a second start.
    EXPECT_EQ (rig.listener.started, 2); // the overdub begins its own layer
    EXPECT_FALSE (rig.transport.isMaster());
}

TEST (TransportManager, reverseSettlesAtOnceWhenStoppedOrFreeElseStaysPending)
{
    using R = ReverseState;
    struct Case
    {
        const char* what;
        bool playing;
        int quantize;
        R afterOn;
    };
    const std::vector<Case> cases {
        { "stopped", false, QuantizeGrid::qDiv4, R::Backward },
        { "playing free", true, QuantizeGrid::FREE, R::Backward },
        { "playing on a grid", true, QuantizeGrid::qDiv4, R::BackwardPending },
    };
    for (const auto& c : cases)
    {
        TransportRig rig;
        rig.host.set (QuantizeGrid::quantizeParamID, (float) c.quantize);
        if (c.playing)
        {
            rig.transport.togglePlay (false);
            rig.runBlock (0.0);
        }
        rig.host.set (TransportManager::reverseParamID, 1.0f);
        EXPECT_EQ (rig.transport.getReverseState(), c.afterOn) << c.what;
        // The playback direction changes only once the reverse has settled.
        EXPECT_EQ (rig.transport.isPlayingBackward(), c.afterOn == R::Backward) << c.what;
    }

    TransportRig rig;
    rig.transport.togglePlay (false);
    rig.runBlock (0.0);
    rig.host.set (TransportManager::reverseParamID, 1.0f);
    rig.host.set (TransportManager::reverseParamID, 0.0f);
    // Switching reverse off before the boundary cancels the pending change instead of queueing
    // another one.
    EXPECT_EQ (rig.transport.getReverseState(), R::Forward); // switched back before the boundary

    rig.host.set (TransportManager::reverseParamID, 1.0f);
    rig.transport.togglePlay (false); // stops, but leaves the pending change
    EXPECT_EQ (rig.transport.getReverseState(), R::BackwardPending);
    // stop() settles the pending reverse right away.
    rig.transport.stop();
    EXPECT_EQ (rig.transport.getReverseState(), R::Backward);
}

TEST (TransportManager, startsFromTheParametersItFinds)
{
    TransportHost host;
    host.set (TransportManager::reverseParamID, 1.0f);
    host.set (TransportManager::actionAfterRecordingParamID, (float) TransportManager::STOP);
    // The transport takes the values already in the parameters when it is built.
    TransportManager transport (host.parameters);
    EXPECT_EQ (transport.getReverseState(), ReverseState::Backward);
    // The STOP action maps to the Stopped state.
    EXPECT_EQ (transport.getAfterRecordingMode(), TransportState::Stopped);
    EXPECT_EQ (transport.getState(), TransportState::Stopped);
}

TEST (TransportManager, announcementsFromTheAudioThreadReachChangeListenersOnTheMessageThread)
{
    struct Counter : juce::ChangeListener
    {
        int calls = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
    } counter;

    TransportRig rig;
    rig.transport.addChangeListener (&counter);
    rig.transport.armRecording (true);
    // Called on the test's own thread, the announcement reaches the listener at once.
    EXPECT_EQ (counter.calls, 1); // synchronous on the message thread

    std::thread audio ([&] { rig.runBlock (0.0); });
    audio.join();
    // An announcement made from another thread only waits in the shared KW7MainThreadAction queue;
    // draining that queue on this thread delivers it.
    EXPECT_EQ (counter.calls, 1);
    juce::SharedResourcePointer<KW7MainThreadAction>()->drain();
    EXPECT_EQ (counter.calls, 2);
    rig.transport.removeChangeListener (&counter);
}
