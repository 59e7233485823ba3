#pragma once

#include "engine/ParameterHelpers.h"

/** A first loop's fixed length in bars, or FREE. */
class LoopLengthManager
{
public:
    enum LoopLengthMode { FREE, Whole1_BAR, Whole2_BARS, Whole4_BARS, Whole8_BARS, Whole16_BARS };

    static constexpr const char* paramID = "loop_length";

    static juce::StringArray getChoices();
    static void addParameters (ParameterList& params);
};
