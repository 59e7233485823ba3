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

bool LoopBufferHistory::retime (Retiming how, double ratio, double newSampleRate, const std::atomic<bool>* cancel)
{
    if (! (ratio >= LoopRetiming::minimumRatio && ratio <= LoopRetiming::maximumRatio))
        return false;

    {
        const juce::SpinLock::ScopedLockType lock (structureLock);
        if (isEmpty())
            return false;
        settleBeginLocked();
        if (! (newSampleRate > 0.0))
            newSampleRate = getSampleRate();

        // The layer that plays (after an undo not the newest one) is the one re-timed.
        const int index = std::min ((int) layers.size() - 1, currentIndex.load());
        const Layer& current = *layers[(size_t) index];
        const int length = current.getNumSamples();
        const double exact = (double) length * ratio;
        if (length < 1 || exact > (double) getMaxRetimedSamples())
            return false;
        const int newLength = std::max (1, juce::roundToInt (exact));

        auto result = std::make_unique<Layer>();
        bool done = false;
        {
            // A block that still runs (the job is meant to run while processing is
            // suspended) skips its loop write rather than racing this read.
            const juce::SpinLock::ScopedLockType write (writeLock);
            if (how == Retiming::stretching)
            {
                done = LoopRetiming::stretch (current, length, newLength, getSampleRate(), *result, cancel, &pool.getObject());
            }
            else
            {
                result->setSize (current.getNumChannels(), newLength);
                done = LoopRetiming::resampleChannels (current, length, ratio, *result, newLength, &pool.getObject(), cancel);
            }
        }
        if (! done)
            return false;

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
        replaceHistoryLocked (std::move (result), newSampleRate);
    }
    markWholeLayerDirty();
    undoRedo.updateCounts();
    return true;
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
