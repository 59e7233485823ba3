#pragma once

#include "engine/ParameterHelpers.h"

/** Mutes and solos the looper's output, exclusively or not, across the instances of a process. */
class SoloMuteProcessor
{
public:
    static constexpr const char* muteParamID = "solomute_mute";
    static constexpr const char* soloParamID = "solomute_solo";

    static void addParameters (ParameterList& params);
};
