/*
 * Tests a shared queue that runs closures on the message thread. A call from the message thread
 * runs its closure at once, while calls from other threads are queued and run in order as messages
 * are pumped. The tests also check the 1,024-place limit and its one-time log line, guarded
 * closures of destroyed owners, and closures destroyed unrun with the last holder.
 */
#include <gtest/gtest.h>

#include "kit/KW7MainThreadAction.h"
#include "support/CapturingLogger.h"
#include "support/TestHelpers.h"

#include <thread>

namespace
{
// Drains until the predicate holds or two seconds have passed.
template <typename Pred>
bool pumpUntil (Pred pred)
{
    // 400 rounds of 5 gives the two seconds. The predicate is read again after the loop so that a
    // pump which satisfied it on the last round still counts.
    for (int i = 0; i < 400 && ! pred(); ++i)
        pumpMessages (5);
    return pred();
}
} // namespace

TEST (KW7MainThreadAction, aClosurePostedOnTheMessageThreadRunsBeforeCallReturns)
{
    juce::SharedResourcePointer<KW7MainThreadAction> queue;
    int calls = 0;
    queue->call ([&calls] { ++calls; });
    EXPECT_EQ (calls, 1);
}

TEST (KW7MainThreadAction, closuresFromOneThreadRunOnTheMessageThreadInOrder)
{
    juce::SharedResourcePointer<KW7MainThreadAction> queue;
    std::vector<int> order;
    std::atomic<bool> wrongThread { false };

    std::thread worker ([&] {
        for (int i = 0; i < 500; ++i)
            queue->call ([&order, &wrongThread, i] {
                if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                    wrongThread = true;
                order.push_back (i);
            });
    });
    // Joining before pumping queues all 500 closures before any runs, so the order check shows
    // first-in, first-out.
    worker.join();

    ASSERT_TRUE (pumpUntil ([&] { return order.size() == 500; }));
    EXPECT_FALSE (wrongThread.load());
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ (order[(size_t) i], i);
}

TEST (KW7MainThreadAction, aFullQueueDropsTheClosureAndLogsTheLineOnce)
{
    CapturingLogger log;
    juce::SharedResourcePointer<KW7MainThreadAction> queue;
    std::atomic<int> posted { 0 }, ran { 0 };

    // Without a drain the 1,024 pre-allocated places fill up; the post after that fails.
    std::thread worker ([&] {
        // 1,024 posts fill the places, and the 1,025th finds none and is dropped.
        for (int i = 0; i < 1025; ++i)
        {
            queue->call ([&ran] { ++ran; });
            ++posted;
        }
    });
    worker.join();

    ASSERT_TRUE (pumpUntil ([&] { return ran.load() >= 1024; }));
    // Extra pumping gives a wrongly queued 1,025th closure time to run and raise the count.
    pumpMessages (20);
    EXPECT_EQ (ran.load(), 1024);
    EXPECT_EQ (log.countOf (KW7MainThreadAction::queueFullLine), 1);

    // After the drain the places are free again.
    std::thread again ([&] { queue->call ([&ran] { ++ran; }); });
    again.join();
    ASSERT_TRUE (pumpUntil ([&] { return ran.load() == 1025; }));
    // Still one: a successful post after the drain logs nothing.
    EXPECT_EQ (log.countOf (KW7MainThreadAction::queueFullLine), 1);
}

TEST (KW7MainThreadAction, aClosureOfADestroyedOwnerNeverRuns)
{
    juce::SharedResourcePointer<KW7MainThreadAction> queue;

    struct Owner
    {
        int value = 42;
        int* seen;
        KW7MainThreadAction::Guard guard;
    };

    int seen = 0;
    auto owner = std::make_unique<Owner>();
    owner->seen = &seen;
    auto* raw = owner.get();

    // The closure runs only through the guard, which the owner destroys with itself.
    std::thread worker ([&] { queue->call (raw->guard.wrap ([raw] { *raw->seen = raw->value; })); });
    worker.join();
    owner.reset(); // the closure is still queued and points into freed memory

    pumpMessages (50);
    EXPECT_EQ (seen, 0);
}

TEST (KW7MainThreadAction, closuresDroppedWithTheLastHolderAreDestroyedUncalled)
{
    auto alive = std::make_shared<int> (0);
    int calls = 0;
    {
        juce::SharedResourcePointer<KW7MainThreadAction> queue;
        std::thread worker ([&] { queue->call ([&calls, alive] { ++calls; }); });
        worker.join();
        // The test holds one reference and the queued closure's copy holds the other.
        EXPECT_EQ (alive.use_count(), 2);
    }
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (alive.use_count(), 1);
}

TEST (KW7MainThreadAction, onlyClosuresOfAtMost256BytesFit)
{
    struct Small
    {
        char bytes[200];
        void operator()() const {}
    };
    struct Large
    {
        char bytes[300];
        void operator()() const {}
    };
    // The 200-byte closure is within the 256-byte limit and the 300-byte one is not, checked at
    // compile time.
    static_assert (KW7MainThreadAction::fits<Small>);
    static_assert (! KW7MainThreadAction::fits<Large>);
    // tests/compile/ClosureTooLarge.cpp proves that posting a Large closure does not compile.
}
