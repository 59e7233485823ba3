#pragma once

#include "engine/ParameterHelpers.h"
#include "engine/QuantizeGrid.h"
#include "engine/TransportState.h"
#include "kit/KW7MainThreadAction.h"

/**
    The looper's own transport state machine (not the host's): whether the loop plays, is
    stopped or records, the playback direction, what follows a first recording, and which
    starts wait for the next grid point.

    Threads: the actions arm and stop it on the message thread; the engine drives it on the
    audio thread once per block. The flags are single ints and bools written whole (atomics with
    relaxed order, so the audio thread may read them while the message thread writes).
    Announcements from the audio thread (and from any thread but the message thread) travel
    through the main-thread queue, so change listeners only ever run on the message thread.
*/
class TransportManager : public juce::ChangeBroadcaster,
                         private juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr const char* actionAfterRecordingParamID = "action_after_recording";
    static constexpr const char* reverseParamID = "reverse";

    enum ActionAfterRecording { PLAY, OVERDUB, STOP };

    /** Follows recordings synchronously, on the thread of the transport operation. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A recording or overdub starts now; called before the state becomes Recording. */
        virtual void recordingStarted() {}
        /** (false, false): the recording goes on and the listener ends it later.
            (true, master): the recording ends now. */
        virtual void recordingStopped (bool /*final*/, bool /*master*/) {}
        /** Called on the stopping thread before recordingStopped: a stop that ends the recording
            (final) takes its end here. Writes false when another thread has already taken this
            recording's end (a first loop that reached its end on the audio thread while a stop
            came on the message thread, or the reverse): that thread ends it, with the
            transport's follow-ups, and this stop does nothing. */
        virtual void claimRecordingEnd (bool /*final*/, bool& /*claimed*/) {}
        /** Writes whether the loop was empty before this recording. */
        virtual void isEmpty (bool& /*empty*/) {}
    };

    explicit TransportManager (juce::AudioProcessorValueTreeState& parameters);
    ~TransportManager() override;

    static void addParameters (ParameterList& params);

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    // Message thread (the actions)
    void armRecording (bool master);
    void togglePlay (bool immediate);

    // Message or audio thread
    void stop();
    /** True when this call ended the recording: false for a stop that lets it run on, or one
        that found its end already taken by another thread (see Listener::claimRecordingEnd). */
    bool stopRecording (bool immediate, bool thenStop);
    bool stopRecordingAtLoopEnd (bool firstLoop);
    void endRecording (bool wasFirstLoop);
    void resolvePendingReverse() noexcept;
    /** Stopped at once, nothing armed, a recording dropped rather than ended: the loop is being
        cleared. Audio thread too (a fade's end): no allocation, no lock; the change is announced
        through the main-thread queue. */
    void stopForClear() noexcept;
    void setReverse (bool reversed) noexcept;

    // Audio thread
    void startRecording();
    void startPlaying();
    /** The quantised start, once per block: the offset in the block at which a start takes
        effect (0 unquantised), or -1 when the grid has no point in this block. */
    int processBlock (const juce::AudioBuffer<float>& buffer, double sampleRate);

    TransportState getState() const noexcept { return state.load (std::memory_order_relaxed); }
    TransportState getAfterRecordingMode() const noexcept { return afterRecordingMode.load (std::memory_order_relaxed); }
    ReverseState getReverseState() const noexcept { return reverseState.load (std::memory_order_relaxed); }
    bool isRecordArmed() const noexcept { return recordArmed.load (std::memory_order_relaxed); }
    bool isPlayArmed() const noexcept { return playArmed.load (std::memory_order_relaxed); }
    bool isMaster() const noexcept { return master.load (std::memory_order_relaxed); }

    /** Backward or ForwardPending: the loop plays backward now. */
    bool isPlayingBackward() const noexcept;

    QuantizeGrid grid;

    /** Scratch for the engine when it records while playing backward; never touched here. */
    juce::AudioBuffer<float> reversedInput;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void announceChange();
    static bool afterRecordingModeFor (int choice, TransportState& mode) noexcept;

    template <typename Fn>
    void callListeners (Fn&& fn)
    {
        // Most recently added first. Plain indexing keeps no iteration state in the list, so the
        // audio thread and the message thread may call the listeners at the same time; the list
        // itself only changes while the engine is being built or torn down.
        for (auto i = listeners.size(); i-- > 0;)
            fn (*listeners[i]);
    }

    std::vector<Listener*> listeners;
    std::atomic<TransportState> state { TransportState::Stopped };
    std::atomic<TransportState> afterRecordingMode { TransportState::Playing };
    std::atomic<ReverseState> reverseState { ReverseState::Forward };
    std::atomic<bool> recordArmed { false };
    std::atomic<bool> playArmed { false };
    std::atomic<bool> master { false };

    juce::AudioProcessorValueTreeState& parameters;
    juce::SharedResourcePointer<KW7MainThreadAction> queue;
    // Last: queued announcements of a manager that is gone are skipped.
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportManager)
};
