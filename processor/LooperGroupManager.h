#pragma once

#include <juce_events/juce_events.h>

#include "processor/LooperTypes.h"

/**
    The process-wide list of looper-group controllers. Hold it through
    juce::SharedResourcePointer<LooperGroupManager>. Message thread only.
*/
class LooperGroupManager
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void groupAction (ActionID action, int group) = 0;
    };

    static constexpr int numGroups = 3;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Every other group, 1 to 3 in order, hears the action; most recently registered first. */
    void stopOtherGroups (ActionID action, int ownGroup);

private:
    juce::ListenerList<Listener> listeners;
};
