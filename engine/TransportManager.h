#pragma once

#include "engine/ParameterHelpers.h"
#include "engine/QuantizeGrid.h"
#include "engine/TransportState.h"

/** The looper's transport state machine with quantised starts. */
class TransportManager
{
public:
    static constexpr const char* actionAfterRecordingParamID = "action_after_recording";
    static constexpr const char* reverseParamID = "reverse";

    enum ActionAfterRecording { PLAY, OVERDUB, STOP };

    static void addParameters (ParameterList& params);
};
