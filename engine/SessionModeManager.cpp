/*
 * Listens to the transport for its whole lifetime and clears the session mode whenever a master
 * recording stops.
 */
#include "engine/SessionModeManager.h"

SessionModeManager::SessionModeManager (TransportManager& t) : transport (&t)
{
    transport->addListener (this);
}

SessionModeManager::~SessionModeManager()
{
    transport->removeListener (this);
}

void SessionModeManager::recordingStopped (bool /*final*/, bool master)
{
    if (master)
        sessionMode = 0;
}
