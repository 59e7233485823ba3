#include "engine/TransientDetector.h"

void TransientDetector::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Hit Detection", { "ON", "OFF" }, 0);
}
