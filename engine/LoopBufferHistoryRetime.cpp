// Re-timing a loop history: a new device rate, a tempo change (resampled or time-stretched),
// and the fresh history that follows.
#include "engine/LoopBufferHistory.h"

#include "engine/LoopRetiming.h"

#include <cmath>

bool LoopBufferHistory::resample (double fromRate, double toRate)
{
    if (! (fromRate > 0.0) || ! (toRate > 0.0) || ! std::isfinite (fromRate) || ! std::isfinite (toRate))
        return false;
    if (isEmpty() || fromRate == toRate)
        return true;
    return retime (Retiming::resampling, toRate / fromRate, toRate, nullptr);
}

// A tempo change keeps the loop's rate: the one it has when the lock is taken, since a new
// device rate may have resampled the loop while this job waited for it.
bool LoopBufferHistory::repitch (double ratio, const std::atomic<bool>* cancel)
{
    return retime (Retiming::resampling, ratio, 0.0, cancel);
}

bool LoopBufferHistory::timeStretch (double ratio, const std::atomic<bool>* cancel)
{
    return retime (Retiming::stretching, ratio, 0.0, cancel);
}

std::unique_ptr<LoopBufferHistory::Layer> LoopBufferHistory::retimedCopy (Retiming how, const Layer& source, int length, double ratio,
                                                                          const std::atomic<bool>* cancel)
{
    const double exact = (double) length * ratio;
    if (length < 1 || exact > (double) getMaxRetimedSamples())
        return nullptr;
    const int newLength = std::max (1, juce::roundToInt (exact));

    auto result = std::make_unique<Layer>();
    bool done = false;
    if (how == Retiming::stretching)
    {
        done = LoopRetiming::stretch (source, length, newLength, getSampleRate(), *result, cancel, &pool.getObject());
    }
    else
    {
        result->setSize (source.getNumChannels(), newLength);
        done = LoopRetiming::resampleChannels (source, length, ratio, *result, newLength, &pool.getObject(), cancel);
    }
    if (! done)
        return nullptr;

    // The engine's channel count wins; a missing channel repeats the last one.
    const int channels = getNumChannels();
    const int size = std::max (newLength, minimumLoopSamples);
    if (result->getNumChannels() != channels || result->getNumSamples() != size)
    {
        auto adapted = std::make_unique<Layer> (channels, size);
        adapted->clear();
        for (int c = 0; c < channels; ++c)
            adapted->copyFrom (c, 0, *result, std::min (c, result->getNumChannels() - 1), 0, newLength);
        result = std::move (adapted);
    }
    return result;
}

bool LoopBufferHistory::retime (Retiming how, double ratio, double newSampleRate, const std::atomic<bool>* cancel)
{
    if (! (ratio >= LoopRetiming::minimumRatio && ratio <= LoopRetiming::maximumRatio))
        return false;

    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        if (isEmpty())
            return false;
        settleBeginLocked();
        const bool tempoChange = ! (newSampleRate > 0.0);
        if (tempoChange)
            newSampleRate = getSampleRate();

        // The layer that plays (after an undo not the newest one) is the one re-timed.
        const int index = std::min ((int) layers.size() - 1, currentIndex.load());
        const Layer& current = *layers[(size_t) index];
        std::unique_ptr<Layer> result;
        {
            // A block that still runs (this runs while the audio thread is held, at prepare)
            // skips its loop write rather than racing this read.
            const juce::SpinLock::ScopedLockType write (writeLock);
            result = retimedCopy (how, current, current.getNumSamples(), ratio, cancel);
        }
        if (result == nullptr)
            return false;
        replaceHistoryLocked (std::move (result), newSampleRate);
        // A new rate keeps the loop's tempo; a tempo's re-timing makes it ratio times slower.
        if (tempoChange && loopTempo.load() > 0.0)
            loopTempo = loopTempo.load() / ratio;
    }
    markWholeLayerDirty();
    undoRedo.updateCounts();
    return true;
}

//==============================================================================
// Re-timing while the audio thread plays on

std::unique_ptr<LoopBufferHistory::Layer> LoopBufferHistory::makeRetimedLayer (bool stretching, double ratio, const std::atomic<bool>* cancel,
                                                                               RetimeSource& source, bool& busy)
{
    busy = false;
    if (! (ratio >= LoopRetiming::minimumRatio && ratio <= LoopRetiming::maximumRatio))
        return nullptr;

    // A copy, so that the work needs no lock: the layer that plays may be replaced and freed
    // (an edit, a clear) while it runs, and the hand-over then finds it gone.
    std::unique_ptr<Layer> copy;
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        settleBeginLocked();
        prepareNextLayerLocked (false);
        if (isEmpty() || isOverdubbing() || isOverdubWaiting())
        {
            busy = true;
            return nullptr;
        }
        const int index = std::min ((int) layers.size() - 1, currentIndex.load());
        const Layer& current = *layers[(size_t) index];
        source = { &current, publisher.getPublications(), current.getNumSamples() };
        if (getAudioLayer() != &current || viewLayer.load() != nullptr)
        {
            busy = true; // a first loop still being finished, or a clear not yet settled
            return nullptr;
        }
        const juce::SpinLock::ScopedLockType write (writeLock);
        copy = copyOf (current, current.getNumSamples());
    }
    return retimedCopy (stretching ? Retiming::stretching : Retiming::resampling, *copy, copy->getNumSamples(), ratio, cancel);
}

bool LoopBufferHistory::retimeSourceStillPlays (const RetimeSource& source) const noexcept
{
    return ! isEmpty() && ! isOverdubbing() && ! isOverdubWaiting() && viewLayer.load() == nullptr
           && publisher.getPublications() == source.publications && getAudioLayer() == source.layer;
}

bool LoopBufferHistory::holdForRetimedLayer (const RetimeSource& source, int retimedLength)
{
    const juce::SpinLock::ScopedLockType lock (structureLock);
    settleBeginLocked();
    if (! retimeSourceStillPlays (source))
    {
        prepareNextLayerLocked (false);
        return false;
    }
    // No layer for the next overdub until the re-timed one has taken over: one that begins
    // meanwhile makes its own working copy, of whichever loop plays, so its buffer is as long as
    // the longer of the two.
    reserveWaitingCopyLocked (retimedLength);
    retimedHold = true;
    prepareNextLayerLocked (false);
    return true;
}

bool LoopBufferHistory::publishRetimedLayer (const RetimeSource& source, Layer* retimed) noexcept
{
    if (! retimedHold.load() || ! retimeSourceStillPlays (source))
        return false;
    publisher.pin (source.layer);
    publisher.publish (retimed);
    return true;
}

bool LoopBufferHistory::endRetimedHold (std::unique_ptr<Layer> retimed, std::unique_ptr<Layer> workingCopy, const RetimeSource& source,
                                        bool publishNow, double tempo)
{
    bool adopted = false;
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        settleBeginLocked();
        if (publishNow && retimeSourceStillPlays (source))
            publisher.publish (retimed.get());

        // Published, and nothing (a clear, a load, a new rate) has replaced it since.
        if (retimed != nullptr && ! isEmpty() && getAudioLayer() == retimed.get())
        {
            // Like replaceHistoryLocked, but an overdub that began after the hand-over keeps
            // waiting for its layer: the working copy offered below.
            for (auto& layer : layers)
                retireLocked (std::move (layer));
            layers.clear();
            retireLocked (std::move (spare));
            spareSource = nullptr;
            layers.push_back (std::move (retimed));
            layers.push_back (std::move (workingCopy));
            currentIndex = 0;
            publishLocked();
            loopTempo = tempo; // with the loop, under the lock a save reads both under
            adopted = true;
        }
        else
        {
            retireLocked (std::move (retimed)); // may have been published for a moment
        }
        retimedHold = false;
        prepareNextLayerLocked (false);
        freeRetiredLocked();
    }
    if (adopted)
    {
        markWholeLayerDirty();
        undoRedo.updateCounts();
    }
    return adopted;
}

void LoopBufferHistory::restartHistory()
{
    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        settleBeginLocked();
        const int index = std::min ((int) layers.size() - 1, currentIndex.load());
        auto current = std::move (layers[(size_t) index]);
        replaceHistoryLocked (std::move (current), getSampleRate());
    }
    markWholeLayerDirty();
    undoRedo.updateCounts();
}
