#include "engine/FadeManager.h"

juce::StringArray FadeManager::getFadeChoices()
{
    juce::StringArray texts;
    for (int seconds = 1; seconds <= 20; ++seconds)
        texts.add (juce::String (seconds) + "s");
    return texts;
}

void FadeManager::addParameters (ParameterList& params)
{
    createChoiceParameter (params, stopFadeParamID, "Stop Fade Time", getFadeChoices(), 0);
    createChoiceParameter (params, clearFadeParamID, "Clear Fade Time", getFadeChoices(), 0);
}
