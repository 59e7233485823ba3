#include "processor/ActionParameterBindings.h"

void ActionParameterBindings::addParameters (ParameterList& params)
{
    for (const auto& trigger : triggerParameterActions)
        createBoolParameter (params, trigger.id, juce::String (trigger.id).replace ("_", " "), false);
    createBoolParameter (params, bigButtonParamID, "Big Button", false);
}
