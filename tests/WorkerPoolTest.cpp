// The worker pool the loopers share, as the last of them goes: its threads end of their own
// accord, and none is killed, however long the machine keeps them from running.
#include "kit/WorkerPool.h"
#include "support/CapturingLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

long long monotonicNs() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Until then (CLOCK_MONOTONIC, ns), a thread that takes the hold signal stays in its handler.
std::atomic<long long> holdUntilNs { 0 };

/** Keeps the thread it lands on from running any code of its own until holdUntilNs, as a loaded
    machine that gives it no processor does (a scheduler cannot be relied on to: the kernel
    serves ordinary threads even beside a real-time one). It sleeps through the raw system call,
    since the library's sleeps are cancellation points. */
void holdThisThread (int)
{
    const int savedErrno = errno;
    const timespec step { 0, 1000000 };
    while (monotonicNs() < holdUntilNs.load())
        syscall (SYS_nanosleep, &step, nullptr);
    errno = savedErrno;
}

[[noreturn]] void quit (const juce::String& why)
{
    std::fprintf (stderr, "%s\n", why.toRawUTF8());
    std::fflush (stderr);
    std::_Exit (1);
}

struct PoolThread
{
    juce::Thread* thread;
    pthread_t id;
};

/** Every thread of the pool: one job per thread, each holding its thread until all are held. */
std::vector<PoolThread> threadsOf (juce::ThreadPool& pool)
{
    const int count = pool.getNumThreads();
    std::vector<PoolThread> found ((std::size_t) count);
    std::atomic<int> arrived { 0 }, left { 0 };
    for (int i = 0; i < count; ++i)
        pool.addJob (std::function<void()> ([&] {
            const int slot = arrived.fetch_add (1);
            found[(std::size_t) slot] = { juce::Thread::getCurrentThread(), pthread_self() };
            while (arrived.load() < count)
                juce::Thread::sleep (1);
            left.fetch_add (1);
        }));
    const auto deadline = Clock::now() + std::chrono::seconds (30);
    while (left.load() < count)
    {
        if (Clock::now() > deadline)
            quit ("the pool's threads never all took a job");
        juce::Thread::sleep (1);
    }
    return found;
}

/** Listens to every thread of a pool: the moment the first is asked to end, all of them are
    held, wherever each stands, for the hold's length. */
class HoldWhenAskedToEnd : public juce::Thread::Listener
{
public:
    HoldWhenAskedToEnd (std::vector<PoolThread> poolThreads, std::chrono::milliseconds holdLength)
        : threads (std::move (poolThreads)), length (holdLength)
    {
        for (auto& t : threads)
            t.thread->addListener (this);
    }

    void exitSignalSent() override
    {
        if (! held.exchange (true))
        {
            holdUntilNs = monotonicNs() + std::chrono::duration_cast<std::chrono::nanoseconds> (length).count();
            // The calling thread (a pool thread asking itself to end) last: its hold starts at once.
            bool self = false;
            for (auto& t : threads)
                if (pthread_equal (t.id, pthread_self()))
                    self = true;
                else
                    pthread_kill (t.id, SIGUSR1);
            sent = true;
            if (self)
                pthread_kill (pthread_self(), SIGUSR1);
        }
        // A thread asked to end meanwhile waits here: none may end before it is signalled (its
        // id would name a thread that is gone).
        while (! sent.load())
            juce::Thread::yield();
    }

    bool happened() const noexcept { return held.load(); }

private:
    const std::vector<PoolThread> threads;
    const std::chrono::milliseconds length;
    std::atomic<bool> held { false }, sent { false };
};

/** Runs in a child process, since a thread the framework kills aborts the process. Exits 0 when
    the pool was destroyed, its threads held for a second as it did, and no thread was killed. */
[[noreturn]] void destroyAPoolWhoseThreadsAreHeldAsTheyAreAskedToEnd()
{
    struct sigaction hold {};
    hold.sa_handler = holdThisThread;
    hold.sa_flags = SA_RESTART;
    sigemptyset (&hold.sa_mask);
    if (sigaction (SIGUSR1, &hold, nullptr) != 0)
        quit ("the hold signal could not be installed");

    CapturingLogger log;
    auto pool = std::make_unique<WorkerPool>();
    HoldWhenAskedToEnd holder (threadsOf (*pool), std::chrono::milliseconds (1000));

    const auto start = Clock::now();
    pool.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();

    if (log.countOf ("!! killing thread by force !!") > 0)
        quit ("a thread of the pool was killed");
    if (! log.lines().isEmpty())
        quit ("the pool's destruction logged: " + log.lines().joinIntoString (" | "));
    if (! holder.happened())
        quit ("the pool's threads were never asked to end");
    // The framework waits 500 ms for each thread: the threads were held for longer than that.
    if (took <= 500)
        quit ("the pool went while its threads were held: after " + juce::String ((int) took) + " ms");
    std::_Exit (0);
}
} // namespace

// A host destroys its last instance on a loaded machine, where the shared pool's threads may
// get no processor for longer than the framework gives them to end (500 ms; then it cancels the
// thread, which aborts the host). Here every thread is held for a second from the moment the
// first is asked to end: the pool waits for them, and none is killed.
TEST (WorkerPool, threadsHeldAsThePoolGoesAreWaitedForNotKilled)
{
    EXPECT_EXIT (destroyAPoolWhoseThreadsAreHeldAsTheyAreAskedToEnd(), ::testing::ExitedWithCode (0), "");
}
