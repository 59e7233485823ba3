#include "processor/SoloMuteProcessor.h"

void SoloMuteProcessor::addParameters (ParameterList& params)
{
    createBoolParameter (params, muteParamID, "Mute", false);
    createBoolParameter (params, soloParamID, "Solo", false);
}
