#pragma once

#include <juce_events/juce_events.h>

#include <cmath>
#include <functional>

namespace kit
{
/**
    Calls onTimeout once on the message thread, never before its delay has passed. The
    framework's timer thread counts a newly started timer from its own previous tick, so a plain
    timer started between two ticks can fire early (by hundreds of milliseconds on a busy
    machine): this one checks the clock and waits out the rest. Stopping it, or destroying it,
    cancels the call.
*/
class OneShotTimer : private juce::Timer
{
public:
    std::function<void()> onTimeout;

    ~OneShotTimer() override { stopTimer(); }

    /** Starts (or restarts) the delay. */
    void startOnce (int delayMs)
    {
        deadline = juce::Time::getMillisecondCounterHiRes() + delayMs;
        startTimer (juce::jmax (1, delayMs));
    }

    void cancel() { stopTimer(); }
    bool isPending() const { return isTimerRunning(); }

private:
    void timerCallback() override
    {
        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left > 0.0)
        {
            startTimer (juce::jmax (1, (int) std::ceil (left)));
            return;
        }
        stopTimer();
        if (onTimeout)
            onTimeout();
    }

    double deadline = 0.0;
};
} // namespace kit
