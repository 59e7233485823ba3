#pragma once

#include "engine/ParameterHelpers.h"

/** Publishes the looper state to the host and takes the host's writes as requests. */
class LooperStateAttachment
{
public:
    static constexpr const char* paramID = "looper_state_control";

    static void addParameters (ParameterList& params);
};
