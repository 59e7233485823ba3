#include "kit/WorkerPool.h"

#include <atomic>
#include <memory>
#include <vector>

namespace
{
/** Holds its thread until as many threads as the pool has hold one each (or the bound passes). */
class RollCallJob : public juce::ThreadPoolJob
{
public:
    RollCallJob (std::atomic<int>& here, int all, juce::uint32 until)
        : juce::ThreadPoolJob ("Worker roll call"), arrived (here), threads (all), deadline (until)
    {
    }

    JobStatus runJob() override
    {
        arrived.fetch_add (1);
        while (arrived.load() < threads && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);
        return jobHasFinished;
    }

private:
    std::atomic<int>& arrived;
    const int threads;
    const juce::uint32 deadline;
};
} // namespace

WorkerPool::~WorkerPool()
{
    waitUntilEveryThreadRuns();
}

void WorkerPool::waitUntilEveryThreadRuns()
{
    const int threads = getNumThreads();
    if (threads < 1)
        return;
    // Generous: a thread that has not started after this long is left to the framework.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    std::atomic<int> arrived { 0 };
    std::vector<std::unique_ptr<RollCallJob>> jobs;
    for (int i = 0; i < threads; ++i)
    {
        jobs.push_back (std::make_unique<RollCallJob> (arrived, threads, deadline));
        addJob (jobs.back().get(), false);
    }
    for (auto& job : jobs)
        waitForJobToFinish (job.get(), 25000);
    for (auto& job : jobs)
        removeJob (job.get(), true, 1000);
}
