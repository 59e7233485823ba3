#include "kit/DeferredAction.h"

#if JUCE_LINUX
 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

namespace kit
{
// 32 blocks of 32 elements, room for 32 producing threads; the queue never grows after this
// because posts only ever try to enqueue.
DeferredAction::DeferredAction()
    : queue (32 * 32, 0, 32),
      consumerToken (queue)
{
#if JUCE_LINUX
    wakeFd = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (canWake())
        juce::LinuxEventLoop::registerFdCallback (wakeFd, [this] (int fd) {
            eventfd_t count = 0;
            eventfd_read (fd, &count);
            drain();
        });
#endif
    setPollInterval (10);
}

DeferredAction::~DeferredAction()
{
    stopTimer();
#if JUCE_LINUX
    if (canWake())
    {
        juce::LinuxEventLoop::unregisterFdCallback (wakeFd);
        close (wakeFd);
    }
#endif
    // Closures still queued are destroyed with the queue, without being called.
}

void DeferredAction::setPollInterval (int intervalMs)
{
    if (! canWake())
        startTimer (intervalMs);
}

bool DeferredAction::isMessageThread() noexcept
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

bool DeferredAction::post (Closure&& closure) noexcept
{
    const bool queued = queue.try_enqueue (std::move (closure));
    if (! queued)
        dropped.fetch_add (1);
    // Only the first post after a drain wakes the message thread; the drain clears the flag
    // before it takes the queue, so a later post wakes it again.
    if (! pending.exchange (true))
        wake();
    return queued;
}

void DeferredAction::wake() noexcept
{
#if JUCE_LINUX
    if (canWake())
        eventfd_write (wakeFd, 1);
#endif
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
