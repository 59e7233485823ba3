#include "processor/LooperStateAttachment.h"

void LooperStateAttachment::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Looper State", { "Cleared", "Stopped", "Playing", "Recording", "Overdubbing" }, 0);
}
