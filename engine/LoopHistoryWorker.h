#pragma once

#include <juce_core/juce_core.h>

#include <semaphore.h>

#include <atomic>
#include <functional>

/**
    The thread that does the work a loop history needs done and the audio thread may not do
    itself, because it allocates or copies whole loops: the working copy after a first loop that
    the audio thread ended, the catch-up of the layer list after an overdub began or a clear, a
    first recording's next, larger buffer, an empty loop's buffer for a new fixed length, the
    mapping of the pages of the working copy that an overdub makes itself.

    The audio thread wakes it with one semaphore post (no lock, no allocation). It never waits on
    the message thread, which a host may hold up for seconds with the main-thread queue full:
    what the audio thread records next must not depend on that thread arriving in time.
*/
class LoopHistoryWorker : private juce::Thread
{
public:
    /** Kinds of work, as bits: several requests before the thread wakes are served at once. */
    static constexpr unsigned catchUp = 1u;
    static constexpr unsigned grow = 2u;
    static constexpr unsigned resizeEmpty = 4u;
    static constexpr unsigned prefaultCopy = 8u;

    /** handler runs on the worker thread with the bits asked for since it last ran. */
    explicit LoopHistoryWorker (std::function<void (unsigned)> handler);
    ~LoopHistoryWorker() override;

    /** Any thread, the audio thread included: never blocks, never allocates. */
    void request (unsigned work) noexcept;

    /** Ends the thread after the work it is doing (its owner, before it goes). */
    void stop();

    /** Holds the work back while set (after the work it is doing), as a machine that never
        schedules the thread would: for tests of what must not depend on the worker's timing. */
    void setGated (bool shouldBeGated) noexcept { gated = shouldBeGated; }

    /** True when nothing is asked for and nothing runs: what was asked before has been done. */
    bool isIdle() const noexcept { return wanted.load() == 0 && ! working.load(); }

private:
    void run() override;

    std::function<void (unsigned)> handler;
    std::atomic<unsigned> wanted { 0 };
    std::atomic<bool> working { false }; // set before the work is taken, so idle is never seen between
    std::atomic<bool> gated { false };
    sem_t wake;

    JUCE_DECLARE_NON_COPYABLE (LoopHistoryWorker)
};
