#include "engine/LoopLengthManager.h"

juce::StringArray LoopLengthManager::getChoices()
{
    return choicesFromEnumNames ({ "FREE", "Whole1_BAR", "Whole2_BARS", "Whole4_BARS", "Whole8_BARS", "Whole16_BARS" },
                                 { { "Whole", "" }, { "_", " " } });
}

void LoopLengthManager::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Loop Length", getChoices(), FREE);
}
