#include "engine/LoopHistoryWorker.h"

#include <cerrno>

LoopHistoryWorker::LoopHistoryWorker (std::function<void (unsigned)> h)
    : juce::Thread ("Loop history"),
      handler (std::move (h))
{
    sem_init (&wake, 0, 0);
    startThread();
}

LoopHistoryWorker::~LoopHistoryWorker()
{
    stop();
    sem_destroy (&wake);
}

void LoopHistoryWorker::request (unsigned work) noexcept
{
    // Only the post that finds nothing asked wakes the thread; it takes every bit at once.
    if (wanted.fetch_or (work) == 0)
        sem_post (&wake);
}

void LoopHistoryWorker::stop()
{
    if (! isThreadRunning())
        return;
    signalThreadShouldExit();
    sem_post (&wake);
    stopThread (-1);
}

void LoopHistoryWorker::run()
{
    while (! threadShouldExit())
    {
        if (sem_wait (&wake) != 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // Gated (a test standing in for a worker that the machine does not schedule): the work
        // waits, asked for, until the gate opens.
        while (gated.load() && ! threadShouldExit())
            juce::Thread::sleep (1);
        if (threadShouldExit())
            return;
        working = true;
        if (const auto work = wanted.exchange (0); work != 0)
            handler (work);
        working = false;
    }
}
