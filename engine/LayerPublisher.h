#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

/**
    The one way a loop layer reaches the audio thread, and the way it leaves it again.

    Publication. The audio thread reads and writes the one layer published for it
    (`getAudioLayer`). Beside it, the layer the next overdub moves onto is offered ahead
    (`offerNextLocked`): the audio thread takes it itself (`takeNext`) and publishes it, so that an
    overdub never waits for another thread. Every store of either pointer goes through here.

    Presence. The audio thread marks its stay inside a block (`enterBlock`, `leaveBlock`): an epoch
    that is odd while inside, and the id of the thread that runs the blocks.

    Retirement. A layer that has been published is never resized or freed in place: whoever
    replaces it publishes the new one first and retires the old one, which is freed only once the
    audio thread has left the block in which it could still hold it.

    Threads: the `...Locked` members and `freeRetired` run with the owner's structure lock held, or
    take it (never taken by the audio thread); publish, takeNext and the block marks are the audio
    thread's too. Nobody ever waits for the audio thread while holding the structure lock: the
    message thread may be the audio thread.
*/
class LayerPublisher
{
public:
    using Layer = juce::AudioBuffer<float>;

    /** structureLock: the owner's lock over its layer list, which freeRetired takes. */
    explicit LayerPublisher (juce::SpinLock& structureLock) noexcept;

    // ---- publication ----------------------------------------------------------------------

    /** The layer that plays and records; valid until the audio thread's current block ends. */
    Layer* getAudioLayer() const noexcept
    {
        auto* standIn = clearedLayer.load();
        return standIn != nullptr ? standIn : audioLayer.load();
    }

    /** Makes layer the one the audio thread plays and records from its next read on. */
    void publish (Layer* layer) noexcept
    {
        if (audioLayer.exchange (layer) != layer)
            publications.fetch_add (1);
    }

    /** Audio thread (a clear): layer plays and records in place of whatever is published, until
        the owner's list has caught up with the clear and ends the stand-in. A publication
        meanwhile (a push on the worker) cannot bring the old layers back. */
    void publishClearedLayer (Layer* layer) noexcept
    {
        clearedLayer.store (layer);
        publications.fetch_add (1);
    }

    /** Counts the changes of the layer that plays: a layer read together with this count is
        still the one that plays while the count has not moved (no clear, load, edit, undo or
        overdub has come between). */
    unsigned getPublications() const noexcept { return publications.load(); }

    /** Keeps a layer that the audio thread still reads after it stopped being published (the
        old loop under a crossfade) from being freed once retired, until unpin. One at a time;
        set and cleared by the audio thread, or by a thread that has made sure it no longer reads
        the layer. */
    void pin (const Layer* layer) noexcept { pinned.store (layer); }
    void unpin() noexcept { pinned.store (nullptr); }
    /** The same for the layer an overdub's working copy is being made from (see
        WorkingCopyFill): pinned by the audio thread inside its block, unpinned once the copy is
        whole or dropped. */
    void pinCopySource (const Layer* layer) noexcept { pinnedCopySource.store (layer); }
    void unpinCopySource() noexcept { pinnedCopySource.store (nullptr); }
    /** Structure lock held, once the cleared layer is published as the list's own. */
    void endClearedLayerLocked() noexcept { clearedLayer.store (nullptr); }

    /** Offers the layer the next overdub moves onto (nullptr: none). Structure lock held. */
    void offerNextLocked (Layer* layer) noexcept;

    /** The audio thread (or one that begins an overdub) takes the offered layer: nullptr when
        none is offered or another thread withdrew it. */
    Layer* takeNext() noexcept { return nextLayer.exchange (nullptr); }

    /** Takes the offer back for the length of an operation (structure lock held). True when
        the audio thread had already taken it: it is then between taking it and announcing the
        move, and the caller lets it finish. */
    bool withdrawNextLocked() noexcept;

    // ---- the audio thread's presence ------------------------------------------------------

    /** Marks the audio thread's stay inside a block. Scopes nest (the engine's block, a commit
        inside it): only the outermost one counts, and enterBlock says whether this was it. */
    bool enterBlock() noexcept;
    void leaveBlock() noexcept;

    /** Whether the calling thread is the audio thread: inside its block, or the thread that runs
        the blocks calling in between them, unless it is the message thread driving the audio
        itself (tests, offline hosts). */
    bool isAudioThread() const noexcept;
    bool isInsideAudioBlock() const noexcept;
    /** Whether the calling thread is the one that ran the audio blocks (between them now). */
    bool drivesTheAudio() const noexcept { return audioThread.load() == juce::Thread::getCurrentThreadId(); }
    /** Whether any audio block has run (none before the first block after construction). */
    bool audioHasRun() const noexcept { return audioThread.load() != nullptr; }
    /** Moves on twice per audio block: a value that stays the same for a while means no block
        is coming (the host stopped processing). */
    unsigned getAudioEpoch() const noexcept { return audioEpoch.load(); }

    // ---- retirement -----------------------------------------------------------------------

    /** Keeps a replaced layer until the audio thread can no longer hold it (structure lock held). */
    void retireLocked (std::unique_ptr<Layer> layer);
    /** Frees the retired layers the audio thread can no longer hold; true when none is left. */
    bool freeRetiredLocked();
    /** freeRetiredLocked, and once more after the audio block that held some of them ended. */
    void freeRetired();

private:
    juce::SpinLock& structureLock;

    // What the audio thread uses, published under structureLock.
    std::atomic<Layer*> audioLayer { nullptr };
    // The empty layer of a clear on the audio thread, standing in for audioLayer (see above).
    std::atomic<Layer*> clearedLayer { nullptr };
    // The buffer the next overdub moves onto: the working copy, or after an undo a fresh copy
    // of the current layer so that the undone step does not come back.
    std::atomic<Layer*> nextLayer { nullptr };
    // What nextLayer was last set to (under structureLock): when it is gone from nextLayer, the
    // audio thread took it.
    Layer* offeredNext = nullptr;
    std::atomic<unsigned> publications { 0 };
    std::atomic<const Layer*> pinned { nullptr };
    std::atomic<const Layer*> pinnedCopySource { nullptr };

    // Old buffers, freed once the audio thread cannot hold them any more: seen marks the audio
    // block (epoch) that was running when freeRetiredLocked first met the layer.
    struct Retired
    {
        std::unique_ptr<Layer> layer;
        bool seen = false;
        unsigned epoch = 0;
    };
    std::vector<Retired> retired;

    // Audio thread presence: odd while inside a block.
    std::atomic<unsigned> audioEpoch { 0 };
    std::atomic<void*> audioThread { nullptr };

    JUCE_DECLARE_NON_COPYABLE (LayerPublisher)
};
