#pragma once

#include "engine/LoopBufferHistory.h"
#include "engine/ParameterHelpers.h"
#include "engine/TransportManager.h"
#include "kit/KW7MainThreadAction.h"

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

    To re-time, the audio thread suspends the processor's processing and hands a job to the
    worker pool through the message thread; the job stops a running looper, re-times the loop,
    resumes processing (always, whether or not the re-timing worked) and starts the looper
    again. Until the job has ended every block is skipped.

    The job points into the processor: the processor calls cancelJob() before its parts go,
    which ends a running re-timing early and waits for the job.
*/
class TempoChangeHandler
{
public:
    static constexpr const char* paramID = "tempo_change_type";

    TempoChangeHandler (LoopBufferHistory& history, TransportManager& transport, juce::AudioProcessorValueTreeState& parameters);
    ~TempoChangeHandler();

    static void addParameters (ParameterList& params);

    /** Audio thread, once per block with the block's tempo and its length in samples. True
        when the block must not be processed: a re-timing was started now or is still under way.
        A tempo that is not a positive finite number is ignored; a tempo ratio outside
        1/256 .. 256 is taken as the loop's tempo without re-timing the loop. While the loop is
        empty its timed tempo follows the block's tempo. */
    bool tempoChanged (double newTempo, int numSamples, juce::AudioProcessor& processor);

    /** The tempo of the loop that is about to be committed, when that tempo becomes the
        session's (a master loop whose tempo Link takes): the tempo that arrives next is the
        loop's own, not a change to re-time it for. Any thread; taken by the first block that
        sees the loop committed (forgotten when no loop is committed within a second). */
    void setLoopTempo (double bpm) noexcept { pendingLoopTempo.store (bpm); }

    /** Ends a re-timing that is queued or running (the loop stays as it was when it had not
        finished), waits for its job and resumes processing. Message thread, when the processor
        goes: the handler starts no re-timing afterwards. */
    void cancelJob();

    /** True from the block that starts a re-timing until its job has resumed processing. */
    bool isRetiming() const noexcept { return retiming.load(); }

    /** Asks the looper to stop (false) or play (true); called on the worker. Set by the
        processor to its controller's Stop and Play actions. */
    std::function<void (bool play)> requestTransport;

    /** The smallest tempo difference that re-times: the single-precision value of 0.01. */
    static constexpr double threshold = (double) 0.01f;

    /** How long a new tempo must hold before the loop is re-timed to it. Long enough that a
        ramp, a new tempo in every block, never re-times on the way; short enough that a step is
        followed within a quarter note at 240 BPM. */
    static constexpr double settleSeconds = 0.25;

private:
    class RetimeJob;
    void runJob();

    std::atomic<float>* typeValue = nullptr;
    LoopBufferHistory& history;
    TransportManager& transport;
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
    juce::SharedResourcePointer<juce::ThreadPool> pool;
    juce::SharedResourcePointer<KW7MainThreadAction> mainThreadAction;

    // What the queued job does; written by the audio thread before it queues the job.
    double jobRatio = 1.0;
    TempoChangeType jobType = TempoChangeType::REPITCH;
    bool restartFlag = false;
    juce::AudioProcessor* jobProcessor = nullptr;

    std::unique_ptr<RetimeJob> job;
    std::atomic<bool> retiming { false };
    std::atomic<bool> cancelled { false };
    std::atomic<bool> stopSettled { false };
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE (TempoChangeHandler)
};
