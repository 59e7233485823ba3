#pragma once

#include "processor/LooperController.h"
#include "support/LooperRig.h"

#include <set>
#include <thread>

inline constexpr int freeQuantize = 0;

/** A rig whose controller's change messages are delivered on demand. */
struct ControllerRig : LooperRig
{
    ControllerRig() { setChoice ("looq_quantize", freeQuantize); }

    LooperController& controller() { return *looper.controller; }

    void request (ActionID id, ActionSource source = ActionSource::GUIAction) { controller().performAction (id, source); }

    /** Delivers everything on its way to the controller: queued closures and change messages. */
    void settle()
    {
        for (int i = 0; i < 3; ++i)
        {
            drain();
            transport().dispatchPendingMessages();
            looper.fadeManager.dispatchPendingMessages();
            history().undoRedo.dispatchPendingMessages();
        }
    }

    void blocks (int count)
    {
        for (int i = 0; i < count; ++i)
            process();
        settle();
    }

    /** One block on a thread of its own (the audio thread), leaving its posts queued. */
    void blockOnAudioThread()
    {
        lastInput.setSize (2, blockSize, false, false, true);
        input (lastInput, index);
        output.makeCopyOf (lastInput, true);
        std::thread audio ([this] { looper.processBlock (output, midi); });
        audio.join();
        head.advance (blockSize, rate);
        index += blockSize;
    }

    /** A first loop of blocks x blockSize samples, recorded free, then playing. */
    void recordLoop (int count = 8)
    {
        request (ActionID::Record);
        blocks (count);
        request (ActionID::Play);
        settle();
        blocks (1);
    }

    void overdub (int count = 4)
    {
        request (ActionID::Overdub);
        blocks (count);
    }

    /** Drives a fresh rig into a looper state; a recording gets recordingBlocks blocks. */
    void driveTo (LooperState state, int recordingBlocks = 2)
    {
        switch (state)
        {
            case LooperState::Cleared: break;
            case LooperState::Recording: request (ActionID::Record); blocks (recordingBlocks); break;
            case LooperState::Stopped: recordLoop(); request (ActionID::Stop); settle(); break;
            case LooperState::Playing: recordLoop(); break;
            case LooperState::Overdubbing: recordLoop(); overdub(); break;
        }
    }

    std::set<ActionID> enabledActions()
    {
        std::set<ActionID> ids;
        for (int i = 0; i < numActions; ++i)
            if (controller().isActionEnabled ((ActionID) i))
                ids.insert ((ActionID) i);
        return ids;
    }
};
