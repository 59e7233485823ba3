#pragma once

#include "engine/LoopBufferHistory.h"
#include "engine/ParameterHelpers.h"
#include "engine/TransportManager.h"
#include "kit/KW7MainThreadAction.h"
#include "kit/WorkerPool.h"

#include <atomic>
#include <functional>
#include <memory>

/** How a loop follows a tempo change. */
enum class TempoChangeType
{
    REPITCH = 0,
    STRETCH = 1
};

/**
    Re-times the loop after a tempo change so that it keeps its length in beats: a loop of L
    samples at tempo T_old becomes about L x T_old / T_new samples, resampled (REPITCH: the
    pitch follows) or time-stretched (STRETCH: the pitch stays).

    The audio thread checks the tempo once per block against the tempo the loop was last timed
    at (the tempo it was recorded at, its own tempo for a master loop, or the tempo of its last
    re-timing). A tempo that differs from it by the threshold or more re-times the loop once it
    has held (stayed within the threshold of one value) for settleSeconds: a ramp re-times the
    loop once, from its timed tempo to the tempo the ramp ends at, instead of at every block,
    and a step re-times it a moment after the step. A tempo that comes back to the timed tempo
    before it has settled re-times nothing.

    The audio thread never stops for a re-timing: it hands a job to the worker pool (through
    the message thread, since queuing locks) and plays on, the input as the thru setting says
    and the old loop, while the job re-times a copy of the loop. The re-timed loop is handed
    over at the start of a block (takeOver): the audio thread publishes it, moves the playhead
    to the matching position in time (old position x new length / old length) and fades from
    the old loop into it over fadeSeconds; the job then makes it the only step of a fresh
    history. The hand-over is refused when the loop changed meanwhile (a clear, a load, an
    edit, an undo) or an overdub records: the loop then keeps its old tempo and is re-timed
    anew once it can be (after the overdub, with the overdub in it). No re-timing starts while
    an overdub records or another one runs; a tempo that settled meanwhile re-times after it.

    When no audio block comes for noAudioSeconds (the host stopped processing), the job hands
    the loop over itself, whole: no crossfade is left half done for a later block.

    The job points into the processor: the processor calls cancelJob() before its parts go,
    which ends a running re-timing early and waits for the job.
*/
class TempoChangeHandler
{
public:
    using Layer = juce::AudioBuffer<float>;
    static constexpr const char* paramID = "tempo_change_type";

    /** playhead: the engine's, which a hand-over moves (by difference, see LooperProc). */
    TempoChangeHandler (LoopBufferHistory& history, TransportManager& transport, std::atomic<int>& playhead,
                        juce::AudioProcessorValueTreeState& parameters);
    ~TempoChangeHandler();

    static void addParameters (ParameterList& params);

    /** Audio thread, once per block with the block's tempo and its length in samples. True when
        this block started a re-timing; the block is processed either way. A tempo that is not
        a positive finite number is ignored; a tempo ratio outside 1/256 .. 256 is taken as the
        loop's tempo without re-timing the loop. While the loop is empty its timed tempo
        follows the block's tempo. */
    bool tempoChanged (double newTempo, int numSamples, juce::AudioProcessor& processor);

    /** Audio thread, at the start of every block, before a recording may start in it: a
        re-timed loop that is ready takes over. Returns the old loop and the position in it that
        the new one took over from, for the caller's crossfade (none when stopped, or when
        nothing took over). */
    struct Takeover
    {
        const Layer* from = nullptr;
        int position = 0;
    };
    Takeover takeOver (bool stopped) noexcept;

    /** Audio thread: whether the crossfade from the old loop may still read it (the job ends
        it when no blocks come), and its end. */
    bool isFading() const noexcept { return handOver.load() == fading; }
    void fadeEnded() noexcept;

    /** The tempo of the loop that is about to be committed, when that tempo becomes the
        session's (a master loop whose tempo Link takes): the tempo that arrives next is the
        loop's own, not a change to re-time it for. Any thread; taken by the first block that
        sees the loop committed (forgotten when no loop is committed within a second). */
    void setLoopTempo (double bpm) noexcept { pendingLoopTempo.store (bpm); }

    /** Message thread, around a restore that replaces the loop: beginRestore before the loop is
        loaded, endRestore once everything the state sets is in place, with the tempo that the
        restored loop was timed at (0 when the state does not say or no loop was restored). In
        between, the audio thread starts no re-timing and takes no tempo as the loop's, and a
        re-timing of the loop that was there before is never handed over. From the next block
        on, the restored loop is timed at that tempo: a block at another tempo re-times it as
        any tempo change does, the restored "tempo_change_type" choosing how. Without a tempo
        the loop is taken as it always was: as timed at the tempo the handler had. */
    void beginRestore() noexcept;
    void endRestore (double loopTempo) noexcept;

    /** Ends a re-timing that is queued or running (the loop stays as it was when it had not
        been handed over) and waits for its job. Message thread, when the processor goes: the
        handler starts no re-timing afterwards. */
    void cancelJob();

    /** True from the block that starts a re-timing until its job has ended (the re-timed loop
        taken over and the history renewed, or the re-timing given up). */
    bool isRetiming() const noexcept { return retiming.load(); }

    /** How many re-timings have been started (a job that ends at once is counted too). */
    int getRetimingsStarted() const noexcept { return retimingsStarted.load(); }

    /** The smallest tempo difference that re-times: the single-precision value of 0.01. */
    static constexpr double threshold = (double) 0.01f;

    /** How long a new tempo must hold before the loop is re-timed to it. Long enough that a
        ramp, a new tempo in every block, never re-times on the way; short enough that a step is
        followed within a quarter note at 240 BPM. */
    static constexpr double settleSeconds = 0.25;

    /** The crossfade from the old loop into the re-timed one: short enough to keep the beat,
        long enough that two loops at different phases join without a click. */
    static constexpr double fadeSeconds = 0.01;

    /** How long without an audio block before the job hands the loop over itself. */
    static constexpr double noAudioSeconds = 0.1;

private:
    class RetimeJob;
    /** Message thread: hands the job to the pool. */
    void queueJob();
    void runJob();
    /** The job: waits for the audio thread to take the ready loop over. True when it did;
        publishNow when the job is to hand it over itself (no blocks come). */
    bool awaitTakeover (bool& publishNow);
    /** The job: waits for the audio thread's crossfade to end, or ends it when no blocks come. */
    void awaitFadeEnd();
    /** Whether audio blocks have stopped coming (none for noAudioSeconds), tracked by the job. */
    bool audioHasStopped (unsigned& epoch, juce::uint32& since) const noexcept;

    // Hand-over states: the job makes the re-timed loop ready; the audio thread takes it
    // (taking), publishes it and fades (fading, faded) or refuses it (rejected). The job may
    // take a ready one itself (taking) when no blocks come, and ends a fade the same way.
    enum HandOver : int { idle, ready, taking, fading, faded, rejected };

    std::atomic<float>* typeValue = nullptr;
    LoopBufferHistory& history;
    TransportManager& transport;
    std::atomic<int>& playhead;
    // Audio thread only. timedTempo: the tempo the loop was last timed at (-1: none yet).
    // heldTempo: a tempo that differs from it, held for heldSamples so far (-1: none).
    double timedTempo = -1.0;
    double heldTempo = -1.0;
    long long heldSamples = -1;
    // A master loop's tempo taken from pendingLoopTempo, waiting for its loop to be committed
    // for waitingSamples so far (-1: none).
    double waitingLoopTempo = -1.0;
    long long waitingSamples = -1;
    std::atomic<double> pendingLoopTempo { -1.0 };
    juce::SharedResourcePointer<WorkerPool> pool;
    juce::SharedResourcePointer<KW7MainThreadAction> mainThreadAction;

    // What the queued job does; written by the audio thread before it queues the job.
    double jobRatio = 1.0;
    double jobFromTempo = -1.0;
    double jobToTempo = -1.0;
    TempoChangeType jobType = TempoChangeType::REPITCH;

    // Restores, counted at their begin and at their end: odd while one is under way.
    // restoredTempo is the last one's loop tempo, stored before its end is counted.
    std::atomic<unsigned> restores { 0 };
    std::atomic<double> restoredTempo { 0.0 };
    // Audio thread: the count of restores it has taken in; and the count when the job in flight
    // was started (read by the job too). A job started before a restore re-times a loop that is
    // gone, or the restored loop at a ratio that was never its own: it is never handed over,
    // and the tempo it leaves behind is not taken back.
    unsigned seenRestores = 0;
    unsigned jobRestores = 0;
    /** Whether a restore has begun since the job in flight was started. Any thread. */
    bool jobIsStale() const noexcept { return restores.load() != jobRestores; }

    // The re-timed loop on its way to the audio thread: written by the job before it stores
    // `ready`, read by the audio thread after it has seen it.
    Layer* retimedLayer = nullptr;
    LoopBufferHistory::RetimeSource retimeSource;
    std::atomic<int> handOver { idle };
    // Set by the job when the loop was not re-timed for a reason that passes (it changed, an
    // overdub came): the audio thread then takes the loop's tempo back to jobFromTempo, so
    // that the tempo that holds re-times it again.
    std::atomic<bool> revertTempo { false };

    std::unique_ptr<RetimeJob> job;
    std::atomic<bool> retiming { false };
    std::atomic<int> retimingsStarted { 0 };
    std::atomic<bool> cancelled { false };
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE (TempoChangeHandler)
};
