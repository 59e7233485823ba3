#pragma once

#include "engine/ParameterHelpers.h"

/** Starting a looper of one group stops the loopers of the other groups. */
class LooperGroupController
{
public:
    static constexpr const char* paramID = "looper_group";

    static void addParameters (ParameterList& params);
};
