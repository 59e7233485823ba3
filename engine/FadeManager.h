#pragma once

#include "engine/ParameterHelpers.h"

/** Stop and clear fades. */
class FadeManager
{
public:
    static constexpr const char* stopFadeParamID = "stop_fade_length_param";
    static constexpr const char* clearFadeParamID = "clear_fade_length_param";

    static juce::StringArray getFadeChoices();
    static void addParameters (ParameterList& params);
};
