#include "processor/LooperNumberController.h"

void LooperNumberController::addParameters (ParameterList& params)
{
    juce::StringArray choices { "None" };
    for (int n = 1; n <= maxLooperNumber; ++n)
        choices.add (juce::String (n));
    createChoiceParameter (params, paramID, "Hardware Looper #", choices, 0);
}
