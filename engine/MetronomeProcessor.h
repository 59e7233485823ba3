#pragma once

#include "engine/ParameterHelpers.h"

/** Clicks on every beat. */
class MetronomeProcessor
{
public:
    static constexpr const char* paramID = "metronome_on_off";

    static void addParameters (ParameterList& params);
};
