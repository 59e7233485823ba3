#pragma once

#include "engine/TempoChangeHandler.h"
#include "support/LooperRig.h"

#include <functional>

/** How a trace names a re-timing type. */
inline const char* tempoChangeName (TempoChangeType type)
{
    return type == TempoChangeType::STRETCH ? "STRETCH" : "REPITCH";
}

/** A looper at 48 kHz in blocks of 512 whose every block is followed by the message thread's
    turn, for tests of what a tempo change re-times. */
struct RetimingRig : LooperRig
{
    explicit RetimingRig (const std::function<void (Looper&)>& beforePrepare = {}) : LooperRig (48000.0, 512, beforePrepare) {}

    TempoChangeHandler& handler() { return engine().tempoChangeHandler; }

    /** The message thread's turn: the queue and the change messages. */
    void settle()
    {
        drain();
        transport().dispatchPendingMessages();
        history().undoRedo.dispatchPendingMessages();
        drain();
    }

    /** A host block, then the message thread's turn. */
    void block()
    {
        process();
        settle();
    }

    /** Blocks at the head's tempo until one starts a re-timing (false: none within 2 s). */
    bool blocksUntilRetiming()
    {
        const int before = handler().getRetimingsStarted();
        for (int b = 0; b * blockSize < (int) (2 * rate); ++b)
        {
            block();
            if (handler().getRetimingsStarted() != before)
                return true;
        }
        return false;
    }
};
