#include "processor/LooperNumberController.h"

#include "engine/TransportManager.h"
#include "pedal/HardwareOutput.h"
#include "processor/LooperController.h"

#include <algorithm>

const juce::StringArray LooperNumberController::numberParameterIDs { paramID, TransportManager::reverseParamID };

void LooperNumberController::addParameters (ParameterList& params)
{
    juce::StringArray choices { "None" };
    for (int n = 1; n <= maxLooperNumber; ++n)
        choices.add (juce::String (n));
    createChoiceParameter (params, paramID, "Hardware Looper #", choices, 0);
}

LooperNumberController::LooperNumberController (LooperController& c, juce::AudioProcessorValueTreeState& p)
    : controller (c), parameters (p)
{
    numberValue = parameters.getRawParameterValue (paramID);
    for (const auto& id : numberParameterIDs)
    {
        if (parameters.getParameter (id) == nullptr)
            continue;
        parameters.addParameterListener (id, this);
        listenedIDs.add (id);
        if (id != paramID)
            mirroredParameterIDs.add (id);
    }
    registry->initialiseParameterMaps (mirroredParameterIDs);
    registry->addListener (this);
}

LooperNumberController::~LooperNumberController()
{
    queuedWorkGuard.invalidate();
    registry->removeListener (this);
    for (const auto& id : listenedIDs)
        parameters.removeParameterListener (id, this);
    // A looper that is gone no longer counts as a member: a later joiner of its number takes
    // over the number's values instead of finding them stale, and when it was the last one the
    // pedal stops showing it.
    const auto sender = getSenderID();
    const int number = registry->findNumberOfMember (sender);
    registry->moveMember (sender, 0);
    refreshLeftNumber (number);
}

void LooperNumberController::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        handleParameterChange (parameterID, newValue);
        return;
    }
    mainThreadAction->call (queuedWorkGuard.wrap ([this, id = parameterID, newValue] { handleParameterChange (id, newValue); }));
}

void LooperNumberController::handleParameterChange (const juce::String& parameterID, float newValue)
{
    if (parameterID == echoGuard)
    {
        echoGuard.clear();
        return;
    }

    if (parameterID == paramID)
    {
        numberChanged (newValue);
        return;
    }

    const int number = getLooperNumber();
    if (number != 0 && mirroredParameterIDs.contains (parameterID))
        registry->postParameterChange (parameterID, number, newValue, getSenderID());
}

void LooperNumberController::numberChanged (float newValue)
{
    const auto sender = getSenderID();
    const int oldNumber = registry->findNumberOfMember (sender);
    const int newNumber = (int) newValue;

    if (oldNumber != newNumber)
        juce::Logger::writeToLog ("Hardware looper number changed from " + juce::String (oldNumber) + " to " + juce::String (newNumber));
    registry->moveMember (sender, newNumber);
    soloRegistry->adoptSoloState (parameters, newNumber);

    if (oldNumber != newNumber)
        refreshLeftNumber (oldNumber);

    if (newNumber == 0)
        return;

    if (registry->getMemberCount (newNumber) == 1)
    {
        registry->storeParameterValues (newNumber, parameters);
    }
    else
    {
        for (const auto& id : mirroredParameterIDs)
            applyMirroredValue (id, registry->getStoredValue (id, newNumber));
    }

    refreshPedalSlots (newNumber, false);
}

void LooperNumberController::applyMirroredValue (const juce::String& parameterID, float value)
{
    auto* parameter = parameters.getParameter (parameterID);
    if (parameter == nullptr)
        return;

    // The change callback this raises is the echo of the mirrored value: not passed on. A value
    // that is already current raises none, so the guard is cleared here as well.
    echoGuard = parameterID;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    echoGuard.clear();
}

void LooperNumberController::refreshPedalSlots (int looperNumber, bool released)
{
    pedalOutput->refreshSlotsForLooperNumber (controller, looperNumber, released);
}

void LooperNumberController::refreshLeftNumber (int looperNumber)
{
    if (looperNumber == 0)
        return;

    if (registry->getMemberCount (looperNumber) == 0)
    {
        refreshPedalSlots (looperNumber, true);
        return;
    }

    // The slots showed whichever member's state came last, maybe this looper's: they now show
    // the member that answers the pedal's slot requests, the first registered.
    for (auto* mate : pedalOutput->getLoopers())
        if (mate != &controller && mate->getLooperNumber() == looperNumber)
        {
            pedalOutput->refreshSlotsForLooperNumber (*mate, looperNumber, false);
            return;
        }
}

void LooperNumberController::numberParameterChanged (const juce::String& parameterID, int looperNumber, float value, const juce::String& sender)
{
    if (sender != getSenderID() && looperNumber == getLooperNumber())
        applyMirroredValue (parameterID, value);
}

void LooperNumberController::actionPerformed (ActionID action, ActionSource source)
{
    if (source == ActionSource::HardwareAction || source == ActionSource::ParameterChange || source == ActionSource::LooperNumberAction)
        return;

    const auto& unmirrored = LooperController::unmirroredActionIDs;
    if (std::find (unmirrored.begin(), unmirrored.end(), action) != unmirrored.end())
        return;

    const int number = getLooperNumber();
    if (number != 0)
        registry->notifyActionPerformed (action, number, getSenderID());
}

void LooperNumberController::numberActionPerformed (ActionID action, int looperNumber, const juce::String& sender)
{
    if (sender != getSenderID() && looperNumber == getLooperNumber())
        controller.performAction (action, ActionSource::LooperNumberAction);
}
