#pragma once

#include <juce_events/juce_events.h>

#include "kit/KW7MainThreadAction.h"

class LoopBufferHistory;

/**
    Publishes the loop history's undo and redo counts. undoCount is the current index;
    redoCount the layers between the current one and the working copy (which is never counted).
    Change messages reach the looper controller on the message thread.
*/
class UndoRedoHelper : public juce::ChangeBroadcaster
{
public:
    explicit UndoRedoHelper (LoopBufferHistory& history);
    ~UndoRedoHelper() override;

    /** Appends a copy of the current layer as the new working copy, drops the redo steps and,
        at the layer limit, the oldest step; logs and updates the counts (message thread). */
    void pushNewLoopBuffer();

    /** Recomputes both counts from the history, then a change message (message thread). */
    void updateCounts();

    /** A change message on the message thread: at once there, else through the main-thread queue. */
    void announce();

    int getUndoCount() const noexcept { return undoCount.load (std::memory_order_relaxed); }
    int getRedoCount() const noexcept { return redoCount.load (std::memory_order_relaxed); }

private:
    friend class LoopBufferHistory;
    void setCounts (int undo, int redo) noexcept;

    LoopBufferHistory& history;
    std::atomic<int> undoCount { 0 };
    std::atomic<int> redoCount { 0 };
    juce::SharedResourcePointer<KW7MainThreadAction> queue;
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE (UndoRedoHelper)
};
