/*
 * Checks the beat notifier. setPosition stores a block's play-head position, and timerCallback
 * announces the beat-in-bar to listeners only when the beat has changed. A table of step sequences
 * covers meters, wrap-around, coalescing, backward jumps and unusable positions. Further tests pin
 * down the double-to-int conversion in beatOf and the listener call order, and show that
 * Looper::processBlock feeds its notifier from the host play head.
 */
#include <gtest/gtest.h>

#include "processor/ActionOnBeat.h"
#include "processor/Looper.h"
#include "support/FakePlayHead.h"

#include <limits>

namespace
{
// Records every announced beat-in-bar in order; onCall lets a test observe or act at the moment of
// the call.
struct BeatListener : ActionOnBeat::Listener
{
    std::vector<int> beats;
    std::function<void()> onCall;
    void onBeat (int beatInBar) override
    {
        beats.push_back (beatInBar);
        if (onCall)
            onCall();
    }
};

// One step of a case: a position handed over by the audio thread, or a timer tick.
struct Step
{
    double ppq;
    int numerator;
    // When true, the step is a timer tick, and ppq and numerator are ignored.
    bool tick;
};

Step at (double ppq, int numerator = 4) { return { ppq, numerator, false }; }
const Step tick { 0.0, 0, true };

juce::AudioPlayHead::CurrentPositionInfo positionAt (double ppq, int numerator)
{
    juce::AudioPlayHead::CurrentPositionInfo info;
    info.ppqPosition = ppq;
    info.timeSigNumerator = numerator;
    return info;
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
} // namespace

// Which beats the notifier announces for a sequence of block positions and timer ticks.
TEST (ActionOnBeat, announcesTheBeatInBarOfEachNewBeat)
{
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> announced;
    };
    // In the first case, ppq 0.9 stays silent, 1.0 is beat 1, 2.5 is beat 2, 4.0 is beat 4 and 5.0
    // wraps back to 1. In 3/4, 7.2 lands on beat 7, the first of the third bar, so it announces 1.
    // The last case's 2147483647.5 is announced as 3.
    const std::vector<Case> cases {
        { "4/4 counts from ppq 1", { at (0.0), at (0.9), tick, at (1.0), tick, at (2.5), tick, at (4.0), tick, at (5.0), tick }, { 1, 2, 4, 1 } },
        { "3/4", { at (1.0, 3), tick, at (3.0, 3), tick, at (4.0, 3), tick, at (7.2, 3), tick }, { 1, 3, 1, 1 } },
        { "7/4 wraps after seven", { at (7.0, 7), tick, at (8.0, 7), tick, at (14.5, 7), tick }, { 7, 1, 7 } },
        { "no new beat, no call", { at (1.0), tick, at (1.5), tick, tick, at (1.99), tick }, { 1 } },
        { "ppq staying below 1 never announces", { at (0.0), tick, at (0.5), tick, at (0.99), tick }, {} },
        { "beats within one tick coalesce into the latest", { at (1.0), at (2.0), at (3.0), tick, tick }, { 3 } },
        { "backward jump is silent, the next step announces", { at (5.0), tick, at (2.0), tick, at (2.7), tick, at (3.0), tick }, { 1, 3 } },
        { "a jump back and forth within a tick announces the latest", { at (5.0), tick, at (2.0), at (6.0), tick }, { 1, 2 } },
        { "negative positions: truncating remainder", { at (-10.0), tick, at (-5.0), tick, at (-4.0), tick, at (-3.0), tick, at (-0.5), tick, at (0.0), tick }, { -1, 0, 1, 3, 4 } },
        { "numerator below 1 counts as 4/4", { at (5.0, 0), tick, at (6.0, -3), tick }, { 1, 2 } },
        { "NaN position keeps the last beat", { at (1.0), tick, at (notANumber), tick, at (1.0), tick, at (2.0), tick }, { 1, 2 } },
        { "positions beyond the int range store the lowest int", { at (3e9), tick, at (infinity), tick, at (1.0), tick }, { 1 } },
        { "top of the int range does not overflow", { at (2147483647.5), tick }, { 3 } },
    };

    // Each case gets a fresh notifier and listener, so no earlier beat carries over.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ActionOnBeat notifier;
        BeatListener listener;
        notifier.addListener (&listener);
        for (const auto& step : c.steps)
        {
            if (step.tick)
                notifier.timerCallback();
            else
                notifier.setPosition (positionAt (step.ppq, step.numerator));
        }
        EXPECT_EQ (listener.beats, c.announced);
        notifier.removeListener (&listener);
    }
}

// Fractions round down, so -0.001 is beat -1. Anything at or beyond the int range, infinities and
// NaN all map to the lowest int.
TEST (ActionOnBeat, beatOfTurnsEveryDoubleIntoADefinedInt)
{
    constexpr int lowest = std::numeric_limits<int>::lowest();
    const std::vector<std::pair<double, int>> cases {
        { 0.0, 0 }, { 0.999, 0 }, { -0.001, -1 }, { -3.0, -3 }, { 2147483647.9, 2147483647 },
        { 2147483648.0, lowest }, { -2147483648.0, lowest }, { -2147483649.0, lowest },
        { infinity, lowest }, { -infinity, lowest }, { notANumber, lowest },
    };
    for (const auto& [ppq, beat] : cases)
        EXPECT_EQ (ActionOnBeat::beatOf (ppq), beat) << ppq;
}

TEST (ActionOnBeat, listenersRunNewestFirstAndARemovedOneIsNotCalled)
{
    ActionOnBeat notifier;
    // The notifier starts its own 100 ms timer on construction. The tests call timerCallback
    // directly so they do not wait for it.
    EXPECT_TRUE (notifier.isTimerRunning());
    EXPECT_EQ (notifier.getTimerInterval(), 100);

    std::vector<int> order;
    BeatListener first, second, third;
    first.onCall = [&] { order.push_back (1); };
    second.onCall = [&] {
        order.push_back (2);
        notifier.removeListener (&first);
    };
    third.onCall = [&] { order.push_back (3); };
    notifier.addListener (&first);
    notifier.addListener (&second);
    // second removes first from inside its callback, so first, the oldest listener, is never
    // called. The expected order 3, 2 shows newest-first delivery, with the duplicate add ignored.
    notifier.addListener (&second); // already there: not added twice
    notifier.addListener (&third);

    notifier.setPosition (positionAt (1.0, 4));
    notifier.timerCallback();
    EXPECT_EQ (order, (std::vector<int> { 3, 2 }));

    notifier.removeListener (&second);
    notifier.removeListener (&third);
}

// The processor's transport step feeds its notifier from the play head every block,
// including a host meter the notifier must not divide by and a position that is not a number.
TEST (ActionOnBeat, theProcessorFeedsItsNotifierFromThePlayHead)
{
    Looper looper;
    FakePlayHead host;
    host.playing = true;
    looper.setPlayHead (&host);
    looper.prepareToPlay (48000.0, 64);
    BeatListener listener;
    looper.beatNotifier.addListener (&listener);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    auto blockAt = [&] (double ppq, std::optional<int> numerator) {
        host.ppq = ppq;
        host.numerator = numerator;
        buffer.clear();
        looper.processBlock (buffer, midi);
    };

    // 0.5 is beat 0 and announces nothing. 1.25 gives 1, 3.0 in 3/4 gives 3, and 4.0 with
    // numerator 0 gives 4. NaN moves the beat back silently, and 2.0 with no meter gives 2.
    blockAt (0.5, 4);
    looper.beatNotifier.timerCallback();
    blockAt (1.25, 4);
    looper.beatNotifier.timerCallback();
    blockAt (3.0, 3);
    looper.beatNotifier.timerCallback();
    blockAt (4.0, 0); // unusable meter: 4/4
    looper.beatNotifier.timerCallback();
    blockAt (notANumber, 4); // unusable position: 0, a backward jump
    looper.beatNotifier.timerCallback();
    blockAt (2.0, std::nullopt);
    looper.beatNotifier.timerCallback();
    EXPECT_EQ (listener.beats, (std::vector<int> { 1, 3, 4, 2 }));

    looper.beatNotifier.removeListener (&listener);
}
