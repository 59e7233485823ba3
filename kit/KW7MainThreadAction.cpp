/*
 * Sets the shared deferred-action queue's poll interval and logs one queue-full line for each
 * dropped closure.
 */
#include "kit/KW7MainThreadAction.h"

KW7MainThreadAction::KW7MainThreadAction()
{
    setPollInterval (5);
}

void KW7MainThreadAction::closuresDropped (int count)
{
    for (int i = 0; i < count; ++i)
        juce::Logger::writeToLog (queueFullLine);
}
