#pragma once

#include "engine/ParameterHelpers.h"
#include "processor/LooperTypes.h"

#include <array>
#include <map>
#include <memory>

class LooperController;

/**
    Host automation of the trigger parameters and the big button drives the looper's actions;
    the attachments of "reverse", "solomute_mute" and "solomute_solo" let the actions set those
    parameters as gestures the host records.

    The attachments deliver on the message thread: at once for a change made there, otherwise
    through an asynchronous update (a host automating from its audio thread), so several
    changes of one parameter between two deliveries arrive as one, the latest.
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

private:
    void triggerChanged (ActionID action, float value);
    void bigButtonChanged (float value);

    juce::AudioProcessorValueTreeState& parameters;
    LooperController* controller;
    std::map<juce::String, std::unique_ptr<juce::ParameterAttachment>> attachments;
    float lastBigButtonValue = 0.0f;
    std::array<float, triggerParameterActions.size()> lastTriggerValues {};

    JUCE_DECLARE_NON_COPYABLE (ActionParameterBindings)
};
