#pragma once

#include "engine/LayerPublisher.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <limits>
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

    A recording can also write again behind its end: the start refiner moves it back to sample 0
    in its first moments. The audio thread notes the lowest such rewrite since the worker began
    its copy, and the adoption copies from there; and the worker never reads the first moments of
    a recording (`restartReachSeconds`), which the adoption copies itself, so that it never reads
    samples the audio thread may be writing.

    How far ahead a buffer grows follows how fast the recording actually comes: the audio thread
    measures the samples it records per second of wall-clock time, and a growth step is asked for
    when what is left of the buffer lasts less than the worker's lead at that rate, and gives the
    recording that lead and a step more. A real-time recording holds a few seconds more than it
    recorded; audio rendered many times faster than real time gets many times more, so that the
    worker is never late.

    The owner holds the layer list and its locks: `...Locked` members run with its structure lock
    held; `writeLock` guards the audio thread's writes into its layer; `empty` says that no loop
    exists, i.e. that a first recording may be under way; `sampleRate` is the loop's rate.
*/
class RecordingBufferGrowth
{
public:
    using Layer = juce::AudioBuffer<float>;
    using Layers = std::vector<std::unique_ptr<Layer>>;

    RecordingBufferGrowth (LayerPublisher& publisher, juce::SpinLock& writeLock, const std::atomic<bool>& empty,
                           const std::atomic<double>& sampleRate) noexcept;

    // ---- policy ---------------------------------------------------------------------------

    /** Wall-clock time the worker is given, besides twice its last step's time, before a buffer
        fills; and the time of recording one step adds beyond that. */
    static constexpr double leadSeconds = 5.0;
    static constexpr double stepSeconds = 5.0;
    /** Below this much of a recording the worker copies nothing: the start refiner may restart
        the recording at sample 0 within its first 100 ms (and the block that finds the onset). */
    static constexpr double restartReachSeconds = 0.5;

    /** Whether a first recording at this position of a buffer of this length asks for the next
        growth step: once what is left lasts less than the worker's lead at the rate the
        recording comes. Any thread. */
    bool recordingBufferNeedsGrowth (int length, int position) const noexcept;

    /** The next size of a recording buffer of this length, filled up to position: the worker's
        lead and one step beyond position at the rate the recording comes, and at least a
        sixteenth more (so that the copies of a long recording add up to a few times its length),
        at most maxLayerSamples. */
    int getGrownRecordingLength (int length, int position, int maxLayerSamples) const noexcept;

    /** The samples per second of wall-clock time at which the audio thread records, over its
        recent blocks; never below real time (the loop's rate), which it also is before anything
        was measured. Any thread. */
    double getRecordingRate() const noexcept;

    /** The clock the rate and the worker's step are measured by, in seconds (a test's own); set
        before the audio runs. */
    using Clock = double (*)() noexcept;
    void setClock (Clock newClock) noexcept { clock = newClock; }

    // ---- what was recorded ----------------------------------------------------------------

    /** Audio thread, under writeLock: a first recording wrote [position, position + count). */
    void noteRecorded (int position, int count) noexcept;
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

    /** The worker's growth step, timed: replaceRecordingLayerLocked to the grown length. */
    bool growRecordingLayerLocked (Layers& layers, int newLength);

    /** Whether a grown buffer was offered and not settled yet (structure lock held). */
    bool hasOffer() const noexcept { return offerState.load() != idle; }

    /** The length of the buffer offered and not taken yet, or -1 when none is on its way
        (structure lock held). */
    int getOfferedLengthLocked() const noexcept
    {
        const auto* offer = offeredLayer.load();
        return offerState.load() == offered && offer != nullptr ? offer->getNumSamples() : -1;
    }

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
    double getSampleRate() const noexcept { return sampleRate.load(); }

    LayerPublisher& publisher;
    juce::SpinLock& writeLock;
    const std::atomic<bool>& empty;
    const std::atomic<double>& sampleRate;

    static double wallClock() noexcept;
    /** Audio thread: counts samples against the clock, one window at a time. */
    void measureRate (int count) noexcept;

    // End of the samples a first recording has written (it writes forward from 0, except when
    // it restarts).
    std::atomic<int> recordedEnd { 0 };
    // The lowest position written behind recordedEnd since the worker began its copy (INT_MAX:
    // none). Every rewrite stores it, so that the worker's reset sees what came before it.
    std::atomic<int> lowestRewrite { std::numeric_limits<int>::max() };

    // The rate: samples per second, rising at once and falling slowly, so that a burst of fast
    // blocks is met at once and a pause does not shrink the next step too far.
    std::atomic<double> rate { 0.0 };
    std::atomic<double> lastStepSeconds { 0.0 };
    Clock clock = &wallClock; // set before the audio runs
    // The audio thread's window (its own).
    double windowStart = -1.0, lastNote = -1.0;
    long long windowSamples = 0;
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
