#pragma once

#include "kit/OneShotTimer.h"
#include "pedal/HardwareConnector.h"
#include "pedal/HardwareTempoBlink.h"
#include "pedal/PedalMessage.h"
#include "processor/Action.h"
#include "kit/KW7MainThreadAction.h"
#include "processor/LinkInterface.h"

#include <array>

class LooperController;

/**
    Keeps the pedal's display in step with the loopers: greets each new output, answers slot
    requests, tells the pedal when an action is pending and when it is done, signals the end of
    the master loop (and puts the Link switch back 1.5 s later), refreshes the slots of a looper
    number that changed hands, and blinks the beat (tempoBlink). One per process, shared through
    juce::SharedResourcePointer<HardwareOutput>.

    Pedal i is the output at position i of the connector's pedalOutputs with the slot map at
    position i. It shows (n, kind) when its map holds that key; it is skipped for (n, kind)
    when it has a map without the key. An output beyond the maps is not skipped but has no slot
    numbers, so it gets no slot messages.

    Threads: everything here belongs to the message thread, where the port objects live. A call
    made on any other thread (an action performed or completed by a worker or at the end of a
    fade on the audio thread) is carried to the message thread through the process's bounded
    main-thread queue, in the order it was made on that thread; work still queued when this
    object goes is skipped, and so is the delayed Link restore.
*/
class HardwareOutput : public Action::Listener, public HardwareConnector::Listener
{
public:
    HardwareOutput();
    ~HardwareOutput() override;

    /** The actions whose starts and completions reach the pedal. */
    static constexpr std::array<ActionID, 14> pedalActionIDs {
        ActionID::Record, ActionID::RecordMaster, ActionID::Play, ActionID::Overdub, ActionID::Stop,
        ActionID::FadeToStop, ActionID::Clear, ActionID::FadeToClear, ActionID::MuteOn, ActionID::MuteOff,
        ActionID::Solo, ActionID::Unsolo, ActionID::NonExclusiveSolo, ActionID::NonExclusiveUnsolo
    };

    static constexpr int linkRestoreDelayMs = 1500;

    /** Message thread (the controller's constructor and destructor). */
    void addLooper (LooperController* looper);
    void removeLooper (LooperController* looper);

    void actionEnabledChanged (ActionID, bool) override {}
    void actionStarted (ActionID id, int looperNumber) override;
    void actionCompleted (ActionID id, int looperNumber) override;

    void pedalOutputChanged (MidiDeviceAccess::Output* output) override;

    /** The pedal's slot request: stores the slot, then answers with the current state. */
    void handleRequestState (int pedalIndex, int looperNumber, int slot, SlotKind kind);

    /** A looper's loop, mute or solo slot; a negative index means every pedal. */
    void sendLoopState (LooperController& looper, int pedalIndex);
    void sendMuteState (LooperController& looper, int pedalIndex);
    void sendSoloState (LooperController& looper, int pedalIndex);

    /** A start the looper was waiting for was called off: every pedal that shows its loop
        slot gets done and the slot's state, so it shows the start pending no more. */
    void sendStartCancelled (LooperController& looper);

    /** Every slot of looper number n, on every pedal: freed (released) or the looper's state.
        The looper-number side calls it when "looper_num" changes. */
    void refreshSlotsForLooperNumber (LooperController& looper, int looperNumber, bool released);

    /** Forgets the master looper (the pedal's session mode switched Link on). */
    void clearMasterLooper();
    int getMasterLooperNumber() const noexcept { return masterLooperNumber; }

    const juce::Array<LooperController*>& getLoopers() const noexcept { return loopers; }
    HardwareTempoBlink& getTempoBlink() noexcept { return tempoBlink; }

private:
    void announceStart (ActionID id, int n);
    void announceCompletion (ActionID id, int n);
    void sendSlotState (int pedal, SlotValue value, int n, SlotKind kind);
    void sendActionStatus (int pedal, ActionStatus status, int n);
    bool shows (int pedal, int n, SlotKind kind);
    bool isSkipped (int pedal, int n, SlotKind kind);
    int numPedals() const noexcept { return (int) connector->pedalOutputs.size(); }
    void sendSwitchState (LooperController& looper, int pedalIndex, SlotKind kind);
    void restoreLinkSwitch();

    /** Off the message thread: queues fn for it and returns true. */
    template <typename Fn>
    bool carriedToMessageThread (Fn&& fn);

    int masterLooperNumber = -1;
    juce::Array<LooperController*> loopers;
    juce::SharedResourcePointer<LinkInterface> link;
    juce::SharedResourcePointer<HardwareConnector> connector;
    HardwareTempoBlink tempoBlink;
    // Puts the Link switch back after the master loop's end; goes (and cancels) with this object.
    kit::OneShotTimer linkRestoreTimer;
    juce::SharedResourcePointer<KW7MainThreadAction> mainThreadAction;
    // Last: queued work is skipped once this object goes.
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE (HardwareOutput)
};
