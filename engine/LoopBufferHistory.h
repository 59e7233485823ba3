#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "engine/LayerPublisher.h"
#include "engine/LoopEdgeFades.h"
#include "engine/LoopHistoryWorker.h"
#include "engine/LoopScramble.h"
#include "engine/LoopStartCorrection.h"
#include "engine/RecordingBufferGrowth.h"
#include "engine/UndoRedoHelper.h"
#include "engine/WorkingCopyFill.h"
#include "kit/KW7MainThreadAction.h"
#include "kit/WorkerPool.h"

#include <functional>
#include <memory>
#include <vector>

/**
    A looper's audio: the loop layers (oldest first), which one plays, whether a loop exists,
    the growing recording buffer of a first loop, the undo/redo steps and the range written since
    the waveform view last looked.

    After every commit the last layer is the working copy, a copy of the current layer; the next
    overdub or edit moves onto it so that the layer before stays as the undo step.

    This class keeps the layers and the undo steps (commits, pushes, undo and redo) and is the
    face the engine and the views use; its parts read alone, each in a file of its own:
    - `LayerPublisher`: the one way a layer reaches the audio thread (the layer that plays, the
      layer the next overdub moves onto), the audio thread's presence, and the retired layers
      freed once the audio thread cannot hold them any more;
    - `WorkingCopyFill`: the working copy that an overdub which finds none to move onto makes
      itself, on the audio thread, while it records;
    - `RecordingBufferGrowth`: the first recording's buffer, its growth and its hand-over;
    - `LoopEdgeFades`: the fades at a loop's ends;
    - `LoopHistoryWorker`: the thread that does what the audio thread asks and may not do itself.
    The edits (Double, Half, Scramble), the loop files and the re-timing are members of this class
    in LoopBufferHistoryEdits.cpp, LoopBufferHistoryFiles.cpp and LoopBufferHistoryRetime.cpp.

    Threads and publication. The audio thread never touches the layer list: it reads and writes
    the one layer published for it (`getAudioLayer`), inside an `AudioBlock` scope. A layer that
    has been published is never resized or freed in place: commits, trims, growth and edits build
    a new buffer, publish it, and free the old one only once the audio thread has left the block
    in which it could still hold it. The audio thread's own writes to its layer happen under a
    single try of `writeLock`; any other thread that reads the content of a layer the audio
    thread may be writing takes `writeLock`. Changes to the list take `structureLock` (never
    taken by the audio thread). Lock order: structureLock, then writeLock.

    A first recording that must grow (or be resized while it records) is handed over to the audio
    thread, which copies the few samples recorded meanwhile and adopts the new buffer at the
    start of its next block: growth never costs the recording any input. Nobody ever waits for
    the audio thread while holding structureLock: the message thread may be the audio thread.
*/
class LoopBufferHistory
{
public:
    using Layer = juce::AudioBuffer<float>;

    LoopBufferHistory();
    ~LoopBufferHistory();

    // ---- message thread (and workers) -----------------------------------------------------

    /** One zeroed recording buffer of 20 s (or the fixed loop length); counts 0 / 0. Called on
        the audio thread (a fade's completion), the clear is handed to the message thread. */
    void clear();

    /** The fixed first-loop length from "loop_length"; any value <= 0 is free. Any thread, the
        audio thread included. An empty history gets a recording buffer of that length unless
        keepContent: the history's worker makes it (at once on the message thread) and the audio
        thread takes it at the start of a block, with whatever a recording that started
        meanwhile wrote into the old one. */
    void setMaxLength (double seconds, bool keepContent);

    /** Message thread: makes the empty recording buffer that clearOnAudioThread swaps in, ahead
        of it (a fade to clear starts). */
    void prepareEmptyLayer();

    /** Audio thread: the history is empty at once, its recording buffer the one
        prepareEmptyLayer made; what was recorded, overdubbed or pending goes. The worker then
        retires the old layers and announces the counts. False, nothing changed, when no empty
        buffer was made ahead. No allocation, no lock, no wait. */
    bool clearOnAudioThread() noexcept;

    /** Channel count and rate from prepare. An empty history takes both and is cleared to the
        new size; a loop that exists keeps its audio. */
    void setFormat (int numChannels, double sampleRate);

    /** Converts the loop that exists from one rate to another (best-quality sinc) and restarts
        the history with it as its only step: the loop keeps its duration and pitch at the new
        rate. An empty history has nothing to convert (setFormat gives it the new rate). False
        when the converter fails; the loop then stays as it was. Not while the audio thread runs (prepare, a re-timing job). */
    bool resample (double fromRate, double toRate);

    /** Re-timing after a tempo change, on the layer that plays: the loop becomes
        round(length x ratio) samples (at least 128) and the only step of a fresh history.
        timeStretch keeps the pitch, repitch resamples (pitch follows the duration). The loop
        is read as a cycle, so the new one joins its own end cleanly. False, the history
        untouched, when the loop is empty, the ratio is outside 1/256 .. 256, the result would
        be longer than getMaxRetimedSamples(), the work fails or the cancel flag is raised.
        Holds structureLock throughout; not while the audio thread runs. */
    bool timeStretch (double ratio, const std::atomic<bool>* cancel = nullptr);
    bool repitch (double ratio, const std::atomic<bool>* cancel = nullptr);

    /** Makes the layer that plays the single step of a fresh history: its working copy after
        it, index 0, counts 0 / 0, no longer empty. */
    void restartHistory();

    // ---- re-timing while the audio thread plays on (bodies in LoopBufferHistoryRetime.cpp) --
    //
    // A tempo job re-times a copy of the layer that plays without holding any lock, and the
    // re-timed layer reaches the audio thread in a hand-over: the job holds back the layer the
    // next overdub would move onto (holdForRetimedLayer), the audio thread publishes the
    // re-timed layer at the start of a block if the loop is still the one that was re-timed
    // (publishRetimedLayer), and the job makes it the only step of a fresh history
    // (endRetimedHold). Until then undo, redo and the edits are refused.

    /** What a re-timed layer was made from: the layer that played and the publication count
        that went with it (see LayerPublisher::getPublications). */
    struct RetimeSource
    {
        const Layer* layer = nullptr;
        unsigned publications = 0;
        int length = 0; // the layer's, read while it was certainly alive
    };

    /** A tempo job: the layer that plays, re-timed (at least 128 samples, the history's
        channels), and what it was made from. Nothing when the loop is empty or an overdub
        records (busy), when the ratio is outside 1/256 .. 256 or the result too long, the work
        fails or the cancel flag is raised. Takes the locks only to copy the layer. */
    std::unique_ptr<Layer> makeRetimedLayer (bool stretching, double ratio, const std::atomic<bool>* cancel,
                                             RetimeSource& source, bool& busy);

    /** The job, before it offers the re-timed layer: true, and nothing is offered to the next
        overdub until endRetimedHold, when source still plays and no overdub records. */
    bool holdForRetimedLayer (const RetimeSource& source, int retimedLength);

    /** Audio thread, inside its block, during the hold: publishes retimed in place of source
        when source still plays, no overdub records or waits and no first loop is being
        finished; source stays pinned (readable) until unpinRetimedSource. */
    bool publishRetimedLayer (const RetimeSource& source, Layer* retimed) noexcept;
    void unpinRetimedSource() noexcept { publisher.unpin(); }

    /** Ends the hold. When retimed plays (published by the audio thread, or here when
        publishNow and source still plays) it becomes the only step of a fresh history with
        workingCopy after it, an overdub that waits for its layer moving onto that copy; else
        it is dropped. True when retimed is the loop now, timed at tempo from then on. */
    bool endRetimedHold (std::unique_ptr<Layer> retimed, std::unique_ptr<Layer> workingCopy, const RetimeSource& source,
                         bool publishNow, double tempo);

    /** Frees the layers retired so far that the audio thread can no longer read. */
    void releaseRetiredLayers() { freeRetired(); }

    /** Moves on while the audio thread runs blocks (see LayerPublisher::getAudioEpoch). */
    unsigned getAudioEpoch() const noexcept { return publisher.getAudioEpoch(); }
    bool audioHasRun() const noexcept { return publisher.audioHasRun(); }

    /** Moves onto the working copy (a copy of the current layer) so that an overdub or edit
        leaves the current layer as the undo step. Audio or message thread. */
    void beginNewLayer();

    /** beginNewLayer for a recording over an existing loop (an overdub): until its commit the
        audio thread writes the layer that plays, so undo, redo and the edits are refused and
        copies are taken from the step before it. */
    void beginOverdubLayer();

    /** Whether an overdub writes the layer that plays (from its begin to its commit). */
    bool isOverdubbing() const noexcept { return overdubbing.load(); }

    /** Fades the layer's ends (when fadeEdges and the length exceeds three fades), finishes a
        first loop at max(length, 128) samples with the pending start correction, and pushes an
        undo step. Returns the rotation applied. Message or audio thread. */
    int commitLayer (int length, bool applyStartCorrection, bool fadeEdges = true);

    /** Move the current index; refused (false) at either end of the history and while an
        overdub records (end it first). */
    bool undo();
    bool redo();

    /** Doubles or halves the loop as a new undo step. Refused (false) when refuse is set, the
        loop is empty, an overdub records, or a doubled loop would be longer than
        getMaxLayerSamples(). Only a new edge is faded: the end that halving cuts into the loop. */
    bool doubleOrHalve (bool refuse, bool half);

    /** Cuts the loop into slices of sliceLength samples and puts them back in a random order
        (or the one shuffle gives) as a new undo step, also when nothing moved. Refused (false)
        when refuse is set, the loop is empty, an overdub records or the slice length is 0 or
        below. Like doubleOrHalve it fades only a new edge: the loop's ends, when the scramble
        made a new join of its end into its start. */
    bool scramble (bool refuse, int sliceLength, const ScrambleShuffle& shuffle = {});

    /** Gives a first recording that is under way a buffer of the new length, keeping what was
        recorded (the recording finisher's trim or extension). False when no first loop records.
        Called on the audio thread, the resize is handed to the message thread. */
    bool resizeRecordingLayer (int newLength);

    /** History's worker: grows the first loop's recording buffer (see getGrownRecordingLength) and
        hands it to the audio thread. Does nothing once the loop was committed or is finishing. */
    void extendRecordingBuffer();

    /** Replaces the whole history by one loop, counts 0 / 0 (loop files, restored states), timed
        at tempo (BPM; 0 when not known). The loop plays from the next block; its working copy
        for the next overdub is made by the history's worker, and an overdub that begins before
        it is there makes its own. */
    void replaceHistory (Layer&& loop, double newSampleRate, double tempo = 0.0);

    /** Publishes an edited copy in place of the current layer (edits, message thread). */
    void replaceCurrentLayer (Layer&& edited);

    /** A copy of the layer that plays, as it is now (for views and checks; not the audio
        thread). Holds the write lock while it copies. */
    Layer copyCurrentLayer();

    /** The loop as last committed, for files: the layer that plays or, while an overdub records,
        the step before it. Never holds up the audio thread's write. tempo, when given, gets
        the tempo that this loop was timed at (see getLoopTempo), read together with it. */
    Layer copyCommittedLayer (double* tempo = nullptr);

    // ---- the loop's tempo -------------------------------------------------------------------
    //
    // The tempo (BPM) that the loop in the history was timed at: the tempo of the block in
    // which a first loop was committed (or its master tempo), the tempo a re-timed loop was
    // made for, from the moment it lands in the history, or the tempo a restored state names.
    // A re-timing under way leaves it alone: until the re-timed loop lands, the loop is the old
    // one and so is its tempo. 0 while the history is empty or the tempo is not known (a loop
    // from an older state, or loaded from a file), until the tempo-change handler, which then
    // takes the loop as timed at the tempo it plays at, says which.

    /** 0 when not known or there is no loop. Any thread. */
    double getLoopTempo() const noexcept { return isEmpty() ? 0.0 : loopTempo.load(); }

    /** The tempo-change handler (audio thread): the loop is taken as timed at bpm without being
        re-timed (a master loop's own tempo, a ratio no converter takes). */
    void setLoopTempo (double bpm) noexcept { loopTempo.store (bpm); }

    /** The tempo-change handler (audio thread): a loop whose tempo is not known is taken as
        timed at bpm. A tempo that became known meanwhile (a restore) is kept. */
    void takeUnknownLoopTempo (double bpm) noexcept
    {
        double unknown = 0.0;
        if (loopTempo.load() == unknown) // every block: no read-modify-write while it is known
            loopTempo.compare_exchange_strong (unknown, bpm);
    }

    /** The tempo of the block (audio thread, every block while the history is empty; the
        recording finisher, a master loop's tempo before its commit): a first loop committed
        now is timed at it. */
    void setRecordingTempo (double bpm) noexcept { recordingTempo.store (bpm); }

    // ---- loop files (message thread; bodies in LoopBufferHistoryFiles.cpp) ----------------

    /** Writes the layer that plays to file: 32-bit float WAV or 24-bit AIFF by the file's
        extension; any other extension writes nothing and returns false. An existing file is
        replaced whole. On success an element given gets "filename" := the file's full path. */
    bool writeLoopFile (const juce::File& file, juce::XmlElement* element);

    /** Writes the loop as a side file into the saves folder (see LoopSavesFolder) and returns an
        element with the tag and the file's "filename"; none when it could not be written, and
        then whyNot, when given, says why (naming the folder or file). */
    std::unique_ptr<juce::XmlElement> writeStateFile (const juce::String& tag, juce::String* whyNot = nullptr);

    /** Reads a WAV or AIFF file as the whole history (one layer, at least 128 samples, converted
        to the history's rate and channel count), timed at tempo (0: not known). False, history
        untouched, when the file cannot be read or its header is out of bounds. */
    bool loadLoopFile (const juce::File& file, double tempo = 0.0);

    /** loadLoopFile for the "filename" of a saved state, accepted only inside the saves folder. */
    bool loadStateFile (const juce::String& name, double tempo = 0.0);

    /** The attribute of a state file's element that names the tempo its loop was timed at
        (absent when not known: states of older versions, and loops whose tempo is not known). */
    static constexpr const char* tempoAttribute = "tempo";

    /** The range written since the waveform view last took it: (start, count), start -1 when
        nothing was written. Taking it resets it in the same step, so a write that lands while
        the view takes the range is never lost: it is in this range or in the next one. */
    std::pair<int, int> getDirtyRange() const noexcept;
    std::pair<int, int> takeDirtyRange() noexcept;
    void resetDirtyRange() noexcept;
    void markWholeLayerDirty() noexcept;

    // ---- audio thread ---------------------------------------------------------------------

    /** Marks the audio thread's stay inside a block: layers it may hold live until it leaves.
        Entering adopts a recording buffer that a worker has prepared. */
    class AudioBlock
    {
    public:
        explicit AudioBlock (LoopBufferHistory& h) noexcept;
        ~AudioBlock();

    private:
        LoopBufferHistory& history;
        JUCE_DECLARE_NON_COPYABLE (AudioBlock)
    };

    /** The layer that plays and records; valid until the current AudioBlock scope ends. */
    Layer* getAudioLayer() const noexcept { return publisher.getAudioLayer(); }

    /** How the audio thread reads its layer: the loop's sample p is layer sample
        (p - shift) mod length. A first loop that ended on the audio thread is finished (rotated
        to its corrected start, trimmed, its ends faded) on a copy that the history's worker
        makes; until that copy is published, the layer it ended in is read through the rotation
        and at the loop's length, so what is heard and overdubbed is already the finished loop.
        fadeEnd > 0 when the edge fades over [0, fadeEnd) are still to be made on that copy (the
        close could not make them in place). Otherwise shift and fadeEnd are 0 and length is the
        layer's. */
    struct AudioView
    {
        Layer* layer;
        int length, shift, fadeEnd;
    };
    AudioView getAudioView() const noexcept
    {
        // The view's layer first: the push publishes the finished copy before it drops the view,
        // so a view that is still there belongs to a layer read after it, or to none.
        auto* viewed = viewLayer.load();
        auto* layer = publisher.getAudioLayer();
        if (viewed != nullptr && viewed == layer)
            return { layer, viewLength.load(), viewShift.load(), viewFadeEnd.load() };
        return { layer, layer->getNumSamples(), 0, 0 };
    }

    /** Whether the audio thread's loop write may go into its layer, asked under writeLock: only
        while a first recording runs or an overdub has begun, and not while an overdub waits for
        its working copy. A recording that another thread has just committed is over, though
        the transport may say Recording for a moment longer. */
    bool canWriteAudioLayer() const noexcept
    {
        return ! beginWaiting.load (std::memory_order_acquire) && (empty.load() || overdubbing.load());
    }

    /** Whether an overdub records into a working copy that it makes itself (see
        WorkingCopyFill): it began when none was there to move onto. */
    bool isOverdubWaiting() const noexcept { return beginWaiting.load(); }

    /** Audio thread, between passes: an overdub that made its own working copy moves onto it
        once the copy is whole. Copies nothing; never waits. */
    void adoptWaitingLayer() noexcept;

    /** Audio thread: a pass of such an overdub over [position, position + count) of the loop
        (loop order, not the layer's): the working copy, with those samples in it, for the pass to
        mix its input into at position; endWaitingWrite follows. Nothing when the overdub found no
        buffer made ahead for its copy: the pass is then lost, counted in droppedOverdubSamples
        and logged as droppedOverdubLine. */
    Layer* beginWaitingWrite (int position, int count) noexcept;
    void endWaitingWrite() noexcept { fill.endWrite(); }

    /** Audio thread, once a block of this many samples: the working copy moves on by a bounded
        amount (a few times the block), so that it is whole after a bounded number of blocks. */
    void advanceWaitingCopy (int blockSamples) noexcept;

    static constexpr const char* droppedOverdubLine = "Overdub input lost: no buffer was ready for the overdub's working copy";
    /** Samples of overdub input that could not be recorded (see beginWaitingWrite). */
    std::atomic<long long> droppedOverdubSamples { 0 };
    std::atomic<bool> droppedOverdubLogged { false };

    /** Called by the loop write after it wrote [position, position + count), under writeLock. */
    void noteWritten (int position, int count) noexcept;

    /** Asks the history's worker for a larger recording buffer (once until it ran). */
    void requestRecordingBufferGrowth() noexcept;
    /** A growth step was asked for and has not run yet. */
    bool isGrowthPending() const noexcept { return growthQueued.load(); }
    /** The history's worker has done all it was asked (a load's working copy, a growth step, a
        catch-up) and holds no lock of the history. */
    bool isWorkerIdle() const noexcept { return worker.isIdle(); }
    /** Holds the history's worker back (see LoopHistoryWorker::setGated). */
    void setWorkerGated (bool gated) noexcept { worker.setGated (gated); }

    /** At the end of a first recording's buffer that may grow: takes the grown buffer when the
        worker has handed it over. Never waits: false when it is not there yet (the recording then
        ends at this length), counted in lateGrowths and logged as lateGrowthLine. */
    bool takeGrownRecordingBuffer (int length) noexcept;

    static constexpr const char* lateGrowthLine = "Loop buffer growth came late: the first loop ended at its buffer's end";
    /** First recordings that ended because their grown buffer came late. */
    std::atomic<int> lateGrowths { 0 };

    /** Whether a first recording at this position of a buffer of this length asks for the next
        growth step: once what is left lasts less than the worker's lead at the rate the
        recording comes (see RecordingBufferGrowth). */
    bool recordingBufferNeedsGrowth (int length, int position) const noexcept;

    /** The next size of the recording buffer, of this length: the worker's lead and a step
        beyond what was recorded at the rate the recording comes, at least a sixteenth more, at
        most the longest layer. */
    int getGrownRecordingLength (int length) const noexcept;

    /** The samples per second of wall-clock time at which the audio thread records a first
        loop, over its recent blocks (never below the loop's rate). */
    double getRecordingRate() const noexcept { return growth.getRecordingRate(); }

    /** The clock, in seconds, by which the recording's rate and the worker's growth steps are
        measured (a test's own); set before the audio runs. */
    void setRecordingClock (RecordingBufferGrowth::Clock clock) noexcept { growth.setClock (clock); }

    // ---- reads ----------------------------------------------------------------------------

    bool isEmpty() const noexcept { return empty.load(); }
    /** How often the history was cleared: a first recording that follows another one can be
        told apart from it (the waveform view appends to what it drew only within one). */
    juce::uint32 getClearCount() const noexcept { return clearCount.load(); }
    int getCurrentIndex() const noexcept { return currentIndex.load(); }
    int getNumLayers() const noexcept { return layerCount.load(); }
    /** Samples in the layer that plays (not for the audio thread, which asks its layer). */
    int getLayerLength() const;
    double getSampleRate() const noexcept { return sampleRate.load(); }
    int getNumChannels() const noexcept { return numChannels.load(); }
    double getMaxLengthSeconds() const noexcept { return maxLengthSeconds.load(); }

    /** The longest layer the history makes: 300 s of recording buffer plus its last 10 s step. */
    int getMaxLayerSamples() const noexcept;

    /** The longest loop a re-timing makes (four times the longest recording). */
    int getMaxRetimedSamples() const noexcept { return 4 * getMaxLayerSamples(); }

    /** Set while the recording finisher lets a first loop run on to its end; stops growth. */
    std::atomic<bool> finishing { false };

    /** Set by the engine when a fixed-length first loop starts: the length it records to, which
        growth makes the buffer (also once finishing); -1 for none. */
    std::atomic<int> fixedRecordingLength { -1 };

    juce::SpinLock writeLock;
    juce::SpinLock structureLock;

    UndoRedoHelper undoRedo { *this };
    LoopStartCorrection startCorrection;

    static constexpr int minimumLoopSamples = 128;
    static constexpr int maxUndoSamples = 100000000;
    static constexpr int maxLayers = 11;

private:
    friend class UndoRedoHelper;

    /** The worker's side: catch-up, growth and the empty buffer's size as asked. */
    void doWorkerTasks (unsigned work);
    /** Gives an empty history's recording buffer the length for maxLengthSeconds, unless a first
        recording has written into it; through the growth hand-over, so that a recording that
        starts meanwhile keeps every sample. */
    void resizeEmptyLayer();
    /** The recording buffer's length for an empty history. */
    int emptyLayerLength() const noexcept;
    /** After clearOnAudioThread: the empty buffer becomes the only layer, the old ones retire. */
    void settleAudioClearLocked();
    /** Settles a begin, makes a pending working copy and the next layer, announces the counts. */
    void catchUp();
    /** catchUp at once on the message thread, otherwise on the worker. Never blocks. */
    void requestCatchUp() noexcept;

    /** Undo (-1) and redo (+1): refused at either end; the working copy is never a step. */
    bool moveCurrentIndex (int step);

    /** The frame of the loop edits (message thread): in one hold of structureLock, puts what
        edit makes of the current layer (it copies under writeLock) after it as one undo step,
        followed by a fresh working copy. An overdub that begins meanwhile waits for that copy;
        one that began before wins, and the edit is refused (false). */
    bool editCurrentLayer (const std::function<std::unique_ptr<Layer> (const Layer&)>& edit);

    // All with structureLock held.
    void pushNewLayer();
    void pushLocked (bool writeLockHeld);
    /** Publishes the layer at the current index (and the list's length) for the audio thread. */
    void publishLocked();
    void settleBeginLocked();
    void applyBeginLocked();
    /** Offers the layer the next overdub moves onto (LayerPublisher); none while an overdub makes
        its own working copy or a re-timed loop takes over. */
    void prepareNextLayerLocked (bool writeLockHeld);
    /** The layer the next overdub moves onto: the working copy, or after an undo a fresh copy of
        the current layer (made here); nothing while the list has none yet. */
    Layer* nextLayerCandidateLocked (bool writeLockHeld);
    /** An overdub that made its own working copy: the list takes that copy as the layer after the
        current one (and the index moves onto it), in place of the working copy or undone steps it
        had. With finishNow (the overdub ends), the copy is first closed and completed here;
        otherwise only once the audio thread has moved onto it, whole. */
    void takeWaitingCopyLocked (bool finishNow);
    /** Ends the working copy that an overdub was making, with the history it belonged to. */
    void dropWaitingCopyLocked();
    /** The buffer for the next such working copy: at least as long as any layer the audio thread
        may play next (a layer of this many samples, and channels, is about to be published; a
        loop kept through a change of the device's channel count keeps its own). */
    void reserveWaitingCopyLocked (int samples, int channels = -1)
    {
        const auto* playing = getAudioLayer();
        fill.reserveLocked (channels > 0 ? channels : getNumChannels(), std::max (samples, playing != nullptr ? playing->getNumSamples() : 0));
    }
    void retireLocked (std::unique_ptr<Layer> layer) { publisher.retireLocked (std::move (layer)); }
    bool freeRetiredLocked() { return publisher.freeRetiredLocked(); }
    void freeRetired() { publisher.freeRetired(); }
    void settleGrowthLocked (bool withdraw) { growth.settleGrowthLocked (withdraw, layers); }
    /** Settles a pending begin, drops pending trims and finishes, and retires every layer. */
    void retireAllLayersLocked();
    /** Retires every layer; loop becomes the only step, with its working copy after it, made
        here or (copyLater) by whoever settles the list next, the worker when nobody else. */
    void replaceHistoryLocked (std::unique_ptr<Layer> loop, double newSampleRate, bool copyLater = false);
    enum class Retiming { resampling, stretching };
    /** The first length samples of source re-timed by ratio (round(length x ratio) samples, at
        least 128, the history's channels); nothing when the work fails or is cancelled. */
    std::unique_ptr<Layer> retimedCopy (Retiming how, const Layer& source, int length, double ratio, const std::atomic<bool>* cancel);
    /** newSampleRate 0 keeps the loop's rate as it is once the lock is held: a tempo's
        re-timing, which also moves the loop's tempo by the ratio. */
    bool retime (Retiming how, double ratio, double newSampleRate, const std::atomic<bool>* cancel);
    bool replaceRecordingLayerLocked (int newLength)
    {
        reserveWaitingCopyLocked (newLength);
        return growth.replaceRecordingLayerLocked (layers, newLength);
    }
    int commitOnAudioThread (int length, bool applyStartCorrection, bool fadeEdges) noexcept;

    bool isInsideAudioBlock() const noexcept { return publisher.isInsideAudioBlock(); }
    bool isAudioThread() const noexcept { return publisher.isAudioThread(); }
    /** The commit's work on the content: edge fades and, for a first loop, the start correction. */
    int finishLayer (Layer& layer, int length, bool applyStartCorrection, bool fadeEdges, bool firstLoop) noexcept;
    std::unique_ptr<Layer> copyOf (const Layer& source, int length) const;

    std::vector<std::unique_ptr<Layer>> layers;
    std::atomic<int> currentIndex { 0 };
    std::atomic<int> layerCount { 0 };
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<int> numChannels { 2 };
    std::atomic<double> maxLengthSeconds { -1.0 };
    // The dirty range in one word (start + 1 in the high half, count in the low half), so that
    // the view takes and resets it at once while the audio thread extends it.
    static constexpr juce::uint64 noDirtyRange = 0;
    static juce::uint64 packDirtyRange (int start, int count) noexcept;
    static std::pair<int, int> unpackDirtyRange (juce::uint64 packed) noexcept;
    std::atomic<juce::uint64> dirtyRange { noDirtyRange };
    std::atomic<bool> empty { true };
    std::atomic<bool> overdubbing { false };
    std::atomic<juce::uint32> clearCount { 0 };
    // See getLoopTempo. Written under structureLock where the loop is replaced (a load, a
    // re-timed loop that lands), and before `empty` is cleared where a first loop is committed,
    // so that a save that reads the layer under the lock reads the tempo that goes with it.
    std::atomic<double> loopTempo { 0.0 };
    std::atomic<double> recordingTempo { 0.0 };

    // What the audio thread uses, and the old layers it may still hold.
    LayerPublisher publisher { structureLock };
    // After an undo, the layer offered to the next overdub is a fresh copy of the current layer
    // (`spare`) so that the undone step does not come back.
    std::unique_ptr<Layer> spare;
    const Layer* spareSource = nullptr;
    // Set by an audio-thread begin; the list catches up on the history's worker.
    std::atomic<bool> beginPending { false };
    // An overdub began with no working copy to move onto: it makes its own (fill) until the
    // list takes that copy.
    std::atomic<bool> beginWaiting { false };
    // The working copy an overdub makes itself when there was none to move onto.
    WorkingCopyFill fill;
    // Set by the audio thread once it moved onto that copy, whole: the list takes it (settle).
    std::atomic<bool> waitingCopyAdopted { false };
    // The view's edge fades still to be made (see AudioView).
    std::atomic<int> viewFadeEnd { 0 };
    // An overdub's own working copy, whose pages the worker maps when it runs.
    std::atomic<const Layer*> copyToPrefault { nullptr };
    // A first loop committed on the audio thread shorter than its buffer: trimmed by the push.
    std::atomic<int> pendingTrim { -1 };
    // The first recording's buffer and its growth.
    RecordingBufferGrowth growth { publisher, writeLock, empty, sampleRate };
    LoopEdgeFades edgeFades { sampleRate };
    // A first loop ended on the audio thread: the push finishes a copy of its layer with the
    // commit's rotation (taken from the start correction at the close) and, when the layer was
    // being read elsewhere at that moment, its edge fades at fadeLength.
    struct Finish
    {
        int rotation = 0, fadeLength = 0;
        bool fadeEdges = false;
    };
    Finish deferredFinish;
    std::atomic<bool> hasDeferredFinish { false };
    // The layer the audio thread reads through the finish that the push is still to make (see
    // getAudioView): set by the close on the audio thread, dropped once the copy is published.
    std::atomic<Layer*> viewLayer { nullptr };
    std::atomic<int> viewLength { 0 };
    std::atomic<int> viewShift { 0 };

    std::atomic<bool> growthQueued { false };
    // A re-timed layer is being handed over (set and cleared under structureLock).
    std::atomic<bool> retimedHold { false };
    /** source is still the loop that plays: nothing has been published since, no overdub
        records or waits, no first loop is being finished. Any thread. */
    bool retimeSourceStillPlays (const RetimeSource& source) const noexcept;
    // The audio thread cleared the history (clearOnAudioThread): the list catches up (settle).
    std::atomic<bool> audioCleared { false };
    // A first loop ended on the audio thread: its working copy is still to be made (settle).
    std::atomic<bool> pushWanted { false };

    juce::SharedResourcePointer<KW7MainThreadAction> queue;
    juce::SharedResourcePointer<WorkerPool> pool; // re-timing's parts
    KW7MainThreadAction::Guard queuedWorkGuard;

    // Names this history's side files apart from every other history's.
    static juce::String makeSideFileTag();
    const juce::String sideFileTag = makeSideFileTag();

    // Last: stopped first, so that its work never meets a history being torn down.
    LoopHistoryWorker worker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopBufferHistory)
};
