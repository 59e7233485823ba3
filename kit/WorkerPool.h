#pragma once

#include <juce_core/juce_core.h>

/**
    The worker threads that every looper of the process shares (held through a
    juce::SharedResourcePointer): a re-timing job and the parts it hands out.

    Its threads have all ended, of their own accord, before it goes. The framework's pool gives
    each thread 500 ms to end once asked and then cancels it and deletes its object at once; on
    a loaded machine a thread can go unscheduled for longer than that, and the cancelled thread
    then either unwinds into the framework's catch-all around its run loop, which aborts the
    process, or runs on over its deleted object, which crashes it (the host, in the plug-in). So the
    last owner's destruction hands every thread a last job that asks that thread itself to end,
    and waits, boundedly, until each has; the framework's own stop then finds them ended. A
    thread the system had not even started yet is waited for the same way.
*/
class WorkerPool : public juce::ThreadPool
{
public:
    /** One thread per processor core. */
    WorkerPool() = default;
    explicit WorkerPool (int threads) : juce::ThreadPool (threads) {}
    ~WorkerPool();

    /** How long the destruction waits for the threads to end before it logs and leaves them
        to the framework: generous, since a thread that is still running then is killed. */
    static constexpr int endingTimeoutMs = 20000;

private:
    /** Has every thread end of its own accord; waits at most endingTimeoutMs. */
    void endEveryThread();

    JUCE_DECLARE_NON_COPYABLE (WorkerPool)
};
