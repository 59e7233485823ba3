#pragma once

#include <juce_events/juce_events.h>

namespace kit
{
/**
    Hands the framework the X events that would otherwise wait in the X library's queue.

    The framework reads its X connection only when the connection's descriptor becomes
    readable. Any call that waits on the X server for an answer (the pointer's position, a
    window's geometry, which its timers and painting ask for) also reads the events that arrived
    meanwhile into the library's own queue: the descriptor then has nothing left to read, and
    those events (a click, a resize) wait there until some other event arrives from the server.
    While one of these lives, a timer on the message thread looks at that queue every few
    milliseconds and, when it holds events, runs the framework's own X callback for them.

    Shared: hold it through juce::SharedResourcePointer (every editor does). Message thread
    only. Does nothing while the framework has no X display open.
*/
class X11QueueWatch : private juce::Timer
{
public:
    static constexpr int periodMs = 10;

    X11QueueWatch();
    ~X11QueueWatch() override;

    /** Runs the framework's X callback when events wait in the queue: what the timer does. */
    bool dispatchStrandedEvents();

    /** The events a call of the framework has read into the queue and nobody dispatched yet. */
    static int countStrandedEvents();

private:
    void timerCallback() override { dispatchStrandedEvents(); }
};
} // namespace kit
