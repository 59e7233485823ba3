#pragma once

#include <juce_events/juce_events.h>

#include "engine/ParameterHelpers.h"
#include "kit/KW7MainThreadAction.h"

#include <functional>

/**
    Fades a looper's whole output to silence before a stop or a clear.

    The fade actions start a fade on the message thread with a completion (stop the transport,
    or clear the loop). The processor ramps every block down on the audio thread. When the ramp
    has reached silence the output is held silent and the completion is handed to the message
    thread through the main-thread queue, behind everything the audio thread posted before it
    (posted again in a later block when the queue was full, so that the fade always completes):
    a stop or a clear touches the loop history, parameters and listeners, none of which the
    audio thread may do. The completion runs there, then the gain returns to 1.

    Any change message of the transport cancels a running ramp (the completion never runs);
    once the ramp has ended its completion is on its way and is no longer cancelled.

    fadeLock guards the fade's fields; the audio thread only tries it, and a busy lock leaves
    that block neither faded nor advanced.
*/
class FadeManager : public juce::ChangeBroadcaster,
                    private juce::ChangeListener
{
public:
    static constexpr const char* stopFadeParamID = "stop_fade_length_param";
    static constexpr const char* clearFadeParamID = "clear_fade_length_param";

    /** Kinds of fade: which length parameter applies. */
    static constexpr int clearFade = 0;
    static constexpr int stopFade = 1;

    FadeManager (juce::AudioProcessorValueTreeState& parameters, juce::ChangeBroadcaster& transport);
    ~FadeManager() override;

    static juce::StringArray getFadeChoices();
    static void addParameters (ParameterList& params);

    /** Fade length of a choice index: 0 -> 0.5 s, 1..10 -> index s, then 5 s steps (19 -> 55 s);
        a negative index -> 1 s. */
    static double choiceToSeconds (int index) noexcept;

    /** Message thread. Ignored (the completion dropped) while a fade runs or ends. */
    void startFade (std::function<void()> completion, int kind);

    /** Audio thread, once per processed block after the engine. No allocation, no lock wait. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Gain 1, no fade, no custom length; an asynchronous change message. */
    void reset();

    /** Message thread (prepare); cancels a running fade. */
    void setSampleRate (double newSampleRate);

    /** The next fade lasts this long instead of its parameter's length (the pedal's command). */
    void setCustomFadeTime (double seconds);

    /** Samples left in the running ramp (0: none). */
    int getRemaining() const noexcept { return remaining.load (std::memory_order_relaxed); }

    /** A ramp runs, or it ended and its completion has not run yet. */
    bool isFading() const noexcept { return getRemaining() > 0 || finishing.load (std::memory_order_relaxed); }

    /** The gain at the start of the next block. */
    float getGain() const noexcept { return gain.load (std::memory_order_relaxed); }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void resetLocked() noexcept;
    void finishFade();

    std::atomic<float>* stopLength = nullptr;
    std::atomic<float>* clearLength = nullptr;
    juce::ChangeBroadcaster& transport;

    double sampleRate = 48000.0;
    std::atomic<int> remaining { 0 };
    std::atomic<float> gain { 1.0f };
    float step = 0.0f;
    double customSeconds = 0.0;
    bool useCustom = false;
    // The ramp has ended: silence is held until the completion ran on the message thread.
    std::atomic<bool> finishing { false };
    // The completion of an ended ramp is in the queue (or ran); false again when its post was
    // dropped, so that the next block posts it again.
    std::atomic<bool> completionPosted { false };
    std::function<void()> onDone;
    juce::SpinLock fadeLock;

    juce::SharedResourcePointer<KW7MainThreadAction> queue;
    // Last: a completion still queued when the manager goes is skipped.
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FadeManager)
};
