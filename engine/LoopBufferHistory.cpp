#include "engine/LoopBufferHistory.h"

#include "kit/Prefault.h"

#include <cmath>

#include <thread>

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
    if ((work & LoopHistoryWorker::prefaultCopy) != 0)
    {
        // The pages of an overdub's own working copy, mapped ahead of the audio thread's copying
        // so that it meets no fault on them. Under the lock the buffer is freed under, so that
        // it is alive even if the copy was dropped meanwhile; its contents are not touched.
        const juce::SpinLock::ScopedLockType lock (structureLock);
        if (const auto* copy = copyToPrefault.exchange (nullptr))
            kit::prefault (*copy, true);
    }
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
// The audio thread's block

LoopBufferHistory::AudioBlock::AudioBlock (LoopBufferHistory& h) noexcept : history (h)
{
    if (! history.publisher.enterBlock())
        return;
    history.growth.adoptOfferedLayer();
    history.adoptWaitingLayer();
}

LoopBufferHistory::AudioBlock::~AudioBlock()
{
    history.publisher.leaveBlock();
}

void LoopBufferHistory::publishLocked()
{
    const int count = (int) layers.size();
    layerCount = count;
    const int index = std::min (count - 1, currentIndex.load());
    // An overdub that begins on this layer before a working copy is offered makes its own: the
    // buffer for it is there before the layer plays.
    reserveWaitingCopyLocked (layers[(size_t) index]->getNumSamples(), layers[(size_t) index]->getNumChannels());
    // An overdub's own working copy that plays already stays what plays until the list takes it
    // (takeWaitingCopyLocked): the overdub writes it, and a step of the list published in its
    // place meanwhile (a first loop's finished copy, pushed late) would take the overdub's
    // passes from the moment it stops waiting.
    if (waitingCopyAdopted.load())
        return;
    publisher.publish (layers[(size_t) index].get());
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
    kit::prefault (*copy);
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
    dropWaitingCopyLocked();
    pendingTrim = -1;
    hasDeferredFinish = false;
    viewLayer = nullptr; // before the layers go: a freed layer's address may come back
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
        growth.resetRecordedEnd();

        const double seconds = getMaxLengthSeconds() <= 0.0 ? 20.0 : getMaxLengthSeconds();
        const int n = juce::jlimit (1, std::max (1, getMaxLayerSamples()), (int) (seconds * getSampleRate()));
        auto fresh = std::make_unique<Layer> (getNumChannels(), n);
        fresh->clear();
        layers.push_back (std::move (fresh));
        currentIndex = 0;
        publisher.offerNextLocked (nullptr);
        // No recording is left to finish: the next first recording grows as it needs.
        finishing = false;
        fixedRecordingLength = -1;
        empty = true;
        loopTempo = 0.0;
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
        if (isEmpty() && layers.size() == 1 && growth.getRecordedEnd() == 0
            && getAudioLayer()->getNumSamples() != emptyLayerLength())
            replaceRecordingLayerLocked (emptyLayerLength());
    }
    freeRetired();
}

void LoopBufferHistory::prepareEmptyLayer()
{
    const juce::SpinLock::ScopedLockType lock (structureLock);
    settleBeginLocked();
    reserveWaitingCopyLocked (emptyLayerLength());
    while (! growth.offerEmptyLocked (getNumChannels(), emptyLayerLength()))
    {
        // The audio thread took the one offered this moment: its clear settles first. It says
        // so a few instructions after taking it (this thread is not the audio thread, which is
        // inside its block, not here).
        while (! audioCleared.load())
            std::this_thread::yield();
        settleBeginLocked();
    }
    freeRetiredLocked();
}

bool LoopBufferHistory::clearOnAudioThread() noexcept
{
    auto* fresh = growth.takeEmpty();
    if (fresh == nullptr)
        return false;

    // Whatever was pending goes with the layers; a first loop recorded from here on has a clean
    // start (its commit is the push the worker makes next). An overdub's own working copy goes
    // too: the list drops it when it settles the clear.
    beginWaiting = false;
    fill.closeOnAudioThread();
    overdubbing = false;
    pushWanted = false;
    pendingTrim = -1;
    hasDeferredFinish = false;
    finishing = false;
    fixedRecordingLength = -1;
    growth.resetRecordedEnd();
    publisher.publishClearedLayer (fresh);
    empty = true;
    loopTempo = 0.0;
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
    if (publisher.withdrawNextLocked())
        while (! beginPending.load())
            std::this_thread::yield();
    beginPending = false;
    dropWaitingCopyLocked();

    for (auto& layer : layers)
        retireLocked (std::move (layer));
    layers.clear();
    retireLocked (std::move (spare));
    spareSource = nullptr;

    layers.push_back (growth.releaseTakenEmptyLocked());
    currentIndex = 0;
    publishLocked();
    publisher.endClearedLayerLocked(); // the list's own layer is the same buffer now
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
        if (auto* next = publisher.takeNext())
        {
            publisher.publish (next);
            currentIndex = currentIndex.load() + 1;
            beginPending = true;
        }
        else if (getNumLayers() == 1 || getCurrentIndex() < getNumLayers() - 1)
        {
            // The layer to move onto is not there yet (a loop just loaded, or a first loop
            // committed on the audio thread, whose working copy is still on the way) or held
            // back for a moment by another thread: the overdub makes its own working copy as it
            // records (its first pass opens it, on the audio thread), and moves onto it once
            // it is whole, unless one is offered before its first pass.
            droppedOverdubLogged = false;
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
    if (publisher.withdrawNextLocked())
        while (! beginPending.load())
            std::this_thread::yield();

    if (beginPending.exchange (false))
        applyBeginLocked();

    // A first loop that the audio thread ended gets its working copy before anything else
    // touches the list: whoever holds the lock first makes it.
    if (pushWanted.exchange (false))
        pushLocked (false);

    // An overdub that made its own working copy has moved onto it: the list takes it.
    takeWaitingCopyLocked (false);
}

void LoopBufferHistory::applyBeginLocked()
{
    // The audio thread moved onto the offered layer and stepped the index. After an undo that layer is
    // the spare copy of the current layer: it replaces the undone steps.
    const int index = currentIndex.load();
    auto* live = publisher.getAudioLayer();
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

LoopBufferHistory::Layer* LoopBufferHistory::nextLayerCandidateLocked (bool writeLockHeld)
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
    return candidate;
}

void LoopBufferHistory::prepareNextLayerLocked (bool writeLockHeld)
{
    // A re-timed loop is taking over: the next overdub moves onto its working copy. An overdub
    // that makes its own working copy moves onto nothing else.
    if (retimedHold.load() || fill.isInUse())
    {
        publisher.offerNextLocked (nullptr);
        return;
    }
    publisher.offerNextLocked (nextLayerCandidateLocked (writeLockHeld));
}

//==============================================================================
// An overdub that makes its own working copy

LoopBufferHistory::Layer* LoopBufferHistory::beginWaitingWrite (int position, int count) noexcept
{
    if (! fill.isInUse())
    {
        // The first pass opens the copy, from the loop as this block reads it (and pins that
        // layer, which a push may retire meanwhile, until the copy is whole).
        const auto view = getAudioView();
        const int fade = view.fadeEnd > 0 ? edgeFades.edgeFadeSamples (view.fadeEnd) : 0;
        if (fill.open ({ view.layer, view.length, view.shift, view.fadeEnd, fade }))
        {
            publisher.pinCopySource (view.layer);
            // Its pages are mapped by the worker when it runs; until then a pass maps those it
            // copies into.
            copyToPrefault = fill.getCopy();
            worker.request (LoopHistoryWorker::prefaultCopy);
        }
        else
        {
            // Never silent: a pass that cannot be recorded for want of a buffer is counted and
            // told once. (One that meets the overdub's end, closing its copy, is past it.)
            if (! fill.isInUse())
            {
                droppedOverdubSamples.fetch_add (count);
                if (! droppedOverdubLogged.exchange (true))
                    queue->call ([] { juce::Logger::writeToLog (droppedOverdubLine); });
            }
            return nullptr;
        }
    }
    if (auto* copy = fill.beginWrite (position, count))
        return copy;
    if (fill.isOpen())
    {
        // A pass outside the loop the copy is made of (another thread published a loop of
        // another length meanwhile): counted and told like a copy that could not open.
        droppedOverdubSamples.fetch_add (count);
        if (! droppedOverdubLogged.exchange (true))
            queue->call ([] { juce::Logger::writeToLog (droppedOverdubLine); });
    }
    return nullptr;
}

void LoopBufferHistory::advanceWaitingCopy (int blockSamples) noexcept
{
    // A few times what the block plays: the copy overtakes any overdub and is whole within
    // seconds of audio for a loop of a minute (the passes copy what they overdub themselves; an
    // overdub that ends before the copy is whole has the rest copied by its commit).
    if (beginWaiting.load() && fill.isOpen())
        fill.advance (std::max (WorkingCopyFill::chunkSamples, 4 * blockSamples));
}

void LoopBufferHistory::adoptWaitingLayer() noexcept
{
    if (! beginWaiting.load())
        return;
    if (fill.isInUse())
    {
        // Its own copy, once whole, is what plays; what another thread offers meanwhile is not
        // taken (the list drops it when it takes the copy). The passes go on writing the copy
        // as they did, without a lock, until the list has taken it.
        if (waitingCopyAdopted.load() || ! fill.isOpen() || ! fill.isWhole())
            return;
        publisher.unpinCopySource();
        publisher.publish (fill.getCopy());
        waitingCopyAdopted = true; // the list takes the copy and moves its index when it settles
        requestCatchUp();
        return;
    }
    // No pass has opened a copy yet: a working copy offered meanwhile is taken as always.
    auto* next = publisher.takeNext();
    if (next == nullptr)
        return;
    publisher.publish (next);
    currentIndex = currentIndex.load() + 1;
    beginWaiting = false;
    beginPending = true; // last: a settle that found the offer gone waits for it
    requestCatchUp();
}

void LoopBufferHistory::takeWaitingCopyLocked (bool finishNow)
{
    if (finishNow)
    {
        if (! beginWaiting.load())
            return;
        // The overdub ends: no pass enters its copy and no copy opens any more.
        fill.closeAndWait();
        if (fill.getCopy() == nullptr)
        {
            // It ends before it made a copy of its own: the layer it would have moved onto
            // becomes its layer here, as its begin would have made it.
            copyToPrefault = nullptr;
            fill.releaseLocked();
            if (auto* next = nextLayerCandidateLocked (false))
            {
                publisher.publish (next);
                currentIndex = currentIndex.load() + 1;
                applyBeginLocked();
            }
            beginWaiting = false;
            return;
        }
        // What it has not copied yet is copied here (its source is pinned, so it is still there).
        fill.completeClosed();
        publisher.unpinCopySource();
        publisher.publish (fill.getCopy());
        beginWaiting = false;
    }
    else
    {
        if (! waitingCopyAdopted.load())
            return;
        // From the next pass on the overdub writes the copy as the layer that plays (a pass that
        // finds its copy closed meanwhile does so too); one inside the copy now ends first.
        beginWaiting = false;
        fill.closeAndWait();
    }
    waitingCopyAdopted = false;

    // The copy is the step after the current one, in place of the working copy or the undone
    // steps after it.
    copyToPrefault = nullptr; // the worker no longer maps it, whatever becomes of it
    auto copy = fill.releaseLocked();
    const int index = std::min ((int) layers.size() - 1, currentIndex.load());
    while ((int) layers.size() > index + 1)
    {
        retireLocked (std::move (layers.back()));
        layers.pop_back();
    }
    retireLocked (std::move (spare));
    spareSource = nullptr;
    layers.push_back (std::move (copy));
    currentIndex = index + 1;
    publishLocked();
    dirtyRange = packDirtyRange (0, getAudioLayer()->getNumSamples());
}

void LoopBufferHistory::dropWaitingCopyLocked()
{
    beginWaiting = false;
    waitingCopyAdopted = false;
    fill.closeAndWait();
    publisher.unpinCopySource();
    copyToPrefault = nullptr;
    retireLocked (fill.releaseLocked());
}

int LoopBufferHistory::finishLayer (Layer& layer, int length, bool applyStartCorrection, bool fadeEdges, bool firstLoop) noexcept
{
    if (fadeEdges)
        edgeFades.applyEdgeFades (layer, length);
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
        // An overdub that ends while it makes its own working copy leaves what it recorded in
        // that copy, which becomes its layer here.
        takeWaitingCopyLocked (true);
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
            loopTempo = recordingTempo.load();
            empty = false;
            growth.resetRecordedEnd();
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
    // Only a first loop ends here (at the end of its buffer). Nothing may allocate or wait, nor
    // touch more of the layer than its edge fades: a loop of minutes is tens of megabytes, and
    // rotating it in place would take longer than a block. The fades are made in place; the
    // rotation to the corrected start, and a trim to a shorter length, are made by the push on
    // a copy, and until that copy is published this thread reads the layer through them.
    auto* layer = getAudioLayer();
    const bool firstLoop = isEmpty();
    if (firstLoop)
    {
        loopTempo = recordingTempo.load(); // before the loop exists for a save that reads both
        empty = false; // before looking at growthCopying (see replaceRecordingLayerLocked)
    }

    const int loopLength = firstLoop ? std::max (length, minimumLoopSamples) : layer->getNumSamples();
    const int rotation = firstLoop && applyStartCorrection ? startCorrection.take (loopLength) : 0;
    if (firstLoop && ! applyStartCorrection)
        startCorrection.setOffset (0);
    const bool copied = rotation != 0 || loopLength != layer->getNumSamples();

    // In place when nobody else reads the layer; otherwise the push makes the fades on its copy
    // (and an overdub's own working copy makes them as it copies, see WorkingCopyFill).
    bool fadesLater = fadeEdges;
    if (! growth.isCopying() && writeLock.tryEnter())
    {
        if (fadeEdges)
            edgeFades.applyEdgeFades (*layer, length);
        fadesLater = false;
        writeLock.exit();
    }
    deferredFinish = { rotation, length, fadesLater };
    hasDeferredFinish = rotation != 0 || fadesLater;

    // Until the push publishes the finished copy, the loop is read through the rotation, at its
    // length: the one way a loop that plays shorter than its buffer, or from another start, is
    // read.
    if ((copied || fadesLater) && loopLength <= layer->getNumSamples())
    {
        viewLength = loopLength;
        viewShift = rotation;
        viewFadeEnd = fadesLater ? length : 0;
        viewLayer = layer; // last: the view is whole once its layer is set
    }

    if (firstLoop)
    {
        if (loopLength != layer->getNumSamples())
            pendingTrim = loopLength;
        undoRedo.announce();
    }

    pushWanted = true;
    requestCatchUp();
    return rotation;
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

    // An overdub that has begun on this layer makes its own working copy (see WorkingCopyFill),
    // which the list takes as the next step: no other is made, and this layer is only read by
    // the audio thread now, so its copies need no write lock (the overdub's writes never wait on
    // them). Otherwise copies of the layer the audio thread may be writing are taken under it.
    const bool overdubMakesItsCopy = beginWaiting.load() || waitingCopyAdopted.load();
    std::unique_ptr<juce::SpinLock::ScopedLockType> write;
    if (! writeLockHeld && ! overdubMakesItsCopy)
        write = std::make_unique<juce::SpinLock::ScopedLockType> (writeLock);

    const int trim = pendingTrim.exchange (-1);
    const bool finish = hasDeferredFinish.exchange (false);
    if ((trim > 0 && trim != layers[(size_t) i]->getNumSamples()) || finish)
    {
        // The close's work on a copy, off the audio thread: the fades first (at the ends as
        // recorded), then the rotation that puts the corrected start at sample 0.
        auto finished = copyOf (*layers[(size_t) i], trim > 0 ? trim : layers[(size_t) i]->getNumSamples());
        if (finish && deferredFinish.fadeEdges)
            edgeFades.applyEdgeFades (*finished, deferredFinish.fadeLength);
        if (finish)
            LoopStartCorrection::rotate (*finished, deferredFinish.rotation);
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

    if (overdubMakesItsCopy)
    {
        publishLocked();
        viewLayer = nullptr;
        prepareNextLayerLocked (true);
        write.reset();
        undoRedo.updateCounts();
        return;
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
    // The finished layer is published: the audio thread no longer reads through the close's view.
    viewLayer = nullptr;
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
        // plays: moving away from it would let it write into an undo step. A re-timed loop that
        // is taking over replaces every step in a moment.
        if (isEmpty() || isOverdubbing() || retimedHold.load() || target < 0 || target + 1 >= (int) layers.size())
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

LoopBufferHistory::Layer LoopBufferHistory::copyCurrentLayer()
{
    const juce::SpinLock::ScopedLockType lock (structureLock);
    settleBeginLocked();
    prepareNextLayerLocked (false);
    const juce::SpinLock::ScopedLockType write (writeLock);
    return Layer (*getAudioLayer());
}

LoopBufferHistory::Layer LoopBufferHistory::copyCommittedLayer (double* tempo)
{
    const juce::SpinLock::ScopedLockType lock (structureLock);
    settleBeginLocked();
    prepareNextLayerLocked (false);
    // Read with the layer, under the lock that a re-timed loop lands under: the tempo is the
    // one that this loop was timed at.
    if (tempo != nullptr)
        *tempo = isEmpty() ? 0.0 : loopTempo.load();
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

void LoopBufferHistory::replaceHistory (Layer&& loop, double newSampleRate, double tempo)
{
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        replaceHistoryLocked (std::make_unique<Layer> (std::move (loop)), newSampleRate, true);
        loopTempo = tempo > 0.0 && std::isfinite (tempo) ? tempo : 0.0;
        dirtyRange = packDirtyRange (0, getAudioLayer()->getNumSamples());
    }
    // A load returns once its loop plays: the working copy, a second buffer as long as the
    // loop, is the worker's (a project with several long loops opens in half the time). Nothing
    // after this takes the history's lock, which the worker holds while it copies.
    worker.request (LoopHistoryWorker::catchUp);
    undoRedo.updateCounts();
}

void LoopBufferHistory::replaceHistoryLocked (std::unique_ptr<Layer> loop, double newSampleRate, bool copyLater)
{
    retireAllLayersLocked();
    sampleRate = newSampleRate;
    numChannels = loop->getNumChannels();
    layers.push_back (std::move (loop));
    if (copyLater)
        pushWanted = true;
    else
        layers.push_back (copyOf (*layers.front(), layers.front()->getNumSamples()));
    currentIndex = 0;
    empty = false;
    publishLocked();
    prepareNextLayerLocked (false);
    freeRetiredLocked();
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
    return growth.recordingBufferNeedsGrowth (length, position);
}

int LoopBufferHistory::getGrownRecordingLength (int length) const noexcept
{
    return growth.getGrownRecordingLength (length, growth.getRecordedEnd(), getMaxLayerSamples());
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
        if (! mayGrow() || growth.hasOffer())
            return;
        const int length = getAudioLayer()->getNumSamples();
        if (const int fixed = fixedRecordingLength.load(); fixed > 0)
        {
            if (fixed > length)
            {
                reserveWaitingCopyLocked (fixed);
                growth.growRecordingLayerLocked (layers, fixed);
            }
        }
        else if (const int grown = getGrownRecordingLength (length); grown > length && recordingBufferNeedsGrowth (length, growth.getRecordedEnd()))
        {
            reserveWaitingCopyLocked (grown); // before the audio thread can record into it
            growth.growRecordingLayerLocked (layers, grown);
        }
        // No waiting for the audio block here: the job must be free for the next step at once.
        freeRetiredLocked();
    }
}

bool LoopBufferHistory::takeGrownRecordingBuffer (int length) noexcept
{
    // Never waits (see RecordingBufferGrowth): the recording ends at this length when the grown
    // buffer is not there yet, and the message thread reports it.
    if (growth.takeGrownRecordingBuffer (length))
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

//==============================================================================
// Dirty range

void LoopBufferHistory::noteWritten (int position, int count) noexcept
{
    if (isEmpty())
        growth.noteRecorded (position, count);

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
