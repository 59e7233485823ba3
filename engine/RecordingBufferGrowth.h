#pragma once

#include "engine/LayerPublisher.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

/**
    The first recording's buffer: when it grows, by how much, and how a grown buffer is handed
    to the audio thread without costing the recording any input.

    A worker makes the larger buffer and copies what was recorded up to `recordedEnd` (the first
    recording writes forward from sample 0); it offers the buffer, and the audio thread adopts it
    at the start of its next block, or at once when it reaches the end of the one it records
    into, copying the few samples recorded meanwhile. Nobody waits for the audio thread while
    offering: it may be this very moment's message thread, inside a block, waiting for the
    structure lock. The offer moves idle -> offered -> taking -> adopted or refused (the audio
    thread) and back to idle when the owner settles it (structure lock held): an adopted buffer
    becomes the only layer, a refused or withdrawn one is retired.

    The owner holds the layer list and its locks: `...Locked` members run with its structure lock
    held; `writeLock` guards the audio thread's writes into its layer; `empty` says that no loop
    exists, i.e. that a first recording may be under way.
*/
class RecordingBufferGrowth
{
public:
    using Layer = juce::AudioBuffer<float>;
    using Layers = std::vector<std::unique_ptr<Layer>>;

    RecordingBufferGrowth (LayerPublisher& publisher, juce::SpinLock& writeLock, const std::atomic<bool>& empty) noexcept;

    // ---- policy ---------------------------------------------------------------------------

    /** Whether a first recording at this position of a buffer of this length asks for the next
        growth step: once a quarter of the buffer is filled, or fewer than 5 s are left. */
    static bool recordingBufferNeedsGrowth (int length, int position, double sampleRate) noexcept;

    /** The next size of a recording buffer of this length: at least double, at most
        maxLayerSamples. */
    static int getGrownRecordingLength (int length, double sampleRate, int maxLayerSamples) noexcept;

    // ---- what was recorded ----------------------------------------------------------------

    /** Audio thread, under writeLock: a first recording wrote up to end. */
    void noteRecorded (int end) noexcept;
    int getRecordedEnd() const noexcept { return recordedEnd.load(); }
    /** A first loop was committed or the history cleared: the next recording starts at 0. */
    void resetRecordedEnd() noexcept { recordedEnd = 0; }

    /** Set while a worker copies the recording buffer: an audio-thread commit then leaves the
        layer alone (see replaceRecordingLayerLocked). */
    bool isCopying() const noexcept { return growthCopying.load(); }

    // ---- the hand-over --------------------------------------------------------------------

    /** Gives the first recording, the only layer in layers, a buffer of newLength that keeps what
        was recorded: at once when the calling thread drives the audio (between blocks), or
        offered to the audio thread. False when no first loop records. Structure lock held. */
    bool replaceRecordingLayerLocked (Layers& layers, int newLength);

    /** Whether a grown buffer was offered and not settled yet (structure lock held). */
    bool hasOffer() const noexcept { return offerState.load() != idle; }

    /** Settles a hand-over of a recording buffer that the audio thread took or refused; with
        withdraw, one it has not taken yet is taken back. Structure lock held. */
    void settleGrowthLocked (bool withdraw, Layers& layers);

    /** Audio thread, at the start of a block: takes an offered buffer, copying what was recorded
        while the worker prepared it, and publishes it. */
    void adoptOfferedLayer() noexcept;

    /** Audio thread, at the end of a first recording's buffer: adopts the grown buffer when it
        is there. Never waits: false when it is not (the recording then ends at this length). */
    bool takeGrownRecordingBuffer (int length) noexcept;

    // ---- the empty buffer of a clear on the audio thread ----------------------------------

    /** Structure lock held: offers a zeroed buffer of this size for takeEmpty, made here unless
        one of this size is offered already. False, nothing made, when the audio thread took the
        one offered this moment: the owner settles that clear and asks again. */
    bool offerEmptyLocked (int channels, int length);

    /** Audio thread: takes the offered empty buffer (nullptr when none is offered). A grown
        buffer on its way is refused: it belongs to the recording that the clear drops. */
    Layer* takeEmpty() noexcept;

    /** Structure lock held: gives up the empty buffer that takeEmpty took, for the owner's list. */
    std::unique_ptr<Layer> releaseTakenEmptyLocked() noexcept { return std::move (emptyBuffer); }

private:
    bool isEmpty() const noexcept { return empty.load(); }

    LayerPublisher& publisher;
    juce::SpinLock& writeLock;
    const std::atomic<bool>& empty;

    // End of the samples a first recording has written (it writes forward from 0).
    std::atomic<int> recordedEnd { 0 };
    // Set while a worker copies the recording buffer.
    std::atomic<bool> growthCopying { false };

    // Hand-over of a new recording buffer to the audio thread.
    enum OfferState { idle, offered, taking, adopted, refused };
    std::atomic<int> offerState { idle };
    std::atomic<Layer*> offeredLayer { nullptr };
    std::unique_ptr<Layer> offeredBuffer; // owns offeredLayer, under structureLock
    std::atomic<int> offeredFrom { 0 };

    // The empty buffer made ahead for a clear (owned by emptyBuffer, under structureLock) and the
    // pointer the audio thread takes it by.
    std::unique_ptr<Layer> emptyBuffer;
    std::atomic<Layer*> offeredEmpty { nullptr };

    JUCE_DECLARE_NON_COPYABLE (RecordingBufferGrowth)
};
