#pragma once

#include <juce_events/juce_events.h>

/** Runs the message loop for a while so timers, async updates and posted closures happen. */
inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
