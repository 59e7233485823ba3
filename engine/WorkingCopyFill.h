#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

/**
    The working copy of an overdub that begins before there is one to move onto: a loop just
    loaded, or just ended on the audio thread, whose copy the history's worker has not made yet;
    or a moment in which another thread holds the copy back. The audio thread makes this copy
    itself, in a buffer made ahead for it (`reserveLocked`): every pass copies the chunks of the
    loop it is about to overdub before it writes them, and every block copies some more
    (`advance`), so that the copy is whole after a bounded number of blocks, however late the
    worker comes, however many saves hold the history's lock and however fast the blocks are
    rendered. Nothing waits for another thread and no pass is dropped.

    The loop is read through its source: sample p of the copy is sample (p - shift) mod length
    of the source layer, times the edge fades that are still to be made on that layer (a first
    loop whose close left them to the worker). The copy's samples are exactly those the worker's
    finished copy of the same loop has.

    Threads. `reserveLocked`, `releaseLocked` and `dropLocked` run with the history's structure
    lock held (never taken by the audio thread). `open`, the passes, `advance` and
    `closeOnAudioThread` are the audio thread's; between them it is the only writer of the copy.
    Another thread that closes the fill waits while a pass or a block's copying is inside it (a
    few chunks' copy) and may then finish and take the copy.
*/
class WorkingCopyFill
{
public:
    using Layer = juce::AudioBuffer<float>;

    struct Source
    {
        const Layer* layer = nullptr;
        int length = 0; // the loop's length, which the copy has
        int shift = 0;  // loop sample p is layer sample (p - shift) mod length
        // Edge fades still to be made on the layer: over [0, fadeSamples) and
        // [fadeEnd - fadeSamples, fadeEnd) of it; none when fadeSamples is 0.
        int fadeEnd = 0;
        int fadeSamples = 0;
    };

    /** The copy is made in chunks of this many samples: a pass copies whole chunks. */
    static constexpr int chunkSamples = 4096;

    WorkingCopyFill() = default;

    // ---- the buffer made ahead (structure lock held) --------------------------------------

    /** Makes sure a buffer of at least this many samples and this channel count is ready for the
        next fill. While a fill is open its buffer is kept. Allocates; never for the audio thread. */
    void reserveLocked (int channels, int samples);

    /** After closeAndWait (or a close on the audio thread): the copy, for the history's list (or
        to retire: the audio thread may still read it in its current block), and the fill is over;
        a new one may open. Nothing when no fill had opened: the buffer made ahead stays. */
    std::unique_ptr<Layer> releaseLocked() noexcept;

    // ---- the audio thread -----------------------------------------------------------------

    /** Opens a fill of source into the buffer made ahead. False, nothing open, when none of the
        source's length and channel count is ready. */
    bool open (const Source& source) noexcept;

    /** A pass over [position, position + count) of the loop: the copy, with those samples
        copied from the source, for the pass to mix its input into; endWrite follows. Nothing
        when the fill is not open (closed by another thread meanwhile). */
    Layer* beginWrite (int position, int count) noexcept;
    void endWrite() noexcept { busy = false; }

    /** Once a block: copies up to samples more of the loop, whole chunks. */
    void advance (int samples) noexcept;

    /** Every sample of the copy is there. */
    bool isWhole() const noexcept { return whole.load(); }
    bool isOpen() const noexcept { return phase.load() == open_; }
    /** The copy being made (valid while a fill is open or closed and not yet released). */
    Layer* getCopy() const noexcept { return target; }
    /** The layer it is made from. */
    const Layer* getSourceLayer() const noexcept { return source.layer; }

    /** The audio thread ends its own fill (a clear, or the copy is whole and handed over). */
    void closeOnAudioThread() noexcept;

    // ---- any other thread -----------------------------------------------------------------

    /** No pass enters the fill and no fill opens after this, until releaseLocked; waits while a
        pass or an opening is inside. getCopy() then tells whether a fill had opened. */
    void closeAndWait() noexcept;

    /** After closeAndWait: copies what is left of the source, whose layer must still be alive. */
    void completeClosed() noexcept;

    /** Whether a fill is open, or closed and not yet released. */
    bool isInUse() const noexcept { return phase.load() != idle; }

private:
    void copyChunk (int chunk) noexcept;

    enum Phase
    {
        idle,
        open_,
        closed
    };
    std::atomic<int> phase { idle };
    // Set by the audio thread while a pass or a block's copying is inside the fill.
    std::atomic<bool> busy { false };
    std::atomic<bool> whole { false };

    // Made ahead, under the structure lock; the audio thread takes it by the offer.
    std::unique_ptr<Layer> made;
    std::unique_ptr<std::uint8_t[]> copiedChunks; // one flag a chunk of made's capacity
    int capacity = 0;                             // made's samples before a fill shrank it
    std::atomic<Layer*> offered { nullptr };

    // The fill: the audio thread's while open.
    Layer* target = nullptr;
    Source source;
    int chunks = 0, chunksCopied = 0, cursor = 0;

    JUCE_DECLARE_NON_COPYABLE (WorkingCopyFill)
};
