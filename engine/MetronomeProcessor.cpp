#include "engine/MetronomeProcessor.h"

void MetronomeProcessor::addParameters (ParameterList& params)
{
    createBoolParameter (params, paramID, "Metronome", false);
}
