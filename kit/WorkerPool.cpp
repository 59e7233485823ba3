#include "kit/WorkerPool.h"

#include <atomic>
#include <memory>
#include <vector>

namespace
{
/** The threads that took the last jobs, one slot each. Shared with the jobs, which the pool owns:
    a job the bound left behind still has somewhere to write. */
struct Leavers
{
    explicit Leavers (int threads) : slots ((std::size_t) threads) {}

    std::vector<std::atomic<juce::Thread*>> slots; // value-initialised: nullptr
    std::atomic<int> taken { 0 };
};

int msUntil (juce::uint32 deadline) noexcept
{
    const auto now = juce::Time::getMillisecondCounter();
    return now < deadline ? (int) (deadline - now) : 0;
}
} // namespace

WorkerPool::~WorkerPool()
{
    endEveryThread();
}

void WorkerPool::endEveryThread()
{
    const int threads = getNumThreads();
    if (threads < 1)
        return;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) endingTimeoutMs;

    // As the framework's own destruction would: jobs not started yet are dropped, running ones
    // are asked to stop and waited for.
    removeAllJobs (true, msUntil (deadline));

    // A pool thread looks at its exit flag after every job and leaves its run loop when it is
    // set, so a thread that takes one of these jobs takes no other: each lands on a thread of
    // its own.
    auto leavers = std::make_shared<Leavers> (threads);
    for (int i = 0; i < threads; ++i)
        addJob (std::function<void()> ([leavers] {
            auto* self = juce::Thread::getCurrentThread();
            leavers->slots[(std::size_t) leavers->taken.fetch_add (1)].store (self);
            self->signalThreadShouldExit();
        }));

    int running = 0;
    for (auto& slot : leavers->slots)
    {
        while (slot.load() == nullptr && msUntil (deadline) > 0)
            juce::Thread::sleep (2);
        auto* thread = slot.load();
        if (thread == nullptr || ! thread->waitForThreadToExit (msUntil (deadline)))
            ++running;
    }

    if (running > 0)
        juce::Logger::writeToLog ("Worker pool: " + juce::String (running) + " of " + juce::String (threads)
                                  + " threads had not ended after " + juce::String (endingTimeoutMs / 1000)
                                  + " s; the framework stops them.");
}
