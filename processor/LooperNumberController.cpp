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
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        queueChange (parameterID, newValue);
        return;
    }

    if (parameterID == echoGuard)
    {
        // The echo of a mirrored value this controller has just applied.
        echoGuard.clear();
        return;
    }

    // Changes made on another thread before this one act first.
    handleQueuedChanges();
    handleChange (parameterID, newValue, parameterID == paramID ? (int) newValue : getLooperNumber());
}

void LooperNumberController::queueChange (const juce::String& parameterID, float newValue)
{
    const int parameter = listenedIDs.indexOf (parameterID);
    if (parameter < 0)
        return;

    // The number in force at this point of the host's block: the raw value already holds every
    // earlier change of the block, and none of the later ones.
    const int number = parameterID == paramID ? (int) newValue : getLooperNumber();
    {
        const auto write = changeQueue.write (1);
        if (write.blockSize1 > 0)
            queuedChanges[(size_t) write.startIndex1] = { parameter, newValue, number };
        else
            droppedChanges.fetch_add (1);
    }

    // One posted handling at a time; when the main-thread queue is full (it logs that), the next
    // change posts again, and a change made on the message thread handles the queue first.
    if (! handlingPosted.exchange (true))
        if (! mainThreadAction->call (queuedWorkGuard.wrap ([this] {
                handlingPosted = false;
                handleQueuedChanges();
            })))
            handlingPosted = false;
}

void LooperNumberController::handleQueuedChanges()
{
    // A change handled here that applies a value raises no handling of its own (the echo
    // guard): nested calls find the loop below already running.
    if (handlingChanges)
        return;
    const juce::ScopedValueSetter<bool> handling (handlingChanges, true);

    for (;;)
    {
        QueuedChange change;
        {
            const auto read = changeQueue.read (1);
            if (read.blockSize1 == 0)
                break;
            change = queuedChanges[(size_t) read.startIndex1];
        }
        handleChange (listenedIDs[change.parameter], change.value, change.number);
    }

    if (const int dropped = droppedChanges.exchange (0); dropped > 0)
    {
        juce::Logger::writeToLog ("Hardware looper number: " + juce::String (dropped)
                                  + " parameter changes found no room in the queue; taking the current values");
        takeCurrentValues();
    }
}

void LooperNumberController::handleChange (const juce::String& parameterID, float newValue, int looperNumber)
{
    if (parameterID == paramID)
    {
        numberChanged (looperNumber);
        return;
    }

    if (looperNumber != 0 && mirroredParameterIDs.contains (parameterID))
        registry->postParameterChange (parameterID, looperNumber, newValue, getSenderID());
}

bool LooperNumberController::isChangeQueued (const juce::String& parameterID) const
{
    const int parameter = listenedIDs.indexOf (parameterID);
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    changeQueue.prepareToRead (changeQueue.getNumReady(), start1, size1, start2, size2);

    auto holds = [&] (int start, int size) {
        return std::any_of (queuedChanges.begin() + start, queuedChanges.begin() + start + size,
                            [parameter] (const QueuedChange& c) { return c.parameter == parameter; });
    };
    return holds (start1, size1) || holds (start2, size2);
}

void LooperNumberController::takeCurrentValues()
{
    const int number = getLooperNumber();
    if (registry->findNumberOfMember (getSenderID()) != number)
        numberChanged (number);
    else if (number != 0)
        for (const auto& id : mirroredParameterIDs)
            if (auto* raw = parameters.getRawParameterValue (id))
                registry->postParameterChange (id, number, raw->load(), getSenderID());
}

void LooperNumberController::numberChanged (int newNumber)
{
    const auto sender = getSenderID();
    const int oldNumber = registry->findNumberOfMember (sender);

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
        // A value that a later queued change sets anyway is not taken over: the looper holds
        // that change's value already, and handling the change passes it on to the number.
        for (const auto& id : mirroredParameterIDs)
            if (! isChangeQueued (id))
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
    // This looper's own changes that were made before this value arrived act first. A value
    // that is no longer the number's (a mate, or this looper, has passed on a newer one since)
    // is not applied: the newer one is on its way to every mate but its sender, so applying
    // the old one would leave the sender and the others apart for good.
    handleQueuedChanges();
    if (sender != getSenderID() && looperNumber == getLooperNumber() && registry->isCurrentValue (parameterID, looperNumber, value))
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
