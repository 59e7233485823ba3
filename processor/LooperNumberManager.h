#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "kit/KW7MainThreadAction.h"
#include "processor/LooperTypes.h"

#include <array>
#include <map>

/**
    The process-wide registry of looper numbers: which loopers hold each number, the last
    value of every mirrored parameter per number, and the list through which loopers with one
    number pass each other their actions and parameter changes. Hold it through
    juce::SharedResourcePointer<LooperNumberManager>.

    Message thread only (the loopers carry changes made on other threads there first). A
    parameter change reaches the other loopers in a posted closure, which is skipped when the
    registry is gone by the time it would run.
*/
class LooperNumberManager
{
public:
    /** Numbers 1 to 50 have slots; 0 is "None". */
    static constexpr int numNumbers = 50;

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A mirrored parameter changed on a looper with that number. */
        virtual void numberParameterChanged (const juce::String& parameterID, int looperNumber, float value, const juce::String& senderID) = 0;

        /** A looper with that number performed an action. */
        virtual void numberActionPerformed (ActionID action, int looperNumber, const juce::String& senderID) = 0;
    };

    LooperNumberManager();
    ~LooperNumberManager();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Puts every mirrored ID with value 0 into every number's map, once. */
    void initialiseParameterMaps (const juce::StringArray& mirroredIDs);
    bool isInitialised() const noexcept { return initialised; }

    /** The looper's current values of the number's mirrored parameters become its values. */
    void storeParameterValues (int looperNumber, juce::AudioProcessorValueTreeState& parameters);

    /** Stores the value for the number, then tells every listener on the message thread later. */
    void postParameterChange (const juce::String& parameterID, int looperNumber, float value, const juce::String& senderID);

    /** 0 when absent. */
    float getStoredValue (const juce::String& parameterID, int looperNumber) const;

    /** Whether the value is the number's stored value: a posted value that a later post (or a
        looper that took the number alone) replaced is outdated when it arrives. */
    bool isCurrentValue (const juce::String& parameterID, int looperNumber, float value) const
    {
        return isValid (looperNumber) && getStoredValue (parameterID, looperNumber) == value;
    }

    int getMemberCount (int looperNumber) const;

    /** The sender leaves every member list and joins the number's (none for 0). */
    void moveMember (const juce::String& senderID, int looperNumber);

    /** The number whose list holds the sender; 0 when none does. */
    int findNumberOfMember (const juce::String& senderID) const;

    /** Every listener, most recently registered first, synchronously. */
    void notifyActionPerformed (ActionID action, int looperNumber, const juce::String& senderID);

private:
    static bool isValid (int looperNumber) noexcept { return looperNumber >= 1 && looperNumber <= numNumbers; }

    juce::ListenerList<Listener> listeners;
    std::array<std::map<juce::String, float>, numNumbers> numberValues;
    std::array<juce::StringArray, numNumbers> numberMembers;
    bool initialised = false;
    KW7MainThreadAction::Guard postedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE (LooperNumberManager)
};
