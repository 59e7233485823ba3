#pragma once

#include "engine/ParameterHelpers.h"

/** Decides how the input reaches the output beside the loop. */
class AudioThruManager
{
public:
    enum AudioThruMode { ALWAYS, WHEN_RECORDING, NEVER, WHEN_NOT_PLAYING };

    static constexpr const char* paramID = "audio_thru_param";

    static juce::StringArray getChoices();
    static void addParameters (ParameterList& params);
};
