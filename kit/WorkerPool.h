#pragma once

#include <juce_core/juce_core.h>

/**
    The worker threads that every looper of the process shares (held through a
    juce::SharedResourcePointer): a re-timing job and the parts it hands out.

    Its threads are all running before it goes. The framework's pool gives each thread 500 ms to
    end once asked and kills one that has not; a thread the system had not even started by then
    (a loaded machine, a pool made and dropped within moments, as by a host that scans the plug-in)
    starts later all the same, on the freed pool. So the last owner's destruction first has every
    thread take a job of its own at the same time, which only running threads can.
*/
class WorkerPool : public juce::ThreadPool
{
public:
    WorkerPool() = default;
    ~WorkerPool();

private:
    /** Waits, boundedly, until every thread of the pool has taken a job. */
    void waitUntilEveryThreadRuns();

    JUCE_DECLARE_NON_COPYABLE (WorkerPool)
};
