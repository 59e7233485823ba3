#pragma once

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <type_traits>

namespace kit
{
/**
    Runs small closures on the message thread.

    On the message thread a closure runs at once. Any other thread (the audio thread included)
    moves it into a pre-allocated lock-free queue without blocking and without allocating; a
    timer on the message thread drains the queue. When the queue is full the closure is
    dropped and the failure is logged.

    On Linux the message thread is woken when there is work instead: the first post after a
    drain signals an event descriptor that the message loop polls, and no timer runs, so an
    idle process does not wake up hundreds of times a second. Signalling is one non-blocking
    write to a kernel counter; it neither allocates nor takes a lock in the process.
*/
class DeferredAction : private juce::Timer
{
public:
    static constexpr size_t closureBytes = 256;
    using Closure = juce::dsp::FixedSizeFunction<closureBytes, void()>;

    /** True when a closure of this type fits the queue's in-place storage. */
    template <typename Fn>
    static constexpr bool fits = sizeof (std::decay_t<Fn>) <= closureBytes && alignof (std::decay_t<Fn>) <= alignof (std::max_align_t);

    DeferredAction();
    ~DeferredAction() override;

    /** True when the closure ran or is queued; false when the queue was full and it was
        dropped (a caller whose state depends on the closure posts it again later). */
    template <typename Fn>
    bool call (Fn&& closure)
    {
        static_assert (fits<Fn>, "A closure for the message thread must fit in 256 bytes");

        if (isMessageThread())
        {
            closure();
            return true;
        }
        return post (Closure (std::forward<Fn> (closure)));
    }

    /** Runs every queued closure now (message thread). */
    void drain();

protected:
    /** Where no wake-up is available, the queue is drained every intervalMs instead (message
        thread, from the constructor of a derived class). */
    void setPollInterval (int intervalMs);

    /** Called on the message thread, from the drain, with the number of closures that were
        dropped because the queue was full since the last drain. The posting thread only counts
        them: it may be the audio thread, which must not log. */
    virtual void closuresDropped (int) {}

private:
    static bool isMessageThread() noexcept;
    bool post (Closure&& closure) noexcept;
    void timerCallback() override { drain(); }
    void wake() noexcept;
    bool canWake() const noexcept { return wakeFd >= 0; }

    moodycamel::ConcurrentQueue<Closure> queue;
    moodycamel::ConsumerToken consumerToken;
    std::atomic<bool> pending { false };
    std::atomic<int> dropped { 0 };
    int wakeFd = -1;

    JUCE_DECLARE_NON_COPYABLE (DeferredAction)
};
} // namespace kit
