#include "engine/LayerPublisher.h"

#include <juce_events/juce_events.h>

#include <thread>

LayerPublisher::LayerPublisher (juce::SpinLock& lock) noexcept : structureLock (lock)
{
}

//==============================================================================
// Publication

void LayerPublisher::offerNextLocked (Layer* layer) noexcept
{
    offeredNext = layer;
    nextLayer = layer;
}

bool LayerPublisher::withdrawNextLocked() noexcept
{
    const bool taken = nextLayer.exchange (nullptr) == nullptr && offeredNext != nullptr;
    offeredNext = nullptr;
    return taken;
}

//==============================================================================
// Audio thread presence

namespace
{
// Scopes nest (the engine's block, a commit inside it): only the outermost one counts.
thread_local int audioBlockDepth = 0;
} // namespace

bool LayerPublisher::enterBlock() noexcept
{
    if (audioBlockDepth++ > 0)
        return false;
    audioThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
    audioEpoch.fetch_add (1); // odd: inside
    return true;
}

void LayerPublisher::leaveBlock() noexcept
{
    if (--audioBlockDepth == 0)
        audioEpoch.fetch_add (1); // even: outside
}

bool LayerPublisher::isAudioThread() const noexcept
{
    if (isInsideAudioBlock())
        return true;
    // Outside the engine's block the audio thread still calls in (a fade's completion); the
    // message thread may drive the audio itself in tests and offline hosts.
    return audioThread.load() == juce::Thread::getCurrentThreadId() && ! juce::MessageManager::existsAndIsCurrentThread();
}

bool LayerPublisher::isInsideAudioBlock() const noexcept
{
    return (audioEpoch.load() & 1u) != 0 && audioThread.load() == juce::Thread::getCurrentThreadId();
}

//==============================================================================
// Retirement

void LayerPublisher::retireLocked (std::unique_ptr<Layer> layer)
{
    if (layer != nullptr)
        retired.push_back ({ std::move (layer), false, 0 });
}

bool LayerPublisher::freeRetiredLocked()
{
    // Never waits: the audio thread may be the very thread that waits, or may itself be about to
    // take structureLock (a closure it posts on the message thread runs at once). A layer goes
    // when the audio thread is outside its block, or once the block it was inside when the
    // layer was first seen here has ended; its replacement was published before either.
    const auto epoch = audioEpoch.load();
    const bool outside = (epoch & 1u) == 0;
    size_t kept = 0;
    const auto* keep = pinned.load();
    const auto* copySource = pinnedCopySource.load();
    for (auto& r : retired)
    {
        if (r.layer.get() != keep && r.layer.get() != copySource && (outside || (r.seen && r.epoch != epoch)))
        {
            r.layer.reset();
            continue;
        }
        if (! r.seen)
        {
            r.seen = true;
            r.epoch = epoch;
        }
        if (&retired[kept] != &r)
            retired[kept] = std::move (r);
        ++kept;
    }
    retired.resize (kept);
    return retired.empty();
}

void LayerPublisher::freeRetired()
{
    unsigned epoch = 0;
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        if (freeRetiredLocked())
            return;
        epoch = audioEpoch.load();
    }
    if (isInsideAudioBlock())
        return; // freed by a later call

    // Outside every lock, for a moment: the block that may still hold the layers ends.
    const auto deadline = juce::Time::getMillisecondCounter() + 100;
    while (audioEpoch.load() == epoch && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
    const juce::SpinLock::ScopedLockType lock (structureLock);
    freeRetiredLocked();
}
