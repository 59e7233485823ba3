#include "engine/AudioThruManager.h"

juce::StringArray AudioThruManager::getChoices()
{
    return choicesFromEnumNames ({ "ALWAYS", "WHEN_RECORDING", "NEVER", "WHEN_NOT_PLAYING" }, { { "_", " " } });
}

void AudioThruManager::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Audio Thru", getChoices(), ALWAYS);
}
