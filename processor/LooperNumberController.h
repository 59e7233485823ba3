#pragma once

#include "engine/ParameterHelpers.h"
#include "kit/KW7MainThreadAction.h"
#include "processor/LooperNumberManager.h"
#include "processor/SoloController.h"

#include <array>
#include <atomic>

class LooperController;
class HardwareOutput;

/**
    Ties a looper to a pedal slot ("looper_num"); loopers with the same number mirror each
    other's "reverse" and most of each other's actions, and a looper that joins a number takes
    over that number's remembered values and solo state. The pedal's slots of a number are
    refreshed when a looper joins it and freed when its last looper leaves or goes away.

    Threads: the registry and the other loopers are reached on the message thread only. A
    parameter changed on another thread (a host automating "reverse" or "looper_num" from its
    audio thread) is kept in this looper's own queue of changes, in the order the changes were
    made and each with the number the looper held when it was made, and the message thread
    handles them in that order: two changes of one block act as they would one after the other,
    whichever comes first and whatever thread the host's next block runs on. A looper that
    joins a number does not take over a value that a later queued change of its own sets
    anyway. Mirrored actions run synchronously inside the request that is passed on; mirrored
    parameter values arrive later, in a posted closure, after this looper's own earlier
    changes have been handled.
*/
class LooperNumberController : private juce::AudioProcessorValueTreeState::Listener,
                               private LooperNumberManager::Listener
{
public:
    static constexpr const char* paramID = "looper_num";
    static constexpr int maxLooperNumber = 49;

    /** The parameters a controller listens to; all but "looper_num" are mirrored. */
    static const juce::StringArray numberParameterIDs;

    static void addParameters (ParameterList& params);

    LooperNumberController (LooperController& controller, juce::AudioProcessorValueTreeState& parameters);
    ~LooperNumberController() override;

    /** The looper performed an enabled action: passed on to its number-mates when it came from
        this looper's own interface (not the pedal, a host parameter or another looper). */
    void actionPerformed (ActionID action, ActionSource source);

    /** The current number, 0 for "None". */
    int getLooperNumber() const noexcept { return choiceIndex (numberValue); }

    juce::String getSenderID() const { return senderID.toString(); }
    SoloController& getSoloController() noexcept { return *soloRegistry; }

private:
    /** A change made off the message thread: which of the listened parameters, its new value,
        and the looper's number when it was made (for "looper_num", the new number). */
    struct QueuedChange
    {
        int parameter = 0;
        float value = 0.0f;
        int number = 0;
    };

    // Room for the changes of many blocks while the message thread is held up; a change that
    // finds no room is counted, and the message thread then takes the current values.
    static constexpr int changeQueueSize = 1024;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    /** Any thread but the message thread: no lock, no allocation. */
    void queueChange (const juce::String& parameterID, float newValue);
    /** Message thread: every queued change, oldest first. */
    void handleQueuedChanges();
    void handleChange (const juce::String& parameterID, float newValue, int looperNumber);
    /** Whether a change of the parameter is still queued (message thread). */
    bool isChangeQueued (const juce::String& parameterID) const;
    /** After changes were dropped: the number and the mirrored values as they are now. */
    void takeCurrentValues();
    void numberChanged (int newNumber);
    void applyMirroredValue (const juce::String& parameterID, float value);
    void refreshPedalSlots (int looperNumber, bool released);
    /** This looper has left the number: its slots are freed, or show a remaining member. */
    void refreshLeftNumber (int looperNumber);

    void numberParameterChanged (const juce::String& parameterID, int looperNumber, float value, const juce::String& sender) override;
    void numberActionPerformed (ActionID action, int looperNumber, const juce::String& sender) override;

    LooperController& controller;
    juce::AudioProcessorValueTreeState& parameters;
    std::atomic<float>* numberValue = nullptr;
    juce::StringArray mirroredParameterIDs;
    juce::StringArray listenedIDs;
    juce::Uuid senderID;
    /** A parameter whose change callback is the echo of a mirrored value applied here. */
    juce::String echoGuard;
    juce::SharedResourcePointer<LooperNumberManager> registry;
    juce::SharedResourcePointer<SoloController> soloRegistry;
    // The pedal's slots of a number follow its membership: freed when its last looper leaves
    // (or goes), showing the looper that joins.
    juce::SharedResourcePointer<HardwareOutput> pedalOutput;
    juce::SharedResourcePointer<KW7MainThreadAction> mainThreadAction;

    // Single producer (the thread the host changes parameters on; one at a time), the message
    // thread consumes.
    juce::AbstractFifo changeQueue { changeQueueSize };
    std::array<QueuedChange, changeQueueSize> queuedChanges;
    std::atomic<bool> handlingPosted { false };
    std::atomic<int> droppedChanges { 0 };
    bool handlingChanges = false; // message thread

    // Last: work posted to the message thread is skipped once this controller is gone.
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE (LooperNumberController)
};
