#include "pedal/HardwareTempoBlink.h"

#include "pedal/PedalMessage.h"

HardwareTempoBlink::~HardwareTempoBlink()
{
    // Every looper has left by now, so no notifier is followed; leave one quietly if it is.
    if (beatTrigger != nullptr)
        beatTrigger->removeListener (this);
}

void HardwareTempoBlink::onBeat (int beatInBar)
{
    if (beatInBar < 1 || beatInBar > highestBeat)
        return;

    // No slot map needed: every open output blinks, asked for slots or not.
    const auto message = PedalMessage::tempoBlink (beatInBar);
    for (auto& output : connector->pedalOutputs)
        output->sendMessageNow (message);
}

void HardwareTempoBlink::setBeatTrigger (ActionOnBeat* t)
{
    if (beatTrigger != nullptr)
    {
        juce::Logger::writeToLog ("Pedal Tempo Blink: disconnecting from beat trigger...");
        beatTrigger->removeListener (this);
    }

    beatTrigger = t;

    if (beatTrigger != nullptr)
    {
        juce::Logger::writeToLog ("Pedal Tempo Blink: connecting to new beat trigger...");
        beatTrigger->addListener (this);
    }
}
