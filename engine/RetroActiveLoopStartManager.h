#pragma once

#include "engine/ParameterHelpers.h"

/** Places a slightly late press on the last transient or grid point before it. */
class RetroActiveLoopStartManager
{
public:
    static constexpr const char* paramID = "retroactive_loop_starts_param";

    static void addParameters (ParameterList& params);
};
