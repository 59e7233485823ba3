#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/Action.h"
#include "kit/KW7MainThreadAction.h"
#include "processor/LooperTypes.h"

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>

class Looper;
class LooperProc;
class TransportManager;
class FadeManager;
class LoopBufferHistory;
class UndoRedoHelper;
class ActionParameterBindings;
class SessionModeManager;
class LooperStateAttachment;
class LooperNumberController;
class LooperGroupController;
class HardwareInput;
class HardwareOutput;

/** The current `LooperState`, derived from the transport state and the loop's empty flag. */
class LooperStateTracker
{
public:
    LooperStateTracker (LoopBufferHistory* history, TransportManager* transport);

    void update();

    LoopBufferHistory* history;
    TransportManager* transport;
    LooperState state = LooperState::Stopped;
};

/**
    The action machine of one looper. Every request (buttons, pedal, host parameters, other
    loopers) arrives as performAction or pressBigButton; the controller runs the action when
    its stored enabled flag allows, passes the request on to the looper-number mirroring and the
    group rule, and tells the action's listeners when it starts and completes. After every
    change message of the transport, the fade manager or the undo counts it recomputes the
    looper state, publishes it in "looper_state_control", re-evaluates the enabled flags of the
    actions that follow that broadcaster and announces completions.

    Threads: everything runs on the message thread. A request made on any other thread (the
    worker pool, a solo change from a host's audio thread) is carried there through
    the main-thread queue and performed at its next drain. A fade's completion reaches the
    controller on the message thread too (see FadeManager).
*/
class LooperController : public juce::ChangeListener
{
public:
    explicit LooperController (Looper& processor);
    ~LooperController() override;

    void performAction (ActionID id, ActionSource source);

    /** The looper-group rule's request (source LooperGroupAction). Its Stop is not refused to a
        looper that records its first loop while "action_after_recording" is not STOP, where a
        Stop request is: another group has started, so the recording ends as a Stop ends it.
        A quantised Play or Record still waiting for its grid point is called off as well. */
    void performForGroupRule (ActionID id);

    /** Records (recordAction: Record or RecordMaster), plays, overdubs or stops by the state. */
    void pressBigButton (ActionID recordAction, ActionSource source);

    /** Adds the listener once and tells it the action's enabled flag at once. */
    void addActionListener (ActionID id, Action::Listener* listener);
    void removeActionListener (ActionID id, Action::Listener* listener);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    LooperState getLooperState() const noexcept;

    /** The next fade lasts this many seconds (the pedal's fade commands). */
    void setCustomFadeTime (double seconds);

    /** Brackets the restore of a saved state (message thread). In between, the restored
        values of the trigger parameters, the big button and "looper_state_control" perform no
        action: they become the values the next change starts from. A state that carries a loop
        stops the looper first; ending the restore then resumes playing when the saved
        "looper_state_control" says the loop was playing (or overdubbing: the overdub itself is
        not resumed, so that reopening a project never records over its loop). A state without
        a loop leaves the loop and the transport as they are. Nothing of this is a request: no
        request line is logged and no action listener is told. */
    void beginRestore (bool carriesLoop);
    void endRestore (bool carriesLoop);

    /** A quantised Play or Record that waits for its grid point while the looper is stopped
        or cleared, where Stop is refused, is called off: the looper-group rule stops such a
        looper too. The waiting actions wait no more and the pedal is told. */
    void cancelArmedStart();

    /** The current "looper_num" choice index (0 = none). */
    int getLooperNumber() const noexcept;

    ActionSource getLastSource() const noexcept { return lastSource; }
    bool isActionEnabled (ActionID id) const { return actions.at (id).enabled; }
    bool isActionWaiting (ActionID id) const { return actions.at (id).waitingForCompletion; }

    Looper& getProcessor() noexcept { return processor; }
    SessionModeManager& getSessionModeManager() noexcept { return *sessionModeManager; }
    ActionParameterBindings& getParameterBindings() noexcept { return *parameterBindings; }
    LooperNumberController& getNumberController() noexcept { return *numberController; }
    LooperGroupController& getGroupController() noexcept { return *groupController; }
    /** The process's pedal output (looper-number changes refresh the pedal's slots through it). */
    HardwareOutput& getHardwareOutput() noexcept { return *hardwareOutput; }

    /** Actions never passed on to loopers with the same number. Reverse reaches them through
        the mirrored parameter and solo through the solo registry's spreading; a solo toggle
        passed on as well would switch each number-mate twice, back to where it was. */
    static constexpr std::array<ActionID, 9> unmirroredActionIDs {
        ActionID::ReverseOn, ActionID::ReverseOff, ActionID::MuteOn, ActionID::MuteOff,
        ActionID::Solo, ActionID::Unsolo, ActionID::NonExclusiveSolo,
        ActionID::ToggleSolo, ActionID::NonExclusiveToggleSolo
    };

    /** Called after every performed request, in this order: the mirroring to loopers with the
        same number, then the looper-group rule. Both decide for themselves whether the request
        concerns them; a refused request reaches neither. */
    std::function<void (ActionID, ActionSource)> numberMirroring;
    std::function<void (ActionID, ActionSource)> groupRule;

private:
    /** The request path; evenIfDisabled skips the enabled test (the group rule's Stop). */
    void request (ActionID id, ActionSource source, bool evenIfDisabled);
    void buildActionMap();
    Action& entry (ActionID id) { return actions.at (id); }

    /** Transport change messages: once the first recording that Record (or RecordMaster)
        began has ended, marks the action that followed it as waiting, so that the pedal is
        told it is done (see the definition). */
    void followFirstRecording();

    /** The clear sequence: the Clear action, and the end of a fade to clear. */
    void clearLoop();
    /** The clear sequence's message-thread part: reverse, mute and solo off, the pedal told. */
    void resetAfterClear();
    void undoOrRedo (bool undo);
    void setParameter (const char* parameterID, float value);
    bool isParameterOn (const char* parameterID) const;
    bool isRecording() const noexcept;
    bool isEmpty() const noexcept;
    bool isFading() const noexcept;
    void log (const juce::String& line) const { juce::Logger::writeToLog (line); }

    Looper& processor;
    std::unordered_map<ActionID, Action> actions;
    LooperProc* looperProc = nullptr;
    TransportManager* transport = nullptr;
    FadeManager* fadeManager = nullptr;
    LoopBufferHistory* history = nullptr;
    UndoRedoHelper* undoRedo = nullptr;
    std::unique_ptr<LooperStateTracker> stateTracker;
    juce::Array<juce::ChangeBroadcaster*> broadcasters;
    // The process's pedal input and output: the first controller creates them, the last one
    // deletes them. The looper is registered with both from the end of the constructor on.
    juce::SharedResourcePointer<HardwareInput> hardwareInput;
    juce::SharedResourcePointer<HardwareOutput> hardwareOutput;
    std::unique_ptr<ActionParameterBindings> parameterBindings;
    std::unique_ptr<LooperNumberController> numberController;
    std::unique_ptr<LooperGroupController> groupController;
    std::unique_ptr<SessionModeManager> sessionModeManager;
    std::unique_ptr<LooperStateAttachment> stateAttachment;
    ActionSource lastSource = ActionSource::GUIAction;
    // Message thread: a first recording was begun and has not ended yet; how many perform
    // functions of this controller are running (the change messages they send are theirs).
    bool firstRecordingUnderway = false;
    int performing = 0;
    // The end of a fade to clear emptied the loop on the audio thread (read by its follow-up).
    std::atomic<bool> clearedByFade { false };
    std::atomic<float>* looperNumber = nullptr;

    juce::SharedResourcePointer<KW7MainThreadAction> mainThreadAction;
    // Last: requests carried to the message thread are skipped once the controller is gone.
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperController)
};
