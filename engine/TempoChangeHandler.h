#pragma once

#include "engine/ParameterHelpers.h"

/** How a loop follows a tempo change. */
enum class TempoChangeType
{
    REPITCH = 0,
    STRETCH = 1
};

/** Re-times the loop after a tempo change. */
class TempoChangeHandler
{
public:
    static constexpr const char* paramID = "tempo_change_type";

    static void addParameters (ParameterList& params);
};
