#pragma once

#include "engine/ParameterHelpers.h"
#include "kit/KW7MainThreadAction.h"
#include "processor/LooperTypes.h"

#include <array>
#include <map>
#include <memory>

class LooperController;

/**
    Host automation of the trigger parameters and the big button drives the looper's actions;
    the attachments of "reverse", "solomute_mute" and "solomute_solo" let the actions set those
    parameters as gestures the host records.

    A trigger's change in either direction performs its action once. Changes are delivered on
    the message thread: at once for a change made there, otherwise through the main-thread
    queue (a host automating from its audio thread), so several changes between two deliveries
    arrive as one. A rising edge is never lost in that: a host's short pulse (on, then off again
    in the same block or before the delivery) still performs the action once. A delivery that
    finds the main-thread queue full is not posted (the queue logs that); the trigger's next
    change posts one, which performs what the lost one would have.

    While a saved state is restored, the values it sets perform nothing: they are where the
    next change starts from.
*/
class ActionParameterBindings
{
public:
    struct Trigger
    {
        const char* id;
        ActionID action;
    };

    /** The trigger parameters in host order; the order is part of the host interface. */
    static constexpr std::array<Trigger, 13> triggerParameterActions {{
        { "Record_Slave", ActionID::Record },
        { "Stop", ActionID::Stop },
        { "Record_Master", ActionID::RecordMaster },
        { "Play", ActionID::Play },
        { "Clear", ActionID::Clear },
        { "Overdub", ActionID::Overdub },
        { "Fade_To_Stop", ActionID::FadeToStop },
        { "Fade_To_Clear", ActionID::FadeToClear },
        { "Undo", ActionID::Undo },
        { "Redo", ActionID::Redo },
        { "Double_Loop", ActionID::DoubleLoop },
        { "Half_Loop", ActionID::HalfLoop },
        { "Scramble", ActionID::ScrambleLoop },
    }};

    static constexpr const char* bigButtonParamID = "big_button";

    static void addParameters (ParameterList& params);

    ActionParameterBindings (juce::AudioProcessorValueTreeState& parameters, LooperController* controller);
    ~ActionParameterBindings();

    /** The attachment of "reverse", "solomute_mute" or "solomute_solo". */
    juce::ParameterAttachment& getAttachment (const juce::String& parameterID);

    /** Brackets a state restore (message thread): deliveries in between perform nothing. */
    void setRestoring (bool isRestoring) noexcept { restoring = isRestoring; }

private:
    class TriggerInput;

    juce::AudioProcessorValueTreeState& parameters;
    LooperController* controller;
    std::map<juce::String, std::unique_ptr<juce::ParameterAttachment>> attachments;
    juce::SharedResourcePointer<KW7MainThreadAction> mainThreadAction;
    bool restoring = false;
    // The 13 triggers in table order, then the big button.
    std::vector<std::unique_ptr<TriggerInput>> triggers;

    JUCE_DECLARE_NON_COPYABLE (ActionParameterBindings)
};
