#include "kit/OneShotTimer.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
/** A timer whose callback keeps the message thread busy, as a slow repaint or a loaded machine
    does, and then starts the one-shot. The framework's timer thread, waiting for its callbacks
    to be run, counts the whole wait against every timer once they return: the new one too,
    though it was started only at the end of that wait. */
struct BusyTimer : juce::Timer
{
    std::function<void()> whileBusy;
    int busyMs = 0;

    void timerCallback() override
    {
        stopTimer();
        std::this_thread::sleep_for (std::chrono::milliseconds (busyMs));
        if (whileBusy)
            whileBusy();
    }
};
} // namespace

TEST (OneShotTimer, neverFiresBeforeItsDelayEvenWhenStartedDuringABusyCallback)
{
    struct Case
    {
        int delayMs, busyMs;
    };
    for (const auto c : { Case { 300, 250 }, Case { 150, 120 }, Case { 50, 40 } })
    {
        kit::OneShotTimer timer;
        double startedAt = 0.0, firedAt = 0.0;
        timer.onTimeout = [&] { firedAt = juce::Time::getMillisecondCounterHiRes(); };

        BusyTimer busy;
        busy.busyMs = c.busyMs;
        busy.whileBusy = [&] {
            startedAt = juce::Time::getMillisecondCounterHiRes();
            timer.startOnce (c.delayMs);
        };
        busy.startTimer (1);

        ASSERT_TRUE (waitUntil ([&] { return firedAt > 0.0; }, 10000)) << c.delayMs;
        EXPECT_GE (firedAt - startedAt, (double) c.delayMs) << "delay " << c.delayMs << " ms, busy " << c.busyMs << " ms";
        EXPECT_FALSE (timer.isPending());
    }
}

TEST (OneShotTimer, aCancelledOrDestroyedTimerNeverCallsBack)
{
    int calls = 0;
    {
        kit::OneShotTimer destroyed;
        destroyed.onTimeout = [&] { ++calls; };
        destroyed.startOnce (20);
    }
    kit::OneShotTimer cancelled;
    cancelled.onTimeout = [&] { ++calls; };
    cancelled.startOnce (20);
    cancelled.cancel();

    // A restarted timer counts from its restart and calls back once.
    kit::OneShotTimer restarted;
    int restartedCalls = 0;
    restarted.onTimeout = [&] { ++restartedCalls; };
    restarted.startOnce (20);
    restarted.startOnce (60);

    // The restarted timer is due last: once it has called back, the other two would have too,
    // and whatever they posted has arrived.
    ASSERT_TRUE (waitUntil ([&] { return restartedCalls > 0; }));
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (restartedCalls, 1);
}
