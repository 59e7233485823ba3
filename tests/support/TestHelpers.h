#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

#include <unistd.h>

/** Runs the message loop for a while so timers, async updates and posted closures happen. */
inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until the condition holds; false when it still does not after the
    timeout (generous: a loaded machine only makes things later, never wrong). */
template <typename Predicate>
bool waitUntil (Predicate predicate, int timeoutMs = 15000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pumpMessages (5);
    }
    return true;
}

/** Runs the message loop until everything posted to it before this call has been delivered,
    and what that posted in turn, rounds deep: posted messages (closures, clicks, async updates,
    change messages, timer callbacks) are delivered in the order they were posted, so a marker
    posted last has run once all of them have. Unlike a loop run for a fixed time, a loaded
    machine only makes it take longer. False when a round takes longer than the bound. */
inline bool deliverPostedMessages (int rounds = 3, int timeoutMs = 20000)
{
    for (int round = 0; round < rounds; ++round)
    {
        auto delivered = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
        if (! waitUntil ([&] { return delivered->load(); }, timeoutMs))
            return false;
    }
    return true;
}

/** A new folder that no other test process can pick: getNonexistentChildFile() only looks at
    the disk, so two processes starting together could both get (and delete) the same name. */
inline juce::File makeUniqueTempFolder (const juce::String& prefix)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile (prefix + juce::String (getpid()) + "-" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}
