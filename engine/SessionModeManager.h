#pragma once

#include "engine/TransportManager.h"

#include <atomic>

/**
    The pedal's session mode for one looper (0 = none). The pedal input sets it; a stopped
    master recording resets it. The metronome is silent while it is not 0.

    sessionMode is atomic: written on the message thread by the pedal input, cleared on the
    thread of the transport operation that stops a master recording, read by the audio thread.
*/
class SessionModeManager : public TransportManager::Listener
{
public:
    explicit SessionModeManager (TransportManager& transport);
    ~SessionModeManager() override;

    void recordingStopped (bool final, bool master) override;

    std::atomic<int> sessionMode { 0 };

private:
    TransportManager* transport;

    JUCE_DECLARE_NON_COPYABLE (SessionModeManager)
};
