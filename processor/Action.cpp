/*
 * Linear search of a trigger list for a change broadcaster, compared by pointer.
 */
#include "processor/Action.h"

bool Action::isTrigger (const juce::Array<juce::ChangeBroadcaster*>& triggers, const juce::ChangeBroadcaster* source) noexcept
{
    for (auto* trigger : triggers)
        if (trigger == source)
            return true;
    return false;
}
