#include "processor/LooperGroupController.h"

void LooperGroupController::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Looper Group", { "None", "1", "2", "3" }, 0);
}
