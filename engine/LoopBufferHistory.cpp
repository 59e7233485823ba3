#include "engine/LoopBufferHistory.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

namespace
{
/** Asks for large pages under a fresh buffer's channels before it is first written. Touching
    fresh memory costs a fault per page, and that is most of a growth step's time (tens of times
    the copy on a virtual machine); large pages make it a fraction. Only advice: nothing changes
    when the system declines. */
void adviseLargePages (juce::AudioBuffer<float>& buffer) noexcept
{
#if JUCE_LINUX && defined(MADV_HUGEPAGE)
    const auto page = (std::uintptr_t) 4096;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto begin = (std::uintptr_t) buffer.getWritePointer (c);
        const auto first = (begin + page - 1) & ~(page - 1);
        const auto last = (begin + sizeof (float) * (std::uintptr_t) buffer.getNumSamples()) & ~(page - 1);
        if (last > first)
            madvise ((void*) first, last - first, MADV_HUGEPAGE);
    }
#else
    juce::ignoreUnused (buffer);
#endif
}
} // namespace

LoopBufferHistory::LoopBufferHistory()
    : worker ([this] (unsigned work) { doWorkerTasks (work); })
{
    layers.push_back (std::make_unique<Layer> (2, 0));
    layerCount = 1;
    publishLocked();
}

LoopBufferHistory::~LoopBufferHistory()
{
    queuedWorkGuard.invalidate();
    worker.stop();
}

void LoopBufferHistory::doWorkerTasks (unsigned work)
{
    if ((work & LoopHistoryWorker::catchUp) != 0)
        catchUp();
    if ((work & LoopHistoryWorker::grow) != 0)
    {
        extendRecordingBuffer();
        // After the step: the audio thread asks again every block until it has the buffer.
        growthQueued = false;
    }
    if ((work & LoopHistoryWorker::resizeEmpty) != 0)
        resizeEmptyLayer();
}

void LoopBufferHistory::requestCatchUp() noexcept
{
    // Where the message thread drives the audio itself (tests, offline hosts) the list catches
    // up at once, as it always did; a real audio thread hands it to the history's worker.
    if (juce::MessageManager::existsAndIsCurrentThread())
        catchUp();
    else
        worker.request (LoopHistoryWorker::catchUp);
}

void LoopBufferHistory::catchUp()
{
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        settleBeginLocked();
        prepareNextLayerLocked (false);
        // Under the lock: counts read after another thread's commit would undo its counts.
        undoRedo.updateCounts();
    }
    freeRetired();
}

//==============================================================================
// Audio thread presence

namespace
{
// Scopes nest (the engine's block, a commit inside it): only the outermost one counts.
thread_local int audioBlockDepth = 0;
} // namespace

LoopBufferHistory::AudioBlock::AudioBlock (LoopBufferHistory& h) noexcept : history (h)
{
    if (audioBlockDepth++ > 0)
        return;
    history.audioThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
    history.audioEpoch.fetch_add (1); // odd: inside
    history.adoptOfferedLayer();
    history.adoptWaitingLayer();
}

LoopBufferHistory::AudioBlock::~AudioBlock()
{
    if (--audioBlockDepth == 0)
        history.audioEpoch.fetch_add (1); // even: outside
}

bool LoopBufferHistory::isAudioThread() const noexcept
{
    if (isInsideAudioBlock())
        return true;
    // Outside the engine's block the audio thread still calls in (a fade's completion); the
    // message thread may drive the audio itself in tests and offline hosts.
    return audioThread.load() == juce::Thread::getCurrentThreadId() && ! juce::MessageManager::existsAndIsCurrentThread();
}

bool LoopBufferHistory::isInsideAudioBlock() const noexcept
{
    return (audioEpoch.load() & 1u) != 0 && audioThread.load() == juce::Thread::getCurrentThreadId();
}

void LoopBufferHistory::retireLocked (std::unique_ptr<Layer> layer)
{
    if (layer != nullptr)
        retired.push_back ({ std::move (layer), false, 0 });
}

bool LoopBufferHistory::freeRetiredLocked()
{
    // Never waits: the audio thread may be the very thread that waits, or may itself be about to
    // take structureLock (a closure it posts on the message thread runs at once). A layer goes
    // when the audio thread is outside its block, or once the block it was inside when the
    // layer was first seen here has ended; its replacement was published before either.
    const auto epoch = audioEpoch.load();
    const bool outside = (epoch & 1u) == 0;
    size_t kept = 0;
    for (auto& r : retired)
    {
        if (outside || (r.seen && r.epoch != epoch))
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

void LoopBufferHistory::freeRetired()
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

void LoopBufferHistory::publishLocked() noexcept
{
    const int count = (int) layers.size();
    layerCount = count;
    const int index = std::min (count - 1, currentIndex.load());
    audioLayer.store (layers[(size_t) index].get());
}

//==============================================================================

int LoopBufferHistory::getMaxLayerSamples() const noexcept
{
    return (int) getSampleRate() * 310;
}

int LoopBufferHistory::getLayerLength() const
{
    const juce::SpinLock::ScopedLockType lock (structureLock);
    return getAudioLayer()->getNumSamples();
}

std::unique_ptr<LoopBufferHistory::Layer> LoopBufferHistory::copyOf (const Layer& source, int length) const
{
    auto copy = std::make_unique<Layer> (source.getNumChannels(), length);
    const int shared = std::min (length, source.getNumSamples());
    for (int c = 0; c < source.getNumChannels(); ++c)
    {
        copy->copyFrom (c, 0, source, c, 0, shared);
        if (length > shared)
            copy->clear (c, shared, length - shared);
    }
    return copy;
}

void LoopBufferHistory::retireAllLayersLocked()
{
    // The history is replaced wholesale: whatever was pending belongs to the layers that go.
    settleBeginLocked();
    settleGrowthLocked (true);
    beginPending = false;
    pushWanted = false;
    holdOpen = false;
    beginWaiting = false;
    pendingTrim = -1;
    hasDeferredFinish = false;
    overdubbing = false;
    for (auto& layer : layers)
        retireLocked (std::move (layer));
    layers.clear();
    retireLocked (std::move (spare));
}

void LoopBufferHistory::clear()
{
    if (isAudioThread())
    {
        // A new recording buffer is a large allocation: it is made on the message thread.
        queue->call (queuedWorkGuard.wrap ([this] { clear(); }));
        return;
    }

    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        retireAllLayersLocked();
        recordedEnd = 0;

        const double seconds = getMaxLengthSeconds() <= 0.0 ? 20.0 : getMaxLengthSeconds();
        const int n = juce::jlimit (1, std::max (1, getMaxLayerSamples()), (int) (seconds * getSampleRate()));
        auto fresh = std::make_unique<Layer> (getNumChannels(), n);
        fresh->clear();
        layers.push_back (std::move (fresh));
        currentIndex = 0;
        nextLayer = nullptr;
        offeredNext = nullptr;
        // No recording is left to finish: the next first recording grows as it needs.
        finishing = false;
        fixedRecordingLength = -1;
        empty = true;
        ++clearCount;
        publishLocked();
        freeRetiredLocked();
    }
    dirtyRange = noDirtyRange;
    undoRedo.setCounts (0, 0);
    undoRedo.announce();
}

void LoopBufferHistory::setMaxLength (double seconds, bool keepContent)
{
    maxLengthSeconds = seconds;
    if (! isEmpty() || keepContent)
        return;
    // Never a clear: a recording may start in the old buffer while the new one is made, and
    // keeps what it wrote (the growth hand-over copies it).
    if (juce::MessageManager::existsAndIsCurrentThread())
        resizeEmptyLayer();
    else
        worker.request (LoopHistoryWorker::resizeEmpty);
}

int LoopBufferHistory::emptyLayerLength() const noexcept
{
    const double seconds = getMaxLengthSeconds() <= 0.0 ? 20.0 : getMaxLengthSeconds();
    return juce::jlimit (1, std::max (1, getMaxLayerSamples()), (int) (seconds * getSampleRate()));
}

void LoopBufferHistory::resizeEmptyLayer()
{
    if (! isEmpty())
        return;
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        settleBeginLocked();
        // A first recording that has written keeps its buffer: its length was set when it began.
        if (isEmpty() && layers.size() == 1 && recordedEnd.load() == 0
            && getAudioLayer()->getNumSamples() != emptyLayerLength())
            replaceRecordingLayerLocked (emptyLayerLength());
    }
    freeRetired();
}

void LoopBufferHistory::prepareEmptyLayer()
{
    const juce::SpinLock::ScopedLockType lock (structureLock);
    settleBeginLocked();
    const int n = emptyLayerLength();
    const int channels = getNumChannels();
    if (auto* offered = offeredEmpty.load())
    {
        if (offered->getNumSamples() == n && offered->getNumChannels() == channels)
            return;
        if (offeredEmpty.compare_exchange_strong (offered, nullptr))
        {
            retireLocked (std::move (emptyLayer));
        }
        else
        {
            // The audio thread took it this moment: its clear settles before anything else.
            // It says so a few instructions after taking it (this thread is not the audio
            // thread: that one is inside its block, not here).
            while (! audioCleared.load() && clearedLayer.load() != nullptr)
                std::this_thread::yield();
            settleBeginLocked();
        }
    }
    auto fresh = std::make_unique<Layer> (channels, n);
    fresh->clear();
    emptyLayer = std::move (fresh);
    offeredEmpty = emptyLayer.get();
    freeRetiredLocked();
}

bool LoopBufferHistory::clearOnAudioThread() noexcept
{
    auto* fresh = offeredEmpty.exchange (nullptr);
    if (fresh == nullptr)
        return false;

    // A grown buffer on its way belongs to the recording that goes.
    int state = offered;
    offerState.compare_exchange_strong (state, refused);

    // Whatever was pending goes with the layers; a first loop recorded from here on has a clean
    // start (its commit is the push the worker makes next).
    holdOpen = false;
    beginWaiting = false;
    overdubbing = false;
    pushWanted = false;
    pendingTrim = -1;
    hasDeferredFinish = false;
    finishing = false;
    fixedRecordingLength = -1;
    recordedEnd = 0;
    clearedLayer = fresh;
    empty = true;
    ++clearCount;
    dirtyRange = noDirtyRange;
    undoRedo.setCounts (0, 0);
    audioCleared = true;
    // Where the message thread drives the audio itself (tests, offline hosts) the list catches
    // up at once; a real audio thread hands it to the history's worker.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        catchUp();
        resizeEmptyLayer();
    }
    else
    {
        worker.request (LoopHistoryWorker::catchUp | LoopHistoryWorker::resizeEmpty);
    }
    return true;
}

void LoopBufferHistory::settleAudioClearLocked()
{
    // What was pending belongs to the layers that go; an overdub that took its layer before the
    // clear has published its move (the audio thread is past it).
    settleGrowthLocked (true);
    if (nextLayer.exchange (nullptr) == nullptr && offeredNext != nullptr)
        while (! beginPending.load())
            std::this_thread::yield();
    offeredNext = nullptr;
    beginPending = false;

    for (auto& layer : layers)
        retireLocked (std::move (layer));
    layers.clear();
    retireLocked (std::move (spare));
    spareSource = nullptr;

    layers.push_back (std::move (emptyLayer));
    currentIndex = 0;
    publishLocked();
    clearedLayer = nullptr; // audioLayer is the same buffer now
}

void LoopBufferHistory::setFormat (int channels, double rate)
{
    const bool changed = channels != getNumChannels() || rate != getSampleRate();
    numChannels = channels;
    if (isEmpty())
    {
        sampleRate = rate;
        if (changed || getAudioLayer()->getNumChannels() != channels || getAudioLayer()->getNumSamples() == 0)
            clear();
    }
    // A loop that exists keeps its audio and its rate here: LooperProc::prepare resamples it
    // to a new device rate first.
}

//==============================================================================
// Layers and undo

void LoopBufferHistory::beginOverdubLayer()
{
    if (! isEmpty())
        overdubbing = true;
    beginNewLayer();
}

void LoopBufferHistory::beginNewLayer()
{
    if (! isEmpty())
    {
        if (auto* next = nextLayer.exchange (nullptr))
        {
            audioLayer.store (next);
            currentIndex = currentIndex.load() + 1;
            beginPending = true;
        }
        else if (getNumLayers() == 1 || getCurrentIndex() < getNumLayers() - 1)
        {
            // The layer to move onto is not there yet (a first loop committed on the audio
            // thread, whose working copy is still on the way) or held back for a moment by the
            // message thread: the overdub's writes go into the hold until it is handed over.
            heldRunCount = 0;
            holdOpen = true;
            beginWaiting = true;
        }
    }

    // The list catches up, and the counts are announced, off the audio thread.
    requestCatchUp();
}

void LoopBufferHistory::settleBeginLocked()
{
    // A clear on the audio thread comes first: whatever is pending after it (a first loop it
    // recorded and committed since) belongs to the empty buffer.
    if (audioCleared.exchange (false))
        settleAudioClearLocked();

    settleGrowthLocked (false);

    // Take the hand-over back for the length of this operation. When the audio thread has
    // already taken it, it is between taking it and publishing the move: let it finish.
    if (nextLayer.exchange (nullptr) == nullptr && offeredNext != nullptr)
        while (! beginPending.load())
            std::this_thread::yield();
    offeredNext = nullptr;

    if (beginPending.exchange (false))
        applyBeginLocked();

    // A first loop that the audio thread ended gets its working copy before anything else
    // touches the list: whoever holds the lock first makes it.
    if (pushWanted.exchange (false))
        pushLocked (false);
}

void LoopBufferHistory::applyBeginLocked()
{
    // The audio thread moved onto nextLayer and stepped the index. After an undo that layer is
    // the spare copy of the current layer: it replaces the undone steps.
    const int index = currentIndex.load();
    auto* live = audioLayer.load();
    if (spare != nullptr && spare.get() == live)
    {
        while ((int) layers.size() > index)
        {
            retireLocked (std::move (layers.back()));
            layers.pop_back();
        }
        layers.push_back (std::move (spare));
    }
    publishLocked();
}

void LoopBufferHistory::prepareNextLayerLocked (bool writeLockHeld, bool handOverNow)
{
    const int count = (int) layers.size();
    const int index = currentIndex.load();
    Layer* candidate = nullptr;

    if (! isEmpty() && index + 1 == count - 1)
    {
        candidate = layers.back().get();
    }
    else if (! isEmpty() && index + 1 < count)
    {
        // After an undo the layer after the current one is the undone step: the next overdub
        // gets a fresh copy of what plays instead (kept while it still copies the same layer).
        auto* source = layers[(size_t) index].get();
        if (spare == nullptr || spareSource != source)
        {
            retireLocked (std::move (spare));
            std::unique_ptr<juce::SpinLock::ScopedLockType> write;
            if (! writeLockHeld)
                write = std::make_unique<juce::SpinLock::ScopedLockType> (writeLock);
            spare = copyOf (*source, source->getNumSamples());
            spareSource = source;
        }
        candidate = spare.get();
    }
    if (candidate != spare.get())
        retireLocked (std::move (spare));

    // An overdub that began while there was nothing to hand over takes the layer from nextLayer
    // at its next pass, with what it recorded meanwhile (adoptWaitingLayer): the audio thread
    // swaps it in itself and never loses a pass to the hand-over. Only a commit that ends
    // such an overdub before it took its layer hands it over here.
    if (candidate != nullptr && beginWaiting.load() && handOverNow)
    {
        std::unique_ptr<juce::SpinLock::ScopedLockType> write;
        if (! writeLockHeld)
            write = std::make_unique<juce::SpinLock::ScopedLockType> (writeLock);
        takeHeldWritesLocked (*candidate);
        audioLayer.store (candidate);
        currentIndex = index + 1;
        applyBeginLocked();
        beginWaiting = false;
        candidate = nullptr;
    }

    offeredNext = candidate;
    nextLayer = candidate;
}

void LoopBufferHistory::prepareHeldWrites (int channels, int samples)
{
    held.setSize (std::max (1, channels), std::max (1, samples));
    held.clear();
}

int LoopBufferHistory::beginHeldWrite (const Layer& layer, int position, int count) noexcept
{
    // Announced before looking at holdOpen: whoever closes the hold looks at heldBusy after
    // closing it (both sequentially consistent), so one of the two sees the other.
    heldBusy = true;
    const int runs = heldRunCount.load();
    const int offset = runs > 0 ? heldRuns[(size_t) runs - 1].offset + heldRuns[(size_t) runs - 1].count : 0;
    // A loop still to be finished elsewhere (fades, a start correction) is read here in another
    // form than the layer it goes into: that overdub waits as it always did.
    if (! holdOpen.load() || hasDeferredFinish.load() || runs >= maxHeldRuns || position < 0 || count < 0
        || position + count > layer.getNumSamples() || offset + count > held.getNumSamples())
    {
        heldBusy = false;
        return -1;
    }

    // The loop as this pass finds it: the layer, under what earlier passes of the same overdub
    // wrote over it (a loop shorter than the wait comes round again, and builds on them).
    const int channels = std::min (layer.getNumChannels(), held.getNumChannels());
    for (int c = 0; c < channels; ++c)
        held.copyFrom (c, offset, layer, c, position, count);
    for (int r = 0; r < runs; ++r)
    {
        const auto& run = heldRuns[(size_t) r];
        const int lo = std::max (position, run.position);
        const int hi = std::min (position + count, run.position + run.count);
        if (lo < hi)
            for (int c = 0; c < channels; ++c)
                held.copyFrom (c, offset + lo - position, held, c, run.offset + lo - run.position, hi - lo);
    }
    heldPass = { position, count, offset };
    return offset;
}

void LoopBufferHistory::endHeldWrite() noexcept
{
    // A pass that goes on where the last one ended extends it: the runs count the loop's
    // wraps and turns, not the blocks.
    const int runs = heldRunCount.load();
    auto& last = heldRuns[(size_t) std::max (0, runs - 1)];
    if (runs > 0 && last.position + last.count == heldPass.position && last.offset + last.count == heldPass.offset)
    {
        last.count += heldPass.count;
    }
    else
    {
        heldRuns[(size_t) runs] = heldPass;
        heldRunCount.fetch_add (1);
    }
    heldBusy = false; // the run and its samples are there
}

void LoopBufferHistory::takeHeldWritesLocked (Layer& layer) noexcept
{
    holdOpen = false;
    while (heldBusy.load())
        std::this_thread::yield(); // a pass is inside the hold: a few samples' copy
    copyHeldWrites (layer);
}

void LoopBufferHistory::adoptWaitingLayer() noexcept
{
    if (! beginWaiting.load())
        return;
    auto* next = nextLayer.exchange (nullptr);
    if (next == nullptr)
        return;
    // This thread is the only writer of the hold, and is between passes.
    holdOpen = false;
    copyHeldWrites (*next);
    audioLayer.store (next);
    currentIndex = currentIndex.load() + 1;
    beginWaiting = false;
    beginPending = true; // last: a settle that found nextLayer gone waits for it
    requestCatchUp();
}

void LoopBufferHistory::copyHeldWrites (Layer& layer) noexcept
{
    const int runs = heldRunCount.exchange (0);
    for (int r = 0; r < runs; ++r)
    {
        const auto& run = heldRuns[(size_t) r];
        if (run.position < 0 || run.position + run.count > layer.getNumSamples())
            continue;
        for (int c = 0; c < std::min (layer.getNumChannels(), held.getNumChannels()); ++c)
            layer.copyFrom (c, run.position, held, c, run.offset, run.count);
    }
    if (runs > 0)
        dirtyRange = packDirtyRange (0, layer.getNumSamples());
}

void LoopBufferHistory::applyEdgeFades (Layer& layer, int length) const noexcept
{
    length = std::min (length, layer.getNumSamples());
    const int fade = edgeFadeSamples (length);
    if (fade == 0)
        return;
    layer.applyGainRamp (0, fade, 0.0f, 1.0f);
    layer.applyGainRamp (length - fade, fade, 1.0f, 0.0f);
}

int LoopBufferHistory::edgeFadeSamples (int length) const noexcept
{
    const int fade = (int) std::nearbyint (getSampleRate() * 0.015); // 15 ms, ties to even
    return fade < 1 || length <= 3 * fade ? 0 : fade;
}

void LoopBufferHistory::applyEndFade (Layer& layer, int length) const noexcept
{
    length = std::min (length, layer.getNumSamples());
    if (const int fade = edgeFadeSamples (length))
        layer.applyGainRamp (length - fade, fade, 1.0f, 0.0f);
}

bool LoopBufferHistory::continuesLikeItsStart (const Layer& layer, int cut) const noexcept
{
    const int fade = std::max (1, edgeFadeSamples (cut));
    if (cut + fade > layer.getNumSamples())
        return false;
    for (int c = 0; c < layer.getNumChannels(); ++c)
        if (std::memcmp (layer.getReadPointer (c, cut), layer.getReadPointer (c), sizeof (float) * (size_t) fade) != 0)
            return false;
    return true;
}

int LoopBufferHistory::finishLayer (Layer& layer, int length, bool applyStartCorrection, bool fadeEdges, bool firstLoop) noexcept
{
    if (fadeEdges)
        applyEdgeFades (layer, length);
    if (! firstLoop)
        return 0;
    if (applyStartCorrection)
        return startCorrection.apply (layer);
    startCorrection.setOffset (0);
    return 0;
}

int LoopBufferHistory::commitLayer (int length, bool applyStartCorrection, bool fadeEdges)
{
    overdubbing = false;
    if (isAudioThread())
    {
        const AudioBlock block (*this);
        return commitOnAudioThread (length, applyStartCorrection, fadeEdges);
    }

    int result = 0;
    bool firstLoop = false;
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        settleBeginLocked();
        settleGrowthLocked (true); // the recording is over: a grown buffer on its way is not taken
        // An overdub that ends before it took its layer leaves what it recorded in that layer.
        if (beginWaiting.load())
            prepareNextLayerLocked (false, true);
        // Held through the push: the recording is over, so writes that still arrive in this
        // moment are dropped rather than racing the copies.
        const juce::SpinLock::ScopedLockType write (writeLock);

        const int index = std::min ((int) layers.size() - 1, currentIndex.load());
        auto& current = layers[(size_t) index];
        firstLoop = isEmpty();
        const int newLength = firstLoop ? std::max (length, minimumLoopSamples) : current->getNumSamples();
        const bool fades = fadeEdges && length > 0;

        if (firstLoop || fades)
        {
            auto fresh = copyOf (*current, newLength);
            result = finishLayer (*fresh, length, applyStartCorrection, fades, firstLoop);
            retireLocked (std::exchange (current, std::move (fresh)));
        }
        if (firstLoop)
        {
            empty = false;
            recordedEnd = 0;
        }
        publishLocked();
        pushLocked (true);
    }
    freeRetired();
    if (firstLoop)
        undoRedo.announce();
    return result;
}

int LoopBufferHistory::commitOnAudioThread (int length, bool applyStartCorrection, bool fadeEdges) noexcept
{
    // Only a first loop ends here (at the end of its buffer). Nothing may allocate or wait: the
    // layer is finished in place; a shorter length is trimmed by the push on the message thread.
    auto* layer = getAudioLayer();
    int result = 0;
    const bool firstLoop = isEmpty();
    if (firstLoop)
        empty = false; // before looking at growthCopying (see replaceRecordingLayerLocked)

    // In place when nobody else reads the layer; otherwise the push finishes a copy of it.
    if (! growthCopying.load() && writeLock.tryEnter())
    {
        result = finishLayer (*layer, length, applyStartCorrection, fadeEdges, firstLoop);
        writeLock.exit();
    }
    else
    {
        deferredFinish = { length, applyStartCorrection, fadeEdges, firstLoop };
        hasDeferredFinish = true;
        result = firstLoop && applyStartCorrection ? startCorrection.getOffset() : 0;
    }

    if (firstLoop)
    {
        if (std::max (length, minimumLoopSamples) != layer->getNumSamples())
            pendingTrim = std::max (length, minimumLoopSamples);
        undoRedo.announce();
    }

    pushWanted = true;
    requestCatchUp();
    return result;
}

void LoopBufferHistory::pushNewLayer()
{
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        pushWanted = true;
        settleBeginLocked(); // pushes, once
    }
    freeRetired();
}

void LoopBufferHistory::pushLocked (bool writeLockHeld)
{
    if (isEmpty())
        return; // cleared before a queued push arrived

    const int i = std::min ((int) layers.size() - 1, currentIndex.load());
    currentIndex = i;

    // Copies of the layer the audio thread may be writing are taken under writeLock.
    std::unique_ptr<juce::SpinLock::ScopedLockType> write;
    if (! writeLockHeld)
        write = std::make_unique<juce::SpinLock::ScopedLockType> (writeLock);

    const int trim = pendingTrim.exchange (-1);
    const bool finish = hasDeferredFinish.exchange (false);
    if ((trim > 0 && trim != layers[(size_t) i]->getNumSamples()) || finish)
    {
        auto finished = copyOf (*layers[(size_t) i], trim > 0 ? trim : layers[(size_t) i]->getNumSamples());
        if (finish)
            finishLayer (*finished, deferredFinish.length, deferredFinish.applyStartCorrection, deferredFinish.fadeEdges, deferredFinish.firstLoop);
        retireLocked (std::exchange (layers[(size_t) i], std::move (finished)));
    }

    const int len = std::max (1, layers[(size_t) i]->getNumSamples());
    // At least 1: a loop too long for any undo step keeps its current layer.
    const int limit = std::max (1, std::min (maxLayers, maxUndoSamples / len));

    while ((int) layers.size() > i + 1)
    {
        retireLocked (std::move (layers.back()));
        layers.pop_back();
    }

    const int count = (int) layers.size();
    layers.push_back (copyOf (*layers[(size_t) i], layers[(size_t) i]->getNumSamples()));

    // The oldest step goes only when there is one besides the current layer.
    if (count < limit || i == 0)
    {
        juce::Logger::writeToLog ("Pushing new loop buffer onto undo/redo stack! Num Buffers = " + juce::String ((int) layers.size())
                                  + ", Buffer index = " + juce::String (i));
    }
    else
    {
        retireLocked (std::move (layers.front()));
        layers.erase (layers.begin());
        currentIndex = i - 1;
        juce::Logger::writeToLog ("Pushing new loop buffer onto undo/redo stack, and popping old buffer! Num Buffers = "
                                  + juce::String ((int) layers.size()) + ", Buffer index = " + juce::String (i));
    }

    publishLocked();
    prepareNextLayerLocked (true);

    write.reset();
    undoRedo.updateCounts();
}

bool LoopBufferHistory::undo()
{
    return moveCurrentIndex (-1);
}

bool LoopBufferHistory::redo()
{
    return moveCurrentIndex (1);
}

bool LoopBufferHistory::moveCurrentIndex (int step)
{
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        settleBeginLocked();
        const int target = currentIndex.load() + step;
        // The working copy (last) is never a redo step. A running overdub writes the layer that
        // plays: moving away from it would let it write into an undo step.
        if (isEmpty() || isOverdubbing() || target < 0 || target + 1 >= (int) layers.size())
            return false;
        currentIndex = target;
        publishLocked();
        prepareNextLayerLocked (false);
        freeRetiredLocked();
    }
    markWholeLayerDirty();
    undoRedo.updateCounts();
    return true;
}

void LoopBufferHistory::replaceCurrentLayer (Layer&& edited)
{
    const juce::SpinLock::ScopedLockType lock (structureLock);
    settleBeginLocked();
    const int index = std::min ((int) layers.size() - 1, currentIndex.load());
    retireLocked (std::exchange (layers[(size_t) index], std::make_unique<Layer> (std::move (edited))));
    publishLocked();
    prepareNextLayerLocked (false);
    freeRetiredLocked();
}

LoopBufferHistory::Layer LoopBufferHistory::copyCurrentLayer()
{
    const juce::SpinLock::ScopedLockType lock (structureLock);
    settleBeginLocked();
    prepareNextLayerLocked (false);
    const juce::SpinLock::ScopedLockType write (writeLock);
    return Layer (*getAudioLayer());
}

LoopBufferHistory::Layer LoopBufferHistory::copyCommittedLayer()
{
    const juce::SpinLock::ScopedLockType lock (structureLock);
    settleBeginLocked();
    prepareNextLayerLocked (false);
    if (isEmpty())
    {
        const juce::SpinLock::ScopedLockType write (writeLock);
        return Layer (*getAudioLayer());
    }
    // Copied without writeLock, so that a save or an export never makes the audio thread skip
    // a write. While no overdub runs nobody writes the layer that plays (an overdub that begins
    // meanwhile moves onto another buffer, and one that begins during a Double or Half waits for
    // the working copy after the new step); a running overdub writes it until its commit, so
    // the copy is of the step before it.
    const int index = std::min ((int) layers.size() - 1, currentIndex.load());
    const Layer* source = layers[(size_t) index].get();
    // An overdub still waiting for its layer writes only its hold: the layer that plays is the
    // committed one until the audio thread moves off it.
    if (isOverdubbing() && ! isOverdubWaiting() && index > 0 && source == getAudioLayer())
        source = layers[(size_t) index - 1].get();
    return Layer (*source);
}

void LoopBufferHistory::replaceHistory (Layer&& loop, double newSampleRate)
{
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        replaceHistoryLocked (std::make_unique<Layer> (std::move (loop)), newSampleRate);
    }
    markWholeLayerDirty();
    undoRedo.updateCounts();
}

void LoopBufferHistory::replaceHistoryLocked (std::unique_ptr<Layer> loop, double newSampleRate)
{
    retireAllLayersLocked();
    sampleRate = newSampleRate;
    numChannels = loop->getNumChannels();
    layers.push_back (std::move (loop));
    layers.push_back (copyOf (*layers.front(), layers.front()->getNumSamples()));
    currentIndex = 0;
    empty = false;
    publishLocked();
    prepareNextLayerLocked (false);
    freeRetiredLocked();
}

bool LoopBufferHistory::editCurrentLayer (const std::function<std::unique_ptr<Layer> (const Layer&)>& edit)
{
    // Done in one hold of structureLock, without a begin of its own: an overdub that the audio
    // thread starts meanwhile finds nothing handed over, waits, and moves onto the working copy
    // pushed after the new step. It never records into the step this makes.
    const juce::SpinLock::ScopedLockType lock (structureLock);
    settleBeginLocked();
    if (isOverdubbing())
    {
        // An overdub began since the caller's check and records on: the edit gives way to it.
        prepareNextLayerLocked (false);
        return false;
    }

    const int index = std::min ((int) layers.size() - 1, currentIndex.load());
    auto edited = edit (*layers[(size_t) index]);

    // The new step follows the current one, in place of its working copy (or of undone steps).
    while ((int) layers.size() > index + 1)
    {
        retireLocked (std::move (layers.back()));
        layers.pop_back();
    }
    layers.push_back (std::move (edited));
    // Counted with the working copy that the push adds before the index moves onto the new
    // step, so that a beginning overdub never takes the new step for the layer to move onto.
    layerCount = (int) layers.size() + 1;
    currentIndex = index + 1;
    pushLocked (false);
    freeRetiredLocked();
    return true;
}

bool LoopBufferHistory::doubleOrHalve (bool refuse, bool half)
{
    if (refuse || isEmpty() || isOverdubbing())
        return false;
    if (! half && 2LL * getLayerLength() > getMaxLayerSamples())
        return false; // a doubled loop past the recording buffer's limit is refused

    return editCurrentLayer ([this, half] (const Layer& layer) {
        const int length = layer.getNumSamples();
        const int newLength = half ? std::max (length / 2, minimumLoopSamples) : 2 * length;

        std::unique_ptr<Layer> edited;
        bool newEnd = false;
        {
            const juce::SpinLock::ScopedLockType write (writeLock);
            edited = copyOf (layer, newLength);
            if (half)
                newEnd = ! continuesLikeItsStart (layer, newLength);
        }
        if (! half)
            for (int c = 0; c < edited->getNumChannels(); ++c)
                edited->copyFrom (c, length, *edited, c, 0, length);
        // Only an edge that is new is faded: the loop's own start and end were faded when it was
        // recorded, and doubling joins them as the loop always did. Halving makes a new end unless
        // the loop goes on after the cut as it does after its start (a doubled loop).
        if (newEnd)
            applyEndFade (*edited, newLength);
        return edited;
    });
}

bool LoopBufferHistory::scramble (bool refuse, int sliceLength, const ScrambleShuffle& shuffle)
{
    if (refuse || isEmpty() || isOverdubbing() || sliceLength <= 0)
        return false;

    const bool edited = editCurrentLayer ([this, sliceLength, &shuffle] (const Layer& layer) {
        std::unique_ptr<Layer> scrambled;
        {
            const juce::SpinLock::ScopedLockType write (writeLock);
            scrambled = copyOf (layer, layer.getNumSamples());
        }
        // The loop's ends are faded only when the new order joins its end into its start anew.
        if (scrambleLoopBuffer (sliceLength, *scrambled, shuffle))
            applyEdgeFades (*scrambled, scrambled->getNumSamples());
        return scrambled;
    });
    if (edited)
        markWholeLayerDirty();
    return edited;
}

//==============================================================================
// The first recording's buffer

bool LoopBufferHistory::resizeRecordingLayer (int newLength)
{
    if (isAudioThread())
    {
        queue->call (queuedWorkGuard.wrap ([this, newLength] { resizeRecordingLayer (newLength); }));
        return isEmpty();
    }
    bool resized = false;
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        settleBeginLocked();
        resized = replaceRecordingLayerLocked (newLength);
    }
    freeRetired();
    return resized;
}

void LoopBufferHistory::requestRecordingBufferGrowth() noexcept
{
    if (growthQueued.exchange (true))
        return;
    worker.request (LoopHistoryWorker::grow);
}

bool LoopBufferHistory::recordingBufferNeedsGrowth (int length, int position) const noexcept
{
    // Three quarters of a buffer ahead: the audio thread never waits for growth, so the worker
    // gets as long as the recording takes to fill those three quarters to make a buffer twice
    // the size (most of that time goes into the fresh memory's first touch), enough for audio
    // rendered ten times faster than real time at high rates.
    const int left = length - position;
    return left <= length - length / 4 || left < 5.0 * getSampleRate();
}

int LoopBufferHistory::getGrownRecordingLength (int length) const noexcept
{
    // Geometric: each step at least doubles the buffer, so the copies of a long recording add up
    // to a few times its length instead of growing with its square.
    const long long step = std::max ((long long) length, (long long) getSampleRate() * 10);
    return (int) std::min ((long long) length + step, (long long) getMaxLayerSamples());
}

void LoopBufferHistory::extendRecordingBuffer()
{
    // A fixed length grows to that length, also once a stop has asked the loop to end there.
    auto mayGrow = [this] { return isEmpty() && (! finishing.load() || fixedRecordingLength.load() > 0); };
    if (! mayGrow())
        return;
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        settleBeginLocked();
        // A buffer handed over and not yet taken is the growth asked for; so is one taken since
        // the audio thread asked (it asks every block until it has the grown buffer).
        if (! mayGrow() || offerState.load() != idle)
            return;
        const int length = getAudioLayer()->getNumSamples();
        if (const int fixed = fixedRecordingLength.load(); fixed > 0)
        {
            if (fixed > length)
                replaceRecordingLayerLocked (fixed);
        }
        else if (const int grown = getGrownRecordingLength (length); grown > length && recordingBufferNeedsGrowth (length, recordedEnd.load()))
        {
            replaceRecordingLayerLocked (grown);
        }
        // No waiting for the audio block here: the job must be free for the next step at once.
        freeRetiredLocked();
    }
}

bool LoopBufferHistory::takeGrownRecordingBuffer (int length) noexcept
{
    // Never waits: a wait here is a dropout. Growth is asked for well ahead, so only
    // audio that runs many times faster than real time, or a worker held up for seconds, gets
    // here before the grown buffer: the recording then ends at this length, whole and unpadded,
    // and the message thread reports it.
    adoptOfferedLayer();
    if (getAudioLayer()->getNumSamples() > length)
        return true;
    if (isEmpty())
    {
        lateGrowths.fetch_add (1);
        const double seconds = length / getSampleRate();
        queue->call ([seconds] {
            juce::Logger::writeToLog (juce::String (lateGrowthLine) + " (" + juce::String (seconds, 1) + " s)");
        });
    }
    return false;
}

bool LoopBufferHistory::replaceRecordingLayerLocked (int newLength)
{
    // One hand-over at a time: one still on its way is withdrawn (or, taken already, settled).
    settleGrowthLocked (true);
    if (! isEmpty() || newLength < 1 || layers.size() != 1)
        return false;

    // Announced before looking at `empty` again; an audio-thread commit sets `empty` before it
    // looks at this flag, so either this copy stops or that commit leaves the layer alone.
    growthCopying = true;
    if (! isEmpty())
    {
        growthCopying = false;
        return false;
    }

    auto& old = layers.front();
    // The first recording writes forward from sample 0: everything before `from` is final and
    // the audio thread only writes at or after it. Only that part is copied here.
    const int from = std::min (recordedEnd.load (std::memory_order_acquire), newLength);
    auto fresh = std::make_unique<Layer> (old->getNumChannels(), newLength);
    adviseLargePages (*fresh);
    // Raw reads: the buffer object's own bookkeeping belongs to the audio thread, which writes it.
    for (int c = 0; c < fresh->getNumChannels(); ++c)
    {
        float* dest = fresh->getWritePointer (c);
        if (c < old->getNumChannels())
            juce::FloatVectorOperations::copy (dest, old->getReadPointer (c), from);
        juce::FloatVectorOperations::clear (dest + from, newLength - from);
    }
    growthCopying = false;

    if (audioThread.load() == juce::Thread::getCurrentThreadId() || audioThread.load() == nullptr)
    {
        // This thread drives the audio and is between blocks, or no audio has run yet (before
        // the first block after prepare): nothing to hand over.
        const juce::SpinLock::ScopedLockType write (writeLock);
        const int end = std::min (recordedEnd.load(), newLength);
        for (int c = 0; c < fresh->getNumChannels() && c < old->getNumChannels(); ++c)
            if (end > from)
                fresh->copyFrom (c, from, *old, c, from, end - from);
        retireLocked (std::exchange (old, std::move (fresh)));
        publishLocked();
        return true;
    }

    // The audio thread takes the buffer at the start of its next block, or at once when it
    // reaches the end of the one it records into. Nobody waits for it here: it may be this
    // very moment's message thread, inside a block, waiting for structureLock.
    offeredFrom = from;
    offeredLayer = fresh.get();
    offeredBuffer = std::move (fresh);
    offerState.store (offered);
    return true;
}

void LoopBufferHistory::settleGrowthLocked (bool withdraw)
{
    int state = offerState.load();
    if (state == idle || (state == offered && ! withdraw))
        return;
    if (state == offered)
    {
        if (offerState.compare_exchange_strong (state, idle))
        {
            offeredLayer = nullptr;
            retireLocked (std::move (offeredBuffer));
            return;
        }
    }
    // The audio thread is taking it, or has decided.
    while ((state = offerState.load()) == taking)
        std::this_thread::yield();
    if (state == adopted && layers.size() == 1)
        retireLocked (std::exchange (layers.front(), std::move (offeredBuffer)));
    else
        retireLocked (std::move (offeredBuffer)); // refused: the loop was committed meanwhile
    offeredLayer = nullptr;
    offerState = idle;
}

void LoopBufferHistory::adoptOfferedLayer() noexcept
{
    if (offerState.load (std::memory_order_relaxed) != offered)
        return;
    int expected = offered;
    if (! offerState.compare_exchange_strong (expected, taking))
        return;

    auto* fresh = offeredLayer.load();
    auto* old = getAudioLayer();
    // A first loop that was committed meanwhile keeps the buffer it ended in.
    if (! isEmpty() || fresh == nullptr || old == nullptr)
    {
        offerState = refused;
        return;
    }

    // Copy what was recorded while the worker prepared the buffer.
    const int from = offeredFrom.load();
    const int end = std::min (recordedEnd.load(), fresh->getNumSamples());
    if (end > from)
        for (int c = 0; c < fresh->getNumChannels() && c < old->getNumChannels(); ++c)
            fresh->copyFrom (c, from, *old, c, from, end - from);

    audioLayer.store (fresh);
    offerState = adopted;
}

//==============================================================================
// Dirty range

void LoopBufferHistory::noteWritten (int position, int count) noexcept
{
    if (isEmpty())
    {
        const int end = position + count;
        if (end > recordedEnd.load (std::memory_order_relaxed))
            recordedEnd.store (end, std::memory_order_release);
    }

    const int length = getAudioLayer()->getNumSamples();
    auto [start, dirtyCount] = unpackDirtyRange (dirtyRange.load (std::memory_order_relaxed));
    if (start < 0)
        start = position;
    else if (position < start)
        dirtyCount = length;

    if (dirtyCount < length)
        dirtyCount += count;
    // Load then store, no read-modify-write: a view that took the range in between gets it
    // again, with this write, on its next take. Release: the samples are written before.
    dirtyRange.store (packDirtyRange (start, dirtyCount), std::memory_order_release);
}

juce::uint64 LoopBufferHistory::packDirtyRange (int start, int count) noexcept
{
    return ((juce::uint64) (juce::uint32) (start + 1) << 32) | (juce::uint64) (juce::uint32) std::max (0, count);
}

std::pair<int, int> LoopBufferHistory::unpackDirtyRange (juce::uint64 packed) noexcept
{
    return { (int) (juce::uint32) (packed >> 32) - 1, (int) (juce::uint32) packed };
}

std::pair<int, int> LoopBufferHistory::getDirtyRange() const noexcept
{
    return unpackDirtyRange (dirtyRange.load (std::memory_order_acquire));
}

std::pair<int, int> LoopBufferHistory::takeDirtyRange() noexcept
{
    return unpackDirtyRange (dirtyRange.exchange (noDirtyRange, std::memory_order_acq_rel));
}

void LoopBufferHistory::resetDirtyRange() noexcept
{
    dirtyRange = noDirtyRange;
}

void LoopBufferHistory::markWholeLayerDirty() noexcept
{
    const juce::SpinLock::ScopedLockType lock (structureLock);
    dirtyRange = packDirtyRange (0, getAudioLayer()->getNumSamples());
}
