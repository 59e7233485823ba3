#include "engine/RetroActiveLoopStartManager.h"

void RetroActiveLoopStartManager::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Snap to Quantize", { "NO", "YES" }, 1);
}
