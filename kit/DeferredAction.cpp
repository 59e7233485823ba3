#include "kit/DeferredAction.h"

namespace kit
{
// 32 blocks of 32 elements, room for 32 producing threads; the queue never grows after this
// because posts only ever try to enqueue.
DeferredAction::DeferredAction()
    : queue (32 * 32, 0, 32),
      consumerToken (queue)
{
    startTimer (10);
}

DeferredAction::~DeferredAction()
{
    stopTimer();
    // Closures still queued are destroyed with the queue, without being called.
}

bool DeferredAction::isMessageThread() noexcept
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

void DeferredAction::post (Closure&& closure) noexcept
{
    const bool queued = queue.try_enqueue (std::move (closure));
    if (! queued)
        dropped.fetch_add (1);
    pending.store (true);
}

void DeferredAction::drain()
{
    if (! pending.exchange (false))
        return;

    if (const auto lost = dropped.exchange (0); lost > 0)
        closuresDropped (lost);

    Closure closure;
    while (queue.try_dequeue (consumerToken, closure))
    {
        closure();
        closure = nullptr;
    }
}
} // namespace kit
