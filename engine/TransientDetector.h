#pragma once

#include "engine/ParameterHelpers.h"

/** Finds note onsets in the input. Choice index 0 ("ON") means detection is on. */
class TransientDetector
{
public:
    static constexpr const char* paramID = "transient_detection_param";

    static void addParameters (ParameterList& params);
};
