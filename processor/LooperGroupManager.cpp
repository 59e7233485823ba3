/*
 * One listener call per group other than ownGroup; each listener filters by its own group.
 */
#include "processor/LooperGroupManager.h"

void LooperGroupManager::stopOtherGroups (ActionID action, int ownGroup)
{
    for (int group = 1; group <= numGroups; ++group)
        if (group != ownGroup)
            listeners.call ([action, group] (Listener& l) { l.groupAction (action, group); });
}
