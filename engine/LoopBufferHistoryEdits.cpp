// The loop edits of a history: Double, Half and Scramble, each a new undo step made in one hold of
// the structure lock, and an edited copy put in place of the current layer.
#include "engine/LoopBufferHistory.h"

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

bool LoopBufferHistory::editCurrentLayer (const std::function<std::unique_ptr<Layer> (const Layer&)>& edit)
{
    // Done in one hold of structureLock, without a begin of its own: an overdub that the audio
    // thread starts meanwhile finds nothing handed over and makes its own working copy of the
    // loop that plays; the edit then gives way to it. It never records into the step this makes.
    const juce::SpinLock::ScopedLockType lock (structureLock);
    settleBeginLocked();
    if (isOverdubbing() || retimedHold.load())
    {
        // An overdub began since the caller's check and records on, or a re-timed loop is
        // taking over (it replaces every step in a moment): the edit gives way to it.
        prepareNextLayerLocked (false);
        return false;
    }

    const int index = std::min ((int) layers.size() - 1, currentIndex.load());
    auto edited = edit (*layers[(size_t) index]);
    if (isOverdubbing() || isOverdubWaiting())
    {
        // An overdub began while the edit was made: it records over the loop that plays, and
        // wins.
        prepareNextLayerLocked (false);
        return false;
    }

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
                newEnd = ! edgeFades.continuesLikeItsStart (layer, newLength);
        }
        if (! half)
            for (int c = 0; c < edited->getNumChannels(); ++c)
                edited->copyFrom (c, length, *edited, c, 0, length);
        // Only an edge that is new is faded: the loop's own start and end were faded when it was
        // recorded, and doubling joins them as the loop always did. Halving makes a new end unless
        // the loop goes on after the cut as it does after its start (a doubled loop).
        if (newEnd)
            edgeFades.applyEndFade (*edited, newLength);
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
            edgeFades.applyEdgeFades (*scrambled, scrambled->getNumSamples());
        return scrambled;
    });
    if (edited)
        markWholeLayerDirty();
    return edited;
}
