#pragma once

#include "engine/ParameterHelpers.h"
#include "processor/LooperTypes.h"

class LooperController;

/**
    Publishes the looper state in "looper_state_control" and takes a host's write of it as a
    request: 0 Clear, 1 Stop, 2 Play, 3 Record, 4 Overdub; other values are ignored.

    The controller's own writes never come back as requests: `updating` covers a delivery on
    the message thread during the write, and the written index is remembered so that a delivery
    of it that arrives later (asynchronously) is recognised as the echo of that write.
    Message thread only.
*/
class LooperStateAttachment
{
public:
    static constexpr const char* paramID = "looper_state_control";

    static void addParameters (ParameterList& params);

    LooperStateAttachment (juce::AudioProcessorValueTreeState& parameters, LooperController* controller);
    ~LooperStateAttachment();

    /** Writes the state's index as one host gesture, when it differs from the parameter's. */
    void setState (int index);

    bool isUpdating() const noexcept { return updating; }

    /** While a saved state is restored its "looper_state_control" value is a record of the
        past, not a request: deliveries are ignored (the controller resumes the saved state
        itself and publishes the result). */
    void setRestoring (bool isRestoring) noexcept { restoring = isRestoring; }

    /** The parameter's current choice index. */
    int getIndex() const noexcept;

    /** The action a host's write of this index requests; false for an index outside 0..4. */
    static bool actionForIndex (int index, ActionID& action) noexcept;

private:
    void requested (float value);

    LooperController* controller;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    juce::AudioParameterChoice* choiceParameter = nullptr;
    bool updating = false;
    bool restoring = false;
    int ownWrite = -1;

    JUCE_DECLARE_NON_COPYABLE (LooperStateAttachment)
};
