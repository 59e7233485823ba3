#pragma once

#include <juce_events/juce_events.h>

#include "processor/LooperTypes.h"

#include <functional>

/**
    One entry of a looper's action table: what the action does, when it may be requested and,
    for an action that takes time, when it is done. The controller runs the function objects
    and tells the listeners; everything here belongs to the message thread.
*/
struct Action
{
    /** Notified about one action. Every operation has an empty default. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The enabled flag was (re)evaluated, or this listener was just registered. */
        virtual void actionEnabledChanged (ActionID, bool /*enabled*/) {}

        /** An action with a completion was performed and now waits for it. */
        virtual void actionStarted (ActionID, int /*looperNumber*/) {}

        /** A waiting action's completion arrived. */
        virtual void actionCompleted (ActionID, int /*looperNumber*/) {}
    };

    /** True when the change broadcaster is one of these triggers. */
    static bool isTrigger (const juce::Array<juce::ChangeBroadcaster*>& triggers, const juce::ChangeBroadcaster* source) noexcept;

    std::function<void()> perform;
    bool enabled = true;
    juce::Array<juce::ChangeBroadcaster*> enableTriggers;
    std::function<bool()> isEnabled;
    bool waitingForCompletion = false;
    juce::Array<juce::ChangeBroadcaster*> completionTriggers;
    /** Empty: the action has no completion. */
    std::function<bool()> isComplete;
    juce::ListenerList<Listener> listeners;
};
