#pragma once

#include "engine/ParameterHelpers.h"

/** Ties a looper to a pedal slot; loopers with the same number mirror each other. */
class LooperNumberController
{
public:
    static constexpr const char* paramID = "looper_num";
    static constexpr int maxLooperNumber = 49;

    static void addParameters (ParameterList& params);
};
