#include "engine/TransportManager.h"

void TransportManager::addParameters (ParameterList& params)
{
    createChoiceParameter (params, actionAfterRecordingParamID, "After Recording", { "PLAY", "OVERDUB", "STOP" }, PLAY);
    createBoolParameter (params, reverseParamID, "Reverse", false);
    QuantizeGrid::addParameters (params);
}
