/*
 * Keeps, per looper number 1 to 50, its members' sender IDs and the last value of each mirrored
 * parameter, and relays number events to listeners. initialiseParameterMaps seeds the value maps
 * once; storeParameterValues and postParameterChange overwrite entries that getStoredValue reads
 * back. Parameter changes reach listeners in a closure posted to the message thread, and actions
 * reach them synchronously.
 */
#include "processor/LooperNumberManager.h"

LooperNumberManager::LooperNumberManager() = default;

LooperNumberManager::~LooperNumberManager()
{
    // Closures posted earlier that run after this point are skipped rather than touching the
    // destroyed registry.
    postedWorkGuard.invalidate();
}

void LooperNumberManager::initialiseParameterMaps (const juce::StringArray& mirroredIDs)
{
    // A later call changes nothing, even with a different ID list.
    if (initialised)
        return;
    for (auto& values : numberValues)
        for (const auto& id : mirroredIDs)
            values[id] = 0.0f;
    initialised = true;
}

void LooperNumberManager::storeParameterValues (int looperNumber, juce::AudioProcessorValueTreeState& parameters)
{
    if (! isValid (looperNumber))
        return;
    // Number n uses slot n - 1. Only IDs already in the map are read, and an ID the tree lacks
    // keeps its old value.
    for (auto& [id, value] : numberValues[(size_t) looperNumber - 1])
        if (auto* raw = parameters.getRawParameterValue (id))
            value = raw->load();
}

void LooperNumberManager::postParameterChange (const juce::String& parameterID, int looperNumber, float value, const juce::String& senderID)
{
    if (! isValid (looperNumber))
        return;
    // The value is stored before the closure is posted. If 0.2 and then 0.5 are posted, the stored
    // value is already 0.5 when the 0.2 closure runs.
    numberValues[(size_t) looperNumber - 1][parameterID] = value;
    juce::MessageManager::callAsync (postedWorkGuard.wrap ([this, parameterID, looperNumber, value, senderID] {
        listeners.call ([&] (Listener& l) { l.numberParameterChanged (parameterID, looperNumber, value, senderID); });
    }));
}

float LooperNumberManager::getStoredValue (const juce::String& parameterID, int looperNumber) const
{
    if (! isValid (looperNumber))
        return 0.0f;
    const auto& values = numberValues[(size_t) looperNumber - 1];
    const auto found = values.find (parameterID);
    return found != values.end() ? found->second : 0.0f;
}

int LooperNumberManager::getMemberCount (int looperNumber) const
{
    return isValid (looperNumber) ? numberMembers[(size_t) looperNumber - 1].size() : 0;
}

void LooperNumberManager::moveMember (const juce::String& senderID, int looperNumber)
{
    // Removing the sender from every list first keeps it in one list at most; number 0 leaves it
    // in none.
    for (auto& members : numberMembers)
        members.removeString (senderID);
    if (isValid (looperNumber))
        numberMembers[(size_t) looperNumber - 1].add (senderID);
}

int LooperNumberManager::findNumberOfMember (const juce::String& senderID) const
{
    for (int n = 1; n <= numNumbers; ++n)
        if (numberMembers[(size_t) n - 1].contains (senderID))
            return n;
    return 0;
}

void LooperNumberManager::notifyActionPerformed (ActionID action, int looperNumber, const juce::String& senderID)
{
    listeners.call ([&] (Listener& l) { l.numberActionPerformed (action, looperNumber, senderID); });
}
