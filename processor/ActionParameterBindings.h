#pragma once

#include "engine/ParameterHelpers.h"
#include "processor/LooperTypes.h"

#include <array>

/** Host automation of the trigger parameters and the big button drives the looper's actions. */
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
};
