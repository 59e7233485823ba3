/*
 * Publishes the loop history's undo and redo counts and sends change messages through the shared
 * main-thread queue.
 */
#include "engine/UndoRedoHelper.h"

#include "engine/LoopBufferHistory.h"

UndoRedoHelper::UndoRedoHelper (LoopBufferHistory& h) : history (h) {}

UndoRedoHelper::~UndoRedoHelper()
{
    // Queued announcements from a helper that no longer exists are skipped.
    queuedWorkGuard.invalidate();
}

void UndoRedoHelper::pushNewLoopBuffer()
{
    history.pushNewLayer();
}

void UndoRedoHelper::updateCounts()
{
    const int index = history.getCurrentIndex();
    // Leaves out the current layer and the working copy: with 5 layers at index 2, redo is 1; the
    // result never goes below 0.
    setCounts (index, std::max (0, history.getNumLayers() - index - 2));
    announce();
}

void UndoRedoHelper::setCounts (int undo, int redo) noexcept
{
    undoCount = undo;
    redoCount = redo;
}

void UndoRedoHelper::announce()
{
    queue->call (queuedWorkGuard.wrap ([this] { sendChangeMessage(); }));
}
