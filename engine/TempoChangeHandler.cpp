#include "engine/TempoChangeHandler.h"

void TempoChangeHandler::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Tempo Algorithm", { "REPITCH", "STRETCH" }, static_cast<int> (TempoChangeType::REPITCH));
}
