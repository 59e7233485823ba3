#pragma once

#include <juce_events/juce_events.h>

#include "engine/ParameterHelpers.h"
#include "kit/KW7MainThreadAction.h"

#include <functional>

/**
    Fades a looper's whole output to silence before a stop or a clear.

    The fade actions start a fade on the message thread with a completion (stop the transport,
    or clear the loop) and a follow-up. The processor ramps every block down on the audio
    thread; in the block where the ramp reaches silence the completion runs right there, on the
    audio thread, and the next block is no longer faded (below: how the output comes back):
    what is heard and recorded next never waits for the message thread, which a host may hold
    up for seconds. The follow-up is the part of a stop or clear that belongs to the message
    thread (parameters, listeners, the pedal); it is carried there through the main-thread
    queue, posted again in every later block while the queue is full (and fetched by a timer of
    the message thread's own when no block comes), so that it is late at worst, never lost. A
    change message follows it.

    Any change message of the transport cancels a running ramp (the completion never runs).

    The output never steps where a fade ends. The audio thread keeps the gain it applied last;
    from there the output comes back to full level over returnSeconds, in every block, whether
    the engine runs on it or not: after a stop or a clear it is what the thru rule lets through
    that comes back (from silence), after a cancelled fade the loop (from the gain the ramp had
    reached). A fade started during that return takes the lower of the two gains. The ramp
    itself never goes below silence: in its last block it reaches 0 at the sample where its
    length ends, and the rest of that block stays silent, since the loop stopped in it.

    fadeLock guards the fade's fields; the audio thread only tries it, and a busy lock leaves
    that block neither faded nor advanced. The completion runs with the lock held. When the
    blocks are processed on the message thread (an offline host, the tests), a completion that
    stops the transport announces the change at once, on that thread, and the announcement
    comes back here: the calls it makes while the completion runs see the fade as ending and
    leave it alone, instead of waiting for the lock their own thread holds.
*/
class FadeManager : public juce::ChangeBroadcaster,
                    private juce::ChangeListener,
                    private juce::Timer
{
public:
    static constexpr const char* stopFadeParamID = "stop_fade_length_param";
    static constexpr const char* clearFadeParamID = "clear_fade_length_param";

    /** Kinds of fade: which length parameter applies. */
    static constexpr int clearFade = 0;
    static constexpr int stopFade = 1;

    FadeManager (juce::AudioProcessorValueTreeState& parameters, juce::ChangeBroadcaster& transport);
    ~FadeManager() override;

    /** The choices of both length parameters, in index order, each named for its length. */
    static constexpr int numFadeChoices = 20;
    static juce::StringArray getFadeChoices();
    static void addParameters (ParameterList& params);

    /** Fade length of a choice index: 0 -> 0.5 s, 1..10 -> index s, then 5 s steps (19 -> 55 s);
        a negative index -> 1 s. */
    static double choiceToSeconds (int index) noexcept;

    /** Message thread. Ignored (both functions dropped) while a fade runs. The completion runs
        on the audio thread when the ramp ends and may neither allocate, lock nor wait; the
        follow-up runs on the message thread after it. */
    void startFade (std::function<void()> completion, int kind, std::function<void()> followUp = {});

    /** Length of the return to full level after a fade ends, in seconds. */
    static constexpr double returnSeconds = 0.025;

    /** Audio thread, once per processed block after the engine: one block of the ramp (and of
        the return to full level). No allocation, no lock wait. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Audio thread, once per block in which the engine does not run (a stopped looper does
        not fade): the return to full level goes on, and follow-ups are posted. */
    void processIdle (juce::AudioBuffer<float>& buffer) noexcept;

    /** Audio thread, once per block whether or not the engine ran: hands the follow-ups of
        ended fades to the message thread, again and again until the queue takes them. */
    void postFollowUps() noexcept;

    /** Gain 1, no fade, no custom length; an asynchronous change message. */
    void reset();

    /** Message thread: reset, and the follow-ups of fades that ended are dropped (their owner
        goes). */
    void discardFades();

    /** Message thread (prepare); cancels a running fade. */
    void setSampleRate (double newSampleRate);

    /** The next fade lasts this long instead of its parameter's length (the pedal's command). */
    void setCustomFadeTime (double seconds);

    /** Samples left in the running ramp (0: none). */
    int getRemaining() const noexcept { return remaining.load (std::memory_order_relaxed); }

    /** A ramp runs. */
    bool isFading() const noexcept { return getRemaining() > 0; }

    /** The fade's own gain at the start of the next block (1 when none runs). */
    float getGain() const noexcept { return gain.load (std::memory_order_relaxed); }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Runs follow-ups that no block has carried here (a host that stopped processing right
        after a fade whose post met a full queue). */
    void timerCallback() override;
    void resetLocked() noexcept;
    /** Audio thread, fadeLock held, a fade running: one block of the ramp. */
    void rampDown (juce::AudioBuffer<float>& buffer) noexcept;
    /** Audio thread: one block of the return from the gain applied last to full level. */
    void rampBack (juce::AudioBuffer<float>& buffer) noexcept;
    /** The calling thread is running a completion, with fadeLock held. */
    bool insideCompletion() const noexcept;
    /** Message thread: runs the follow-ups of the fades that ended, then a change message. */
    void runFollowUps();

    std::atomic<float>* stopLength = nullptr;
    std::atomic<float>* clearLength = nullptr;
    juce::ChangeBroadcaster& transport;

    double sampleRate = 48000.0;
    std::atomic<int> remaining { 0 };
    std::atomic<float> gain { 1.0f };
    float step = 0.0f;
    double customSeconds = 0.0;
    bool useCustom = false;
    int kind = stopFade;
    // The gain applied to the last sample of the last block, and how much it may rise per
    // sample on its way back to 1: the audio thread's, set afresh by prepare.
    std::atomic<float> appliedGain { 1.0f };
    std::atomic<float> returnStep { 1.0f };
    std::function<void()> onDone;
    std::function<void()> followUp;
    // The follow-ups of ended fades, one per kind, for the message thread. Filled on the audio
    // thread only into an empty slot (a pending one does the same again), emptied on the
    // message thread, so that no function is destroyed on the audio thread. pendingKinds has a
    // bit per kind; followUpsPosted says a post is in the queue.
    std::function<void()> endedFollowUps[2];
    std::atomic<unsigned> pendingKinds { 0 };
    std::atomic<bool> followUpsPosted { false };
    juce::SpinLock fadeLock;
    // The thread that runs a completion, while it runs it.
    std::atomic<juce::Thread::ThreadID> completingThread { nullptr };

    juce::SharedResourcePointer<KW7MainThreadAction> queue;
    // Last: a completion still queued when the manager goes is skipped.
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FadeManager)
};
